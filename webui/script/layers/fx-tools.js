// The 2D effect tools that the atmosphere, lens, fire, water, dust mass, text
// wall and the model lasers share: colour strings, a modulo that never turns
// negative, palette lookup with the custom hue, the flame palettes, cached
// glow sprites and their tinted copies, the tileable fog texture and the one
// shared offscreen layer that each effect part is drawn on and then put into
// the picture with one image draw (its colour, blend, alpha and blur at once).
//
// Colours are arrays [r, g, b]; nothing here keeps per-frame state, so a
// rendered frame draws exactly what the live frame drew.

// "rgba(r,g,b,a)" with the channels truncated and the alpha to three decimals.
function fxC(c, a) {
  return "rgba(" + Math.trunc(c[0]) + "," + Math.trunc(c[1]) + "," + Math.trunc(c[2]) + "," + Number(a).toFixed(3) + ")";
}

function fxMod(a, b) {
  return ((a % b) + b) % b;
}

// v held within lo to hi; anything that is not a number (NaN, a text, a
// missing field of a crafted frame record) counts as lo. The layers pass
// every amount, count and size through it before it sizes a loop.
function fxRange(v, lo, hi) {
  return typeof v === "number" && v >= lo ? (v < hi ? v : hi) : lo;
}

// Palette entry i of `pals` (0 to 255 channels); the last entry, and any
// index at or past it, is the custom colour: the hue's pure colour lifted to
// 255 (0.4 + 0.6 v). An index that is not a whole number from 0 counts as 0
// and a hue outside 0 to 1 is held at its end, so a crafted frame record
// still gives a colour. The custom colour of each palette is kept for its
// hue, so a frame allocates nothing; callers must not change the array.
var fxCustom = new WeakMap();
function fxRGB(i, hue, pals) {
  const last = pals.length - 1;
  const index = typeof i === "number" && i >= 0 ? Math.floor(i) : 0;
  if (index < last) return pals[index];
  let custom = fxCustom.get(pals);
  if (!custom) {
    custom = { hue: NaN, col: [0, 0, 0] };
    fxCustom.set(pals, custom);
  }
  const h = fxRange(hue, 0, 1);
  if (custom.hue !== h) {
    const v = hueColor(h, custom.col);
    for (let c = 0; c < 3; c++) v[c] = 255 * (0.4 + 0.6 * v[c]);
    custom.hue = h;
  }
  return custom.col;
}

// Four white radial glows, made once: soft, disc, bokeh and spark.
var FX_SPRITE_STOPS = {
  soft: [128, [[0, 1], [0.16, 0.6], [0.45, 0.14], [1, 0]]],
  disc: [96, [[0, 1], [0.62, 0.95], [0.82, 0.4], [1, 0]]],
  bokeh: [160, [[0, 0.2], [0.72, 0.3], [0.88, 0.62], [0.95, 0.92], [1, 0]]],
  spark: [64, [[0, 1], [0.25, 0.7], [0.6, 0.15], [1, 0]]]
};
var fxSpriteSet = null;
function fxSprites() {
  if (fxSpriteSet) return fxSpriteSet;
  const sprites = {};
  for (const name of Object.keys(FX_SPRITE_STOPS)) {
    const [size, stops] = FX_SPRITE_STOPS[name];
    const c = document.createElement("canvas");
    c.width = size;
    c.height = size;
    c.spriteName = name;
    const ctx = c.getContext("2d");
    const g = ctx.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2);
    for (const [offset, alpha] of stops) g.addColorStop(offset, "rgba(255,255,255," + alpha + ")");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, size, size);
    sprites[name] = c;
  }
  fxSpriteSet = sprites;
  return sprites;
}

// A copy of a sprite (a canvas from fxSprites, or its name) in one colour,
// channels rounded to steps of 6 (and held within 0 to 255) so that nearby
// colours share one copy. The cache is keyed by a number (sprite and colour)
// so a lookup allocates nothing, and it is emptied once it holds more than
// 90 copies.
var FX_SPRITE_NAMES = ["soft", "disc", "bokeh", "spark"];
var fxTintCache = new Map();
function fxTintStep(v) {
  const q = 6 * Math.round(v / 6);
  return q > 255 ? 255 : q > 0 ? q : 0;
}
function fxTint(sprite, r, g, b) {
  const source = typeof sprite === "string" ? fxSprites()[sprite] : sprite;
  const rr = fxTintStep(r);
  const gg = fxTintStep(g);
  const bb = fxTintStep(b);
  const key = ((FX_SPRITE_NAMES.indexOf(source.spriteName) + 1) * 256 + rr) * 65536 + gg * 256 + bb;
  let tinted = fxTintCache.get(key);
  if (tinted) return tinted;
  if (fxTintCache.size > 90) fxTintCache.clear();
  tinted = document.createElement("canvas");
  tinted.width = source.width;
  tinted.height = source.height;
  tinted.spriteName = source.spriteName;
  const ctx = tinted.getContext("2d");
  ctx.drawImage(source, 0, 0);
  ctx.globalCompositeOperation = "source-in";
  ctx.fillStyle = "rgb(" + rr + "," + gg + "," + bb + ")";
  ctx.fillRect(0, 0, tinted.width, tinted.height);
  fxTintCache.set(key, tinted);
  return tinted;
}

// Draws a sprite centred on (x, y) with radius r (half its drawn side).
function fxDot(ctx, sprite, x, y, r) {
  ctx.drawImage(sprite, x - r, y - r, 2 * r, 2 * r);
}

// A 256 x 256 fog texture that tiles seamlessly: four periodic value-noise
// lattices (periods 4, 8, 16, 32) summed, contrast-shaped and smoothed, as
// white with the fog density in its alpha. Made once.
var fxFog = null;
function fxFogLattice(period, offset, u, v) {
  const x = fxMod(u, period);
  const y = fxMod(v, period);
  const x0 = Math.floor(x);
  const y0 = Math.floor(y);
  const x1 = (x0 + 1) % period;
  const y1 = (y0 + 1) % period;
  const at = function (ix, iy) { return hash1(1.37 * (iy * period + ix) + offset); };
  const fu = x - x0;
  const fv = y - y0;
  const su = fu * fu * (3 - 2 * fu);
  const sv = fv * fv * (3 - 2 * fv);
  const a = at(x0, y0);
  const b = at(x1, y0);
  const c = at(x0, y1);
  const d = at(x1, y1);
  return a + (b - a) * su + (c - a) * sv + (a - b - c + d) * su * sv;
}
function fxFogTile() {
  if (fxFog) return fxFog;
  const size = 256;
  const c = document.createElement("canvas");
  c.width = size;
  c.height = size;
  const ctx = c.getContext("2d");
  const image = ctx.createImageData(size, size);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const u = x / size;
      const v = y / size;
      let d = 0.5 * fxFogLattice(4, 1, 4 * u, 4 * v) + 0.28 * fxFogLattice(8, 7, 8 * u, 8 * v)
        + 0.15 * fxFogLattice(16, 13, 16 * u, 16 * v) + 0.07 * fxFogLattice(32, 29, 32 * u, 32 * v);
      d = Math.min(1, Math.max(0, (d - 0.36) * 2.3));
      d = d * d * (3 - 2 * d);
      const at = 4 * (y * size + x);
      image.data[at] = 255;
      image.data[at + 1] = 255;
      image.data[at + 2] = 255;
      image.data[at + 3] = Math.round(255 * d);
    }
  }
  ctx.putImageData(image, 0, 0);
  fxFog = c;
  return c;
}

// The shared offscreen layer at W x H, cleared and with a plain drawing
// state. Kept in main memory like the picture it is put into: in a browser
// that draws canvases on the graphics processor, each put would otherwise
// read the layer back.
var fxLayerCanvas = null;
function fxLayer(W, H) {
  fxLayerCanvas = fxCanvas(fxLayerCanvas, W, H);
  const ctx = fxLayerCanvas.getContext("2d");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = "source-over";
  ctx.globalAlpha = 1;
  if ("filter" in ctx) ctx.filter = "none";
  ctx.clearRect(0, 0, W, H);
  return fxLayerCanvas;
}

// Puts the layer into the picture: first, with a colour, everything on it
// takes that colour (keeping its alpha); then one draw with the composite
// operation, the alpha (held within 0 to 1, nothing drawn at 0 or for a
// non-number) and a blur of `blur` pixels when above 0.
function fxPut(layer, colour, operation, alpha, blur) {
  const a = fxRange(alpha, 0, 1);
  if (!(a > 0)) return;
  if (colour) {
    const ctx = layer.getContext("2d");
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = "source-in";
    ctx.fillStyle = typeof colour === "string" ? colour : fxC(colour, 1);
    ctx.fillRect(0, 0, layer.width, layer.height);
    ctx.restore();
  }
  paint.save();
  paint.setTransform(1, 0, 0, 1, 0, 0);
  paint.globalCompositeOperation = operation;
  paint.globalAlpha = a;
  if ("filter" in paint) paint.filter = "none";
  if (!(blur > 0)) paint.drawImage(layer, 0, 0);
  else if (canvasFilterNative) filterDraw(paint, blurText(blur), layer, 0, 0, output.width, output.height);
  else {
    // The page's own blur works on a half-size copy spread over the picture:
    // the same soft look for a quarter of the pixels. Below 2 px the
    // spreading alone softens as much, and the blur would cost more than
    // the rest of the frame.
    const half = halfCopy(layer, 0, 0, layer.width, layer.height);
    if (blur < 2) paint.drawImage(half, 0, 0, output.width, output.height);
    else filterDraw(paint, blurText(blur), half, 0, 0, output.width, output.height);
  }
  paint.restore();
}

// A scratch canvas holding a copy of the picture drawn so far (water,
// drops). A plain canvas like the picture: the water draws a few hundred
// strips from it, and in the web view a copy in main memory would send each
// of them to the graphics processor again.
var fxB2 = null;
function fxPictureCopy() {
  fxB2 = fltCv(fxB2, output.width, output.height);
  const ctx = fxB2.getContext("2d");
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "copy";
  ctx.drawImage(output, 0, 0);
  return fxB2;
}
