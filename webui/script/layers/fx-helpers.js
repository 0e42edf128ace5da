// Small drawing helpers shared by the 2D layers: the one-number hash that
// stands in for randomness inside drawing (so a rendered frame repeats the
// live one), work canvases that keep their pixels while their size does not
// change, the spectrum lookup between bands, and the three grain tiles with
// their shifted, scaled fill.

// fract(sin(127.1 n + 311.7) · 43758.5453): 0 to 1, the same for the same n.
function hash1(n) {
  const v = Math.sin(127.1 * n + 311.7) * 43758.5453;
  return v - Math.floor(v);
}

// The canvas (a new one when none is given) at W x H. The size is written
// only when it differs: writing it clears the canvas and its context state.
function fltCv(canvas, W, H) {
  const c = canvas || document.createElement("canvas");
  if (c.width !== W) c.width = W;
  if (c.height !== H) c.height = H;
  return c;
}

// The level at position f (0 to 1) across `levels`: Catmull-Rom between the
// neighbouring entries (indices held inside the array), never below 0.
function specVal(levels, f) {
  const n = levels ? levels.length : 0;
  if (!n) return 0;
  const x = (f > 0 ? (f < 1 ? f : 1) : 0) * (n - 1);
  const i = Math.floor(x);
  const t = x - i;
  const p0 = levels[i > 0 ? i - 1 : 0];
  const p1 = levels[i];
  const p2 = levels[i + 1 < n ? i + 1 : n - 1];
  const p3 = levels[i + 2 < n ? i + 2 : n - 1];
  const v = 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
  return v > 0 ? v : 0;
}

// "blur(Npx)" for a radius, each text made once.
var blurTexts = new Map();
function blurText(px) {
  let text = blurTexts.get(px);
  if (!text) {
    text = "blur(" + px + "px)";
    blurTexts.set(px, text);
  }
  return text;
}

// A 2D work canvas like fltCv's, kept in main memory (its context is made
// for frequent reads): the layers copy between their work canvases and read
// them back, and without a graphics processor in between that costs a
// fraction.
function fxCanvas(canvas, W, H) {
  if (!canvas) {
    canvas = document.createElement("canvas");
    canvas.getContext("2d", { willReadFrequently: true });
  }
  return fltCv(canvas, W, H);
}

// Resets a 2D context to the identity transform, alpha 1, image smoothing
// and the composite operation given ("source-over" when none); returns it.
function fxReset(ctx, operation) {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.imageSmoothingEnabled = true;
  ctx.globalCompositeOperation = operation || "source-over";
  return ctx;
}

// The reset context of a work canvas, cleared first when `clear` is set.
function fxContext(canvas, operation, clear) {
  const ctx = fxReset(canvas.getContext("2d"));
  if (clear) ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (operation) ctx.globalCompositeOperation = operation;
  return ctx;
}

// A half-size copy of the area (x, y, w, h) of a picture, for blurred
// glows: spread back over that area through a blur it looks the same as the
// full-size area blurred, and a blur without the engine's filter costs a
// quarter.
var halfC = null;
function halfCopy(source, x, y, w, h) {
  halfC = fxCanvas(halfC, Math.max(1, w >> 1), Math.max(1, h >> 1));
  fxContext(halfC, "copy").drawImage(source, x, y, w, h, 0, 0, halfC.width, halfC.height);
  return halfC;
}

var TILE_SIZE = 256;

// Grain tiles, made once by tiles(): soft grey grain, sparse bright specks
// and a stipple mask (black dots on transparency).
var grainT = null;
var grainT2 = null;
var stipT = null;

// A repeating pattern per tile, made with the tile.
var tilePatterns = new Map();

// One tile from its own pseudo-random sequence (a linear congruential
// generator from 12345), pixels row by row; `pixel(next, data, at)` fills one.
function makeTile(pixel) {
  const tile = fltCv(null, TILE_SIZE, TILE_SIZE);
  const ctx = tile.getContext("2d");
  const image = ctx.createImageData(TILE_SIZE, TILE_SIZE);
  let q = 12345;
  const next = function () {
    q = (Math.imul(1664525, q) + 1013904223) >>> 0;
    return q / 4294967296;
  };
  for (let at = 0; at < image.data.length; at += 4) pixel(next, image.data, at);
  ctx.putImageData(image, 0, 0);
  tilePatterns.set(tile, ctx.createPattern(tile, "repeat"));
  return tile;
}

function greyPixel(data, at, value) {
  data[at] = value;
  data[at + 1] = value;
  data[at + 2] = value;
  data[at + 3] = 255;
}

function tiles() {
  if (grainT) return;
  grainT = makeTile(function (next, data, at) {
    greyPixel(data, at, 255 * (next() + next() + next()) / 3);
  });
  grainT2 = makeTile(function (next, data, at) {
    greyPixel(data, at, 255 * Math.pow(next(), 4));
  });
  stipT = makeTile(function (next, data, at) {
    data[at + 3] = next() < 0.5 ? 255 : 0;
  });
}

// Fills the whole W x H area of `context` with `tile` repeated, scaled by
// `scale` and shifted by (256 hash1(seed), 256 hash1(seed + 7.3)) pixels,
// with the given composite operation and alpha; the context's state is
// restored afterwards.
function tileFill(context, tile, W, H, scale, seed, operation, alpha) {
  const ox = TILE_SIZE * hash1(seed);
  const oy = TILE_SIZE * hash1(seed + 7.3);
  context.save();
  context.globalCompositeOperation = operation;
  context.globalAlpha = alpha;
  context.setTransform(scale, 0, 0, scale, ox, oy);
  context.fillStyle = tilePatterns.get(tile);
  context.fillRect(-ox / scale, -oy / scale, W / scale, H / scale);
  context.restore();
}
