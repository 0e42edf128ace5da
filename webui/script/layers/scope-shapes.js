// Oscilloscope shapes: six of the "3D object" choices drawn as glowing vector
// lines, like a phosphor tube in XYZ mode. Each shape is a set of 3D strokes
// bent by the spectrum, the bass and the kick, turned in 3D, drawn once into
// an offscreen canvas and added onto the picture three times: two blurred
// glow passes and the sharp lines, optionally broken up by a stipple grain.

var SCOPE_FIRST_SHAPE = 8;
var SCOPE_TAU = 2 * Math.PI;
var SCOPE_NO_BARS = new Array(48).fill(0);

// The scope lines of the current frame, the size of the frame.
var scopeOC = null;

// Point counts of each shape's strokes, by shape number.
var SCOPE_STROKES = {
  8: [361, 361],
  9: [901, 901],
  10: [421, 421].concat(new Array(35).fill(2)),
  11: new Array(8).fill(73).concat(new Array(14).fill(49)),
  12: new Array(18).fill(91),
  13: [701, 701]
};

// Each shape's strokes are made once and rewritten in place by every call
// of scopeStrokes, so drawing allocates nothing.
var scopeStrokeCache = new Map();

function scopeStrokeSet(shape) {
  let set = scopeStrokeCache.get(shape);
  if (!set) {
    set = SCOPE_STROKES[shape].map(function (count) {
      const stroke = [];
      for (let i = 0; i < count; i++) stroke.push([0, 0, 0]);
      return stroke;
    });
    scopeStrokeCache.set(shape, set);
  }
  return set;
}

function setPoint(point, x, y, z) {
  point[0] = x;
  point[1] = y;
  point[2] = z;
}

// The spectrum of the shape being built, and its level at f (0 to 1),
// never above 1.2.
var scopeBars = SCOPE_NO_BARS;
function scopeBand(f) {
  return Math.min(1.2, specVal(scopeBars, f < 0 ? 0 : f > 1 ? 1 : f));
}

// A point of the globe at latitude phi and longitude lambda, bulging with
// the spectrum from the seam (low bands) round to the far side (high bands).
function globePoint(point, phi, lambda, T, amp, K) {
  let g = lambda / SCOPE_TAU;
  g -= Math.floor(g);
  const R = 0.68 * (1 + 0.05 * amp * Math.sin(3 * lambda + 4 * phi + 1.5 * T) + 0.2 * scopeBand(g < 0.5 ? 2 * g : 2 - 2 * g) * (0.4 + K));
  setPoint(point, R * Math.cos(phi) * Math.cos(lambda), R * Math.sin(phi), R * Math.cos(phi) * Math.sin(lambda));
}

// The strokes of scope shape `shape` (8 to 13; any other gives none), each a
// list of [x, y, z] points in units of the shape's half-size with y pointing
// down, at object clock T with the beat morph, the kick envelope and the
// spectrum `bars`. The lists are reused by the next call.
function scopeStrokes(shape, T, morph, kick, bars) {
  if (!SCOPE_STROKES[shape]) return [];
  const strokes = scopeStrokeSet(shape);
  const K = kick;
  const amp = 0.55 + 0.7 * morph;
  scopeBars = bars;
  const B = scopeBand;
  if (shape === 8) {
    // Square of half-side 0.6, edges top, right, bottom, left, each pushed
    // out along its outward normal.
    for (let p = 0; p < 2; p++) {
      const stroke = strokes[p];
      for (let i = 0; i <= 360; i++) {
        const u = 4 * i / 360;
        const e = Math.min(3, Math.floor(u));
        const t = u - e;
        const d = Math.sin(Math.PI * t) * (0.05 + 0.1 * amp * (K + 0.35)) * Math.sin(1.3 * T + 1.7 * e + p) +
          0.02 * amp * Math.sin(1.5 * SCOPE_TAU * u + 2 * T + 0.8 * p) + 0.16 * B(i / 360) * (0.5 + K) + 0.018 * p;
        const z = 0.04 * p * Math.sin(3 * u + T);
        const s = -0.6 + 1.2 * t;
        if (e === 0) setPoint(stroke[i], s, -0.6 - d, z);
        else if (e === 1) setPoint(stroke[i], 0.6 + d, s, z);
        else if (e === 2) setPoint(stroke[i], -s, 0.6 + d, z);
        else setPoint(stroke[i], -0.6 - d, -s, z);
      }
    }
  } else if (shape === 9) {
    for (let p = 0; p < 2; p++) {
      const R = p === 0 ? 0.62 : 0.62 * 0.92;
      const stroke = strokes[p];
      for (let i = 0; i <= 900; i++) {
        const f = i / 900;
        const u = SCOPE_TAU * f;
        const r = R * (1 + 0.2 * B(f) * (0.5 + K) + 0.05 * amp * Math.sin(7 * u + 2 * T));
        setPoint(stroke[i], r * Math.sin(3 * u + 0.3 * T + 0.2 * p), r * Math.sin(2 * u + 0.2 * T + 1.2), 0.5 * r * Math.sin(5 * u + 0.15 * T));
      }
    }
  } else if (shape === 10) {
    for (let s = 0; s < 2; s++) {
      const stroke = strokes[s];
      for (let i = 0; i <= 420; i++) {
        const f = i / 420;
        const a = 5 * SCOPE_TAU * f + 1.6 * T + Math.PI * s;
        const r = 0.14 + 0.5 * B(f) * (1 + 0.5 * K) + 0.05 * amp * Math.sin(20 * f + 3 * T);
        setPoint(stroke[i], r * Math.cos(a), 1.5 * (f - 0.5), r * Math.sin(a));
      }
    }
    // Rungs joining the two strands.
    for (let j = 0; j < 35; j++) {
      const i = 6 + 12 * j;
      const rung = strokes[2 + j];
      for (let s = 0; s < 2; s++) {
        const from = strokes[s][i];
        setPoint(rung[s], from[0], from[1], from[2]);
      }
    }
  } else if (shape === 11) {
    for (let j = 1; j <= 8; j++) {
      const phi = -Math.PI / 2 + j * Math.PI / 9;
      const stroke = strokes[j - 1];
      for (let k = 0; k <= 72; k++) globePoint(stroke[k], phi, k * SCOPE_TAU / 72, T, amp, K);
    }
    for (let m = 0; m < 14; m++) {
      const lambda = m * SCOPE_TAU / 14;
      const stroke = strokes[8 + m];
      for (let k = 0; k <= 48; k++) globePoint(stroke[k], -Math.PI / 2 + k * Math.PI / 48, lambda, T, amp, K);
    }
  } else if (shape === 12) {
    for (let j = 0; j < 18; j++) {
      const z = 1.6 * (j / 17 - 0.5);
      const w = 1 - 0.45 * Math.abs(z);
      const stroke = strokes[j];
      for (let i = 0; i <= 90; i++) {
        const f = i / 90;
        const y = 0.3 - w * (0.75 * B(f) * (0.6 + 0.6 * K) + 0.05 * amp * Math.sin(7 * f + 3 * z + 1.4 * T));
        setPoint(stroke[i], 1.6 * (f - 0.5), y, z);
      }
    }
  } else {
    // Trefoil torus knot.
    for (let p = 0; p < 2; p++) {
      const stroke = strokes[p];
      for (let i = 0; i <= 700; i++) {
        const f = i / 700;
        const u = SCOPE_TAU * f;
        const rho = Math.cos(3 * u) + 2;
        const k = 0.23 * (p === 1 ? 0.9 : 1) * (1 + 0.2 * B(f) * (0.5 + K) + 0.04 * amp * Math.sin(9 * u + 2 * T + p));
        setPoint(stroke[i], k * rho * Math.cos(2 * u), k * rho * Math.sin(2 * u), -k * Math.sin(3 * u));
      }
    }
  }
  return strokes;
}

// Adds one stroke, turned and in perspective, to the current path.
function scopePath(ctx, stroke, view) {
  for (let i = 0; i < stroke.length; i++) {
    const point = stroke[i];
    const X = point[0];
    let Y = point[1];
    let Z = point[2];
    if (view.sheet) {
      const y = Y * view.tiltCos - Z * view.tiltSin;
      Z = Y * view.tiltSin + Z * view.tiltCos;
      Y = y;
    }
    const x1 = X * view.cy + Z * view.sy;
    const z1 = -X * view.sy + Z * view.cy;
    const y1 = Y * view.cx - z1 * view.sx;
    const z2 = Y * view.sx + z1 * view.cx;
    const f = view.s / (1 - z2 / 3);
    const x = view.x + x1 * f;
    const y = view.y + y1 * f;
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
    if (x < view.minX) view.minX = x;
    if (x > view.maxX) view.maxX = x;
    if (y < view.minY) view.minY = y;
    if (y > view.maxY) view.maxY = y;
  }
}

var SCOPE_TILT = 0.55;
var scopeView = {
  sheet: false, tiltCos: Math.cos(SCOPE_TILT), tiltSin: Math.sin(SCOPE_TILT),
  cy: 1, sy: 0, cx: 1, sx: 0, s: 1, x: 0, y: 0,
  // The screen box of the points drawn, grown by each stroke.
  minX: 0, minY: 0, maxX: 0, maxY: 0
};

// The stroke colour text of the tinted modes, remembered for the last hue.
var scopeHueText = { hue: NaN, text: "" };

function scopeColour(hue) {
  if (hue !== scopeHueText.hue) {
    scopeHueText.hue = hue;
    scopeHueText.text = "hsl(" + hue + ",100%,72%)";
  }
  return scopeHueText.text;
}

function drawScope(S) {
  const obj = S.obj;
  if (!obj || !obj.on) return;
  const shape = Math.round(obj.shape);
  if (!SCOPE_STROKES[shape]) return;
  const W = output.width;
  const H = output.height;
  scopeOC = fxCanvas(scopeOC, W, H);
  const ctx = fxContext(scopeOC, "source-over", true);
  tiles();

  const side = 1.25 * H * obj.size;
  const view = scopeView;
  view.x = W * (0.5 + obj.x);
  view.y = H * (0.5 + obj.y);
  view.s = 0.5 * 0.95 * side;
  view.sheet = shape === 12;
  view.cy = Math.cos(obj.rotY);
  view.sy = Math.sin(obj.rotY);
  view.cx = Math.cos(obj.rotX);
  view.sx = Math.sin(obj.rotX);
  view.minX = Infinity;
  view.minY = Infinity;
  view.maxX = -Infinity;
  view.maxY = -Infinity;
  const bars = S.spec && S.spec.bars ? S.spec.bars : SCOPE_NO_BARS;
  const strokes = scopeStrokes(shape, obj.time, obj.morph, obj.kick, bars);

  const lineWidth = Math.max(1.3, 1.4 * H / 540);
  ctx.lineWidth = lineWidth;
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  const cycle = obj.col === 2;
  const hue = 360 * (obj.hue - Math.floor(obj.hue));
  if (!cycle) {
    // One colour for every stroke: one path, one stroke call.
    ctx.strokeStyle = obj.col === 0 ? "rgb(225,255,238)" : scopeColour(hue);
    ctx.beginPath();
    for (const stroke of strokes) scopePath(ctx, stroke, view);
    ctx.stroke();
  } else {
    for (let n = 0; n < strokes.length; n++) {
      ctx.strokeStyle = "hsl(" + (hue + 3 * n) + ",100%,72%)";
      ctx.beginPath();
      scopePath(ctx, strokes[n], view);
      ctx.stroke();
    }
  }

  // Everything below works on the box around the lines, grown by the reach
  // of the wide glow (in even pixels, for the half-size copy): the rest of
  // the scope canvas is empty and stays dark.
  const reach = lineWidth + 3 * Math.round(0.02 * H);
  const x0 = Math.max(0, 2 * Math.floor((view.minX - reach) / 2));
  const y0 = Math.max(0, 2 * Math.floor((view.minY - reach) / 2));
  const x1 = Math.min(W, 2 * Math.ceil((view.maxX + reach) / 2));
  const y1 = Math.min(H, 2 * Math.ceil((view.maxY + reach) / 2));
  if (!(x1 > x0 && y1 > y0)) return;
  const w = x1 - x0;
  const h = y1 - y0;

  const g = Math.min(1.5, 0.55 + 1.1 * obj.glow + 0.25 * obj.kick);
  // A frame state without the logo group (a layer drawn alone) has no page
  // clock: the grain then holds still instead of failing.
  const seed = S.logo ? Math.floor(30 * S.logo.time) || 0 : 0;
  fxReset(paint, "lighter");
  const glow = halfCopy(scopeOC, x0, y0, w, h);
  paint.globalAlpha = Math.min(1, 0.55 * g);
  filterDraw(paint, blurText(Math.round(0.02 * H)), glow, x0, y0, w, h);
  paint.globalAlpha = Math.min(1, 0.75 * g);
  filterDraw(paint, blurText(Math.max(2, Math.round(0.0055 * H))), glow, x0, y0, w, h);
  if (obj.grain > 0.01) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(x0, y0, w, h);
    ctx.clip();
    tileFill(ctx, stipT, W, H, Math.max(1, 1.4 * H / 720), seed, "destination-out", Math.min(1, 0.95 * obj.grain));
    ctx.restore();
  }
  paint.globalAlpha = 1;
  paint.drawImage(scopeOC, x0, y0, w, h, x0, y0, w, h);
}

// The glow adds light onto the picture ("lighter"): it needs the picture in
// `output` while a scope shape is on.
addPictureCopyRule(function (S) {
  return Boolean(S.obj && S.obj.on && SCOPE_STROKES[Math.round(S.obj.shape)]);
});
