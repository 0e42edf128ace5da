// Whole-image filters, the last layer of every frame: colour grade with
// contrast and saturation, monochrome tint, bloom, colour fringing,
// pixelation, VHS band glitches, scanlines, vignette, flicker and film grain,
// in that order, each working on the finished picture and writing back to it.
// Each step is skipped below its threshold, so filters that are off cost
// nothing; every pattern comes from hashes of the page clock, so a rendered
// frame shows the same grain and glitches as the live one.

var FILTER_GRADES = ["", "sepia(.7) contrast(1.1) saturate(1.2) ", "contrast(1.15) saturate(1.45) ",
  "saturate(.8) hue-rotate(18deg) brightness(.95) contrast(1.1) ", "contrast(1.5) saturate(.45) brightness(1.05) ",
  "grayscale(.4) sepia(.3) contrast(.9) brightness(1.08) "];
var FILTER_TINTS = ["", "#19ff6a", "#ff9a1a", "#2f9bff", ""];
var FILTER_TINT_MONO = 4;
var CHROMA_CHANNELS = ["#ff0000", "#00ff00", "#0000ff"];

// Work canvases: a full-size copy of the picture, the half-size bloom, a
// full-size scratch canvas and the small pixelation canvas.
var fltA = null;
var fltB = null;
var fltC = null;
var fltP = null;
// The scanline pattern and the stripe height it was made for.
var scanPat = null;
var scanKey = 0;

// Filter texts and the vignette gradient, made again only when their inputs
// change.
var gradeText = { grade: -1, ct: NaN, sat: NaN, text: "" };
var bloomText = { b: -1, text: "" };
var vignette = { W: 0, H: 0, vig: NaN, gradient: null };

// A full-size copy of the picture in fltA.
function copyPicture(W, H) {
  fltA = fxCanvas(fltA, W, H);
  fxContext(fltA, "copy").drawImage(output, 0, 0);
  return fltA;
}

function gradeFilter(f) {
  if (gradeText.grade !== f.grade || gradeText.ct !== f.ct || gradeText.sat !== f.sat) {
    gradeText.grade = f.grade;
    gradeText.ct = f.ct;
    gradeText.sat = f.sat;
    gradeText.text = (FILTER_GRADES[f.grade] || "") + "contrast(" + f.ct + ") saturate(" + f.sat + ")";
  }
  return gradeText.text;
}

function filterGrade(f, W, H) {
  if (!(f.grade > 0 || Math.abs(f.ct - 1) > 0.01 || Math.abs(f.sat - 1) > 0.01)) return;
  const copy = copyPicture(W, H);
  // The picture is opaque, so drawing over it replaces it.
  filterDraw(paint, gradeFilter(f), copy, 0, 0, W, H);
}

function filterTint(f, W, H) {
  if (!(f.tint > 0)) return;
  paint.globalCompositeOperation = "saturation";
  paint.fillStyle = "#808080";
  paint.fillRect(0, 0, W, H);
  const colour = FILTER_TINTS[f.tint];
  if (f.tint !== FILTER_TINT_MONO && colour) {
    paint.globalCompositeOperation = "color";
    paint.fillStyle = colour;
    paint.fillRect(0, 0, W, H);
  }
  paint.globalCompositeOperation = "source-over";
}

function filterBloom(f, W, H, k) {
  if (!(f.bloom > 0.01)) return;
  const w = Math.max(2, Math.round(W / 2));
  const h = Math.max(2, Math.round(H / 2));
  fltB = fxCanvas(fltB, w, h);
  const ctx = fxContext(fltB, "source-over", true);
  const b = Math.max(2, Math.round(4.5 * k * (1 + f.bloom)));
  if (bloomText.b !== b) {
    bloomText.b = b;
    bloomText.text = "contrast(1.6) brightness(1.25) blur(" + b + "px)";
  }
  filterDraw(ctx, bloomText.text, output, 0, 0, w, h);
  paint.globalCompositeOperation = "lighter";
  paint.globalAlpha = Math.min(1, 0.95 * f.bloom);
  paint.drawImage(fltB, 0, 0, W, H);
  paint.globalAlpha = 1;
  paint.globalCompositeOperation = "source-over";
}

// Colour fringing: the red, green and blue parts of the picture side by
// side. The green part stays in place, so the picture itself, multiplied by
// pure green, is where the other two are added.
function filterChroma(f, W, H, k) {
  if (!(f.chroma > 0.01)) return;
  const d = Math.max(1, 7 * k * f.chroma);
  const copy = copyPicture(W, H);
  fltC = fxCanvas(fltC, W, H);
  const channel = fxContext(fltC);
  paint.globalCompositeOperation = "multiply";
  paint.fillStyle = CHROMA_CHANNELS[1];
  paint.fillRect(0, 0, W, H);
  paint.globalCompositeOperation = "lighter";
  for (let i = 0; i < 3; i += 2) {
    channel.globalCompositeOperation = "copy";
    channel.drawImage(copy, 0, 0);
    channel.globalCompositeOperation = "multiply";
    channel.fillStyle = CHROMA_CHANNELS[i];
    channel.fillRect(0, 0, W, H);
    paint.drawImage(fltC, (i - 1) * d, 0);
  }
  paint.globalCompositeOperation = "source-over";
}

function filterPixelate(f, W, H, k) {
  if (!(f.px > 0.01)) return;
  const c = Math.max(2, Math.round(26 * k * f.px));
  const w = Math.max(2, Math.round(W / c));
  const h = Math.max(2, Math.round(H / c));
  fltP = fxCanvas(fltP, w, h);
  fxContext(fltP, "copy").drawImage(output, 0, 0, w, h);
  paint.globalCompositeOperation = "copy";
  paint.imageSmoothingEnabled = false;
  paint.drawImage(fltP, 0, 0, W, H);
  paint.imageSmoothingEnabled = true;
  paint.globalCompositeOperation = "source-over";
}

// VHS: up to nine bands shifted sideways, new 12 times a second, and a faint
// bright bar rolling down the picture.
function filterVhs(f, W, H) {
  if (!(f.vhs > 0.01)) return;
  const v = Math.floor(12 * f.time);
  const copy = copyPicture(W, H);
  for (let i = 0; i < 9; i++) {
    if (!(hash1(i + 0.11 * v) > 0.45)) continue;
    const y = Math.floor(hash1(0.37 * v + 5.1 * i) * H);
    const h = Math.max(2, Math.floor((0.01 + 0.05 * hash1(1.7 * i + v)) * H));
    const shift = (hash1(v + 3.3 * i) - 0.5) * f.vhs * 0.09 * W;
    const band = Math.min(h, H - y);
    if (band > 0) paint.drawImage(copy, 0, y, W, band, shift, y, W, band);
  }
  const roll = 0.18 * f.time;
  paint.globalAlpha = 0.08 * f.vhs;
  paint.fillStyle = "#fff";
  paint.fillRect(0, (roll - Math.floor(roll)) * H, W, Math.max(2, 0.012 * H));
  paint.globalAlpha = 1;
}

function filterScanlines(f, W, H, k) {
  if (!(f.scan > 0.01)) return;
  const t = Math.max(1, Math.round(1.6 * k));
  if (!scanPat || scanKey !== t) {
    const stripe = fltCv(null, 1, 2 * t);
    const ctx = stripe.getContext("2d");
    ctx.fillStyle = "#000";
    ctx.fillRect(0, t, 1, t);
    scanPat = paint.createPattern(stripe, "repeat");
    scanKey = t;
  }
  const offset = (18 * k * f.time) % (2 * t);
  paint.globalAlpha = 0.6 * f.scan;
  paint.fillStyle = scanPat;
  paint.translate(0, offset);
  paint.fillRect(0, -offset, W, H);
  paint.setTransform(1, 0, 0, 1, 0, 0);
  paint.globalAlpha = 1;
}

function filterVignette(f, W, H) {
  if (!(f.vig > 0.01)) return;
  if (vignette.W !== W || vignette.H !== H || vignette.vig !== f.vig) {
    const gradient = paint.createRadialGradient(W / 2, H / 2, 0.25 * Math.min(W, H), W / 2, H / 2, 0.52 * Math.hypot(W, H));
    gradient.addColorStop(0, "rgba(0,0,0,0)");
    gradient.addColorStop(1, "rgba(0,0,0," + Math.min(1, 0.95 * f.vig) + ")");
    vignette.W = W;
    vignette.H = H;
    vignette.vig = f.vig;
    vignette.gradient = gradient;
  }
  paint.fillStyle = vignette.gradient;
  paint.fillRect(0, 0, W, H);
}

function filterFlicker(f, W, H, seed) {
  if (!(f.flick > 0.01)) return;
  paint.globalAlpha = 0.16 * f.flick * hash1(3.1 * seed);
  paint.fillStyle = "#000";
  paint.fillRect(0, 0, W, H);
  if (hash1(1.7 * seed) > 0.8) {
    paint.globalCompositeOperation = "lighter";
    paint.globalAlpha = 0.05 * f.flick;
    paint.fillStyle = "#fff";
    paint.fillRect(0, 0, W, H);
    paint.globalCompositeOperation = "source-over";
  }
  paint.globalAlpha = 1;
}

function filterGrain(f, W, H, k, seed) {
  if (!(f.grain > 0.01)) return;
  tiles();
  const g = Math.max(0.35, 0.75 * f.gs * k);
  tileFill(paint, grainT, W, H, g, seed, "overlay", Math.min(1, 0.9 * f.grain));
  tileFill(paint, grainT2, W, H, g, seed + 3, "lighter", Math.min(1, 0.35 * f.grain));
}

function applyFilters(S) {
  const f = S.flt;
  if (!f || !f.on) return;
  const W = output.width;
  const H = output.height;
  const k = H / 720;
  const seed = Math.floor(30 * f.time);
  fxReset(paint);
  filterGrade(f, W, H);
  filterTint(f, W, H);
  filterBloom(f, W, H, k);
  filterChroma(f, W, H, k);
  filterPixelate(f, W, H, k);
  filterVhs(f, W, H);
  filterScanlines(f, W, H, k);
  filterVignette(f, W, H);
  filterFlicker(f, W, H, seed);
  filterGrain(f, W, H, k, seed);
}

// The filters work on the finished picture: it must be in `output`.
addPictureCopyRule(function (S) {
  return Boolean(S.flt && S.flt.on);
});
