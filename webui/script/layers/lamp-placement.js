// Lamps for the scene lights: the lamp list in the page setting `lampData`,
// placing and removing lamps by clicking the picture, the automatic search
// for bright areas of the current picture, and the outlines that show the
// impact area and the lamps while the user arranges them. The outlines are
// never drawn while a recording or a render runs, so they never reach a
// video.

var LAMP_LIMIT = 32;
var LAMP_REMOVE_DISTANCE = 0.08;
var AREA_SHOW_MS = 3000;
var LAMP_SCAN_WIDTH = 192;
var NO_LAMPS = Object.freeze([]);

// Placement mode, and until when (performance.now() milliseconds) the impact
// area stays outlined after a change of its controls.
var lightPlaceOn = false;
var areaShowUntil = -Infinity;

// The lamp list as last parsed, and the text it was parsed from.
var lampText = null;
var lampList = NO_LAMPS;

function inRange(value, low, high) {
  return typeof value === "number" && Number.isFinite(value) && value >= low && value <= high;
}

// A lamp list from its JSON text: at most 32 lamps, each at least four
// numbers [x, y, width, height], the centre inside the frame and the size at
// most twice the frame (the search's boxes reach a little past its edge).
// Anything else, saved or preset, counts as no lamps at all.
function parseLamps(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return NO_LAMPS;
  }
  if (!Array.isArray(value) || value.length > LAMP_LIMIT) return NO_LAMPS;
  const lamps = [];
  for (const entry of value) {
    if (!Array.isArray(entry) || entry.length < 4) return NO_LAMPS;
    if (!inRange(entry[0], 0, 1) || !inRange(entry[1], 0, 1) || !inRange(entry[2], 0, 2) || !inRange(entry[3], 0, 2)) return NO_LAMPS;
    lamps.push(Object.freeze([entry[0], entry[1], entry[2], entry[3]]));
  }
  return Object.freeze(lamps);
}

// The lamp list, parsed again only when the setting's text has changed.
function getLamps() {
  const text = $("lampData").value;
  if (text !== lampText) {
    lampText = text;
    lampList = parseLamps(text);
  }
  return lampList;
}

// Writes the lamp list (numbers rounded to three decimals) into the setting
// and raises its input and change events, which saves the page settings.
function setLamps(list) {
  const rounded = list.slice(0, LAMP_LIMIT).map(function (lamp) {
    return [0, 1, 2, 3].map(function (i) { return Math.round(lamp[i] * 1000) / 1000; });
  });
  const element = $("lampData");
  element.value = JSON.stringify(rounded);
  element.dispatchEvent(new Event("input", { bubbles: true }));
  element.dispatchEvent(new Event("change", { bubbles: true }));
}

// A point of the page (clientX, clientY of `event`) as fractions of the
// frame, which is shown letterboxed in `output`'s box; null outside it.
function outputPoint(event) {
  const box = output.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0 && output.width > 0 && output.height > 0)) return null;
  const aspect = output.width / output.height;
  let width = box.width;
  let height = box.height;
  if (width / height > aspect) width = height * aspect;
  else height = width / aspect;
  const x = (event.clientX - box.left - (box.width - width) / 2) / width;
  const y = (event.clientY - box.top - (box.height - height) / 2) / height;
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x: x, y: y } : null;
}

function lampsLocked() {
  return recording || rendering;
}

wire("output", "click", function (event) {
  if (!lightPlaceOn || lampsLocked()) return;
  const point = outputPoint(event);
  if (!point) return;
  const lamps = getLamps();
  if (lamps.length >= LAMP_LIMIT) {
    notice(inLanguage("Maximum of 32 lamps reached.", "Maximal 32 Lampen erreicht."));
    return;
  }
  const size = num("lampSize");
  setLamps(lamps.concat([[point.x, point.y, size, 0.7 * size]]));
});

wire("output", "contextmenu", function (event) {
  if (!lightPlaceOn) return;
  event.preventDefault();
  const point = lampsLocked() ? null : outputPoint(event);
  if (!point) return;
  const lamps = getLamps();
  let nearest = -1;
  let best = LAMP_REMOVE_DISTANCE;
  lamps.forEach(function (lamp, i) {
    const distance = Math.hypot(lamp[0] - point.x, lamp[1] - point.y);
    if (distance < best) {
      best = distance;
      nearest = i;
    }
  });
  if (nearest >= 0) setLamps(lamps.filter(function (lamp, i) { return i !== nearest; }));
});

function placeLabel() {
  return lightPlaceOn
    ? tr("Placing: click picture, right click removes", "Platzieren: ins Bild klicken, Rechtsklick löscht")
    : tr("Place lamps by clicking", "Lampen per Klick platzieren");
}

wire("lampPlace", "click", function () {
  lightPlaceOn = !lightPlaceOn;
  setText($("lampPlace"), placeLabel());
});

wire("lampClear", "click", function () {
  setLamps([]);
});

for (const id of ["lightAreaX", "lightAreaY", "lightAreaW", "lightAreaH"]) {
  const show = function () { areaShowUntil = performance.now() + AREA_SHOW_MS; };
  wire(id, "input", show);
  wire(id, "change", show);
}

addRecordingLock(function (on) {
  for (const id of ["lampPlace", "lampFind", "lampClear"]) $(id).disabled = on;
});

// The picture the search reads: a 192-pixel-wide copy of `output`. While the
// outlines are shown it is taken just before they are drawn, so the search
// never mistakes them for lights.
var lampScan = null;
var lampScanFresh = false;

function takeLampScan(W, H) {
  const height = Math.max(36, Math.round(LAMP_SCAN_WIDTH * H / W));
  lampScan = fxCanvas(lampScan, LAMP_SCAN_WIDTH, height);
  // The picture may be shown beneath `output` rather than copied into it.
  settlePicture();
  fxContext(lampScan, "copy").drawImage(output, 0, 0, lampScan.width, lampScan.height);
}

// Bright regions of the scan: pixels at or above the threshold grouped into
// 4-connected regions, each { count, x0, y0, x1, y1 }. The fill keeps its own
// stack, so a region as large as the picture needs no deep recursion.
function brightRegions(data, width, height) {
  const total = width * height;
  const level = new Float32Array(total);
  let brightest = 0;
  for (let p = 0; p < total; p++) {
    level[p] = 0.299 * data[4 * p] + 0.587 * data[4 * p + 1] + 0.114 * data[4 * p + 2];
    if (level[p] > brightest) brightest = level[p];
  }
  const sorted = level.slice().sort();
  const threshold = Math.max(sorted[Math.floor(0.93 * total)], 0.55 * brightest);
  const seen = new Uint8Array(total);
  const stack = new Int32Array(total);
  const regions = [];
  for (let start = 0; start < total; start++) {
    if (seen[start] || level[start] < threshold) continue;
    let count = 0;
    let x0 = width;
    let y0 = height;
    let x1 = -1;
    let y1 = -1;
    let top = 0;
    stack[top++] = start;
    seen[start] = 1;
    while (top > 0) {
      const p = stack[--top];
      const x = p % width;
      const y = (p - x) / width;
      count++;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
      // Left, right, up, down; each pixel enters the stack once.
      for (let side = 0; side < 4; side++) {
        let q = -1;
        if (side === 0 && x > 0) q = p - 1;
        else if (side === 1 && x < width - 1) q = p + 1;
        else if (side === 2 && y > 0) q = p - width;
        else if (side === 3 && y < height - 1) q = p + width;
        if (q >= 0 && !seen[q] && level[q] >= threshold) {
          seen[q] = 1;
          stack[top++] = q;
        }
      }
    }
    regions.push({ count: count, x0: x0, y0: y0, x1: x1, y1: y1 });
  }
  return regions;
}

// Finds lamps in the current picture: bright regions of at least 3 pixels,
// smaller than a fifth of the picture and not in its bottom 12 %, the 32
// largest, from left to right.
function findLights() {
  const W = output.width;
  const H = output.height;
  if (!lampScanFresh) takeLampScan(W, H);
  const width = lampScan.width;
  const height = lampScan.height;
  const data = lampScan.getContext("2d").getImageData(0, 0, width, height).data;
  const found = brightRegions(data, width, height).filter(function (r) {
    return r.count >= 3 && r.count < 0.2 * width * height && (r.y0 + r.y1 + 1) / 2 < 0.88 * height;
  }).sort(function (a, b) { return b.count - a.count; }).slice(0, LAMP_LIMIT)
    .sort(function (a, b) { return (a.x0 + a.x1) - (b.x0 + b.x1); });
  if (found.length === 0) {
    notice(inLanguage("No bright areas found. Load a background first (effects off) and try again.",
      "Keine hellen Bereiche gefunden. Erst einen Hintergrund laden (Effekte aus) und erneut versuchen."));
    return;
  }
  setLamps(found.map(function (r) {
    return [(r.x0 + r.x1 + 1) / 2 / width, (r.y0 + r.y1 + 1) / 2 / height, (r.x1 - r.x0 + 1.6) / width, (r.y1 - r.y0 + 1.6) / height];
  }));
  const count = found.length;
  notice(function () { return count + tr(" lights found. Set “Lamps” above 0 to use them.", " Lichter gefunden. Setze „Lampen“ über 0, um sie zu nutzen."); });
}

wire("lampFind", "click", findLights);

var AREA_DASH = [10, 6];
var LAMP_DASH = [6, 4];
var overlayFonts = { H: 0, area: "", lamp: "" };

// The impact area (while placing and for 3 s after a change of its
// controls) and, while placing, every lamp's box with its number.
function drawLampOverlay(L, W, H) {
  const placing = lightPlaceOn;
  lampScanFresh = false;
  if (!(placing || performance.now() < areaShowUntil) || recording || rendering) return;
  takeLampScan(W, H);
  lampScanFresh = true;
  if (overlayFonts.H !== H) {
    overlayFonts.H = H;
    overlayFonts.area = Math.round(H / 48) + "px sans-serif";
    overlayFonts.lamp = Math.round(H / 45) + "px sans-serif";
  }
  fxReset(paint);
  const x = (L.ax - L.aw / 2) * W;
  const y = (L.ay - L.ah / 2) * H;
  paint.setLineDash(AREA_DASH);
  paint.strokeStyle = "rgba(255,90,60,.9)";
  paint.lineWidth = Math.max(1, H / 400);
  paint.strokeRect(x, y, L.aw * W, L.ah * H);
  paint.font = overlayFonts.area;
  paint.fillStyle = "rgba(255,90,60,.9)";
  paint.fillText(tr("Laser / spotlight area", "Laser- / Spotlight-Bereich"), x + 6, y + Math.round(H / 40));
  if (placing) {
    const lamps = getLamps();
    paint.setLineDash(LAMP_DASH);
    paint.strokeStyle = "rgba(255,255,255,.85)";
    paint.lineWidth = Math.max(1, H / 540);
    paint.font = overlayFonts.lamp;
    paint.fillStyle = "#fff";
    lamps.forEach(function (lamp, i) {
      const bx = (lamp[0] - lamp[2] / 2) * W;
      const by = (lamp[1] - lamp[3] / 2) * H;
      paint.strokeRect(bx, by, lamp[2] * W, lamp[3] * H);
      paint.fillText(String(i + 1), bx + 3, by + Math.round(H / 45));
    });
  }
}
