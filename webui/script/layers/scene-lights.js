// Scene lights: spotlights, laser hits with their beams, placed lamps and a
// whole-picture flash on the beat. Rather than painting white over the
// picture, the layer draws a grey light map of where the light falls (at half
// resolution) and adds a tinted, brightened copy of the picture through it,
// so the picture's own detail lights up. The last three light hits show, each
// with its own envelope.

var LIGHT_COLOURS = [[255, 255, 255], [255, 196, 130], [160, 205, 255], [255, 50, 38], [70, 255, 130], [70, 120, 255],
  [195, 90, 255]];
var LIGHT_CUSTOM = 7;
var LIGHT_MAX_BEAMS = 6;
var LIGHT_BLOB_SIZE = 256;

// The light colour (R, G, B) of a palette index, the custom one from `hue`;
// any other index gives white. The custom colour is written into one array.
var lightCustomRGB = [0, 0, 0];
function lightRGB(pal, hue) {
  if (pal !== LIGHT_CUSTOM) return LIGHT_COLOURS[pal] || LIGHT_COLOURS[0];
  const h = 6 * hue;
  const f = h - Math.floor(h);
  const sector = ((Math.floor(h) % 6) + 6) % 6;
  // (1, f, 0), (1 - f, 1, 0), (0, 1, f), (0, 1 - f, 1), (f, 0, 1), (1, 0, 1 - f)
  const rising = sector === 0 || sector === 2 || sector === 4;
  const edge = rising ? f : 1 - f;
  const r = sector === 0 || sector === 5 ? 1 : sector === 1 || sector === 4 ? edge : 0;
  const g = sector === 1 || sector === 2 ? 1 : sector === 0 || sector === 3 ? edge : 0;
  const b = sector === 3 || sector === 4 ? 1 : sector === 2 || sector === 5 ? edge : 0;
  lightCustomRGB[0] = Math.round(80 + 175 * r);
  lightCustomRGB[1] = Math.round(80 + 175 * g);
  lightCustomRGB[2] = Math.round(80 + 175 * b);
  return lightCustomRGB;
}

// Envelope of one light hit `age` seconds old: a 30 ms linear rise, then an
// exponential fall with the time constant `decay` (at least 0.05 s).
function lightEnvelope(age, decay) {
  if (!(age >= 0)) return 0;
  if (age < 0.03) return age / 0.03;
  return Math.exp(-(age - 0.03) / Math.max(0.05, decay));
}

// Whether lamp i of n lights up for hit number c in pattern `pat`
// (0 all, 1 chase, 2 random, 3 ping-pong).
function lampActive(pat, i, c, n) {
  if (pat === 1) return i === (c - 1) % n;
  if (pat === 2) return hash1(9.1 * c + 1.7 * i) < 0.35;
  if (pat === 3) {
    const P = Math.max(1, 2 * n - 2);
    const m = (c - 1) % P;
    return i === (m < n ? m : P - m);
  }
  return true;
}

// Work canvases: the light map, the lit copy, the haze map and the beams.
var lmapC = null;
var lTmp = null;
var lGlow = null;
var lBeam = null;
// A blob: white, alpha 1 at the centre, 0.6 at 0.4 of the radius, 0 at the
// rim; drawn scaled and with the blob's strength as alpha.
var lightBlob = null;

// Envelopes of the three newest hits, and the laser beams of this frame
// (origin and target as fractions of the frame, strength).
var lightEnv = new Float64Array(3);
var lightBeams = new Float64Array(3 * LIGHT_MAX_BEAMS * 5);
var lightBeamCount = 0;

function cvSize(W, H) {
  lmapC = fxCanvas(lmapC, Math.max(64, W >> 1), Math.max(36, H >> 1));
  lTmp = fxCanvas(lTmp, W, H);
  if (!lightBlob) {
    lightBlob = fltCv(null, LIGHT_BLOB_SIZE, LIGHT_BLOB_SIZE);
    const ctx = lightBlob.getContext("2d");
    const r = LIGHT_BLOB_SIZE / 2;
    const gradient = ctx.createRadialGradient(r, r, 0, r, r, r);
    gradient.addColorStop(0, "rgba(255,255,255,1)");
    gradient.addColorStop(0.4, "rgba(255,255,255,0.6)");
    gradient.addColorStop(1, "rgba(255,255,255,0)");
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, LIGHT_BLOB_SIZE, LIGHT_BLOB_SIZE);
  }
}

// Texts and gradients of the current light colour, made again only when the
// colour changes. The gradients are unit-sized and drawn through a transform.
var lightPaint = { key: -1, rgb: "", tint: "", white: true, beam: null, glow: null };

function lightColourPaint(rgb) {
  const key = (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
  if (lightPaint.key === key) return lightPaint;
  const ctx = lmapC.getContext("2d");
  const text = function (r, g, b, a) { return "rgba(" + r + "," + g + "," + b + "," + a + ")"; };
  lightPaint.key = key;
  lightPaint.rgb = text(rgb[0], rgb[1], rgb[2], 1);
  const tint = [0, 1, 2].map(function (i) { return Math.round(0.8 * rgb[i] + 51); });
  lightPaint.tint = text(tint[0], tint[1], tint[2], 1);
  lightPaint.white = tint[0] === 255 && tint[1] === 255 && tint[2] === 255;
  // Along a beam from (0, 0) to (1, 0).
  lightPaint.beam = ctx.createLinearGradient(0, 0, 1, 0);
  lightPaint.beam.addColorStop(0, text(rgb[0], rgb[1], rgb[2], 0.5));
  lightPaint.beam.addColorStop(0.85, text(rgb[0], rgb[1], rgb[2], 0.9));
  lightPaint.beam.addColorStop(1, lightPaint.rgb);
  // Hit glow of radius 1.
  lightPaint.glow = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
  lightPaint.glow.addColorStop(0, "rgba(255,255,255,1)");
  lightPaint.glow.addColorStop(0.3, text(rgb[0], rgb[1], rgb[2], 0.7));
  lightPaint.glow.addColorStop(1, text(rgb[0], rgb[1], rgb[2], 0));
  return lightPaint;
}

// Brightness filter texts by gain, the last one remembered.
var lightGainText = { gain: NaN, text: "" };
function brightnessText(gain) {
  if (lightGainText.gain !== gain) {
    lightGainText.gain = gain;
    lightGainText.text = "brightness(" + gain + ")";
  }
  return lightGainText.text;
}

// Brightens the opaque picture on `ctx`'s canvas by `gain` (at least 1) as
// a brightness filter does: adding the picture onto itself doubles it, each
// sum clamped at white, and a last partial addition reaches the gain.
function brightenOpaque(ctx, gain) {
  ctx.globalCompositeOperation = "lighter";
  ctx.globalAlpha = 1;
  let left = gain;
  while (left >= 2) {
    ctx.drawImage(ctx.canvas, 0, 0);
    left /= 2;
  }
  if (left > 1.001) {
    ctx.globalAlpha = left - 1;
    ctx.drawImage(ctx.canvas, 0, 0);
  }
  ctx.globalAlpha = 1;
}

function blob(ctx, x, y, rx, ry, a) {
  if (!(rx > 0 && ry > 0)) return;
  ctx.globalAlpha = a;
  ctx.drawImage(lightBlob, x - rx, y - ry, 2 * rx, 2 * ry);
}

// Spot, laser hits and lamps of hit number c with envelope e into the light
// map (w x h).
function lightHit(ctx, L, c, e, w, h, lamps) {
  const left = L.ax - L.aw / 2;
  const top = L.ay - L.ah / 2;
  if (L.spot > 0.01) {
    const r = 1.4 * L.ss * h;
    blob(ctx, (left + L.aw * hash1(3.7 * c + 1.1)) * w, (top + L.ah * hash1(5.3 * c + 2.2)) * h, r, r, Math.min(1, L.spot * e));
  }
  if (L.laser > 0.01) {
    const n = Math.min(LIGHT_MAX_BEAMS, Math.max(1, L.beams));
    const a = Math.min(1, L.laser * e);
    ctx.strokeStyle = "#fff";
    ctx.lineWidth = 0.014 * h;
    ctx.lineCap = "round";
    for (let b = 0; b < n; b++) {
      const tx = left + L.aw * hash1(11.1 * c + 7.7 * b);
      const ty = top + L.ah * hash1(13.7 * c + 3.1 * b + 5);
      let ox = tx;
      let oy = -0.05;
      if (L.lm === 1) {
        ox = (b + 0.5) / n;
      } else if (L.lm === 2) {
        ox = b % 2 === 1 ? 1.05 : -0.05;
        oy = 0.1 + 0.3 * hash1(2.3 * c + b);
      }
      blob(ctx, tx * w, ty * h, 0.2 * h, 0.2 * h, a);
      blob(ctx, tx * w, ty * h, 0.06 * h, 0.06 * h, Math.min(1, 0.9 * a));
      ctx.globalAlpha = 0.3 * a;
      ctx.beginPath();
      ctx.moveTo(ox * w, oy * h);
      ctx.lineTo(tx * w, ty * h);
      ctx.stroke();
      const at = 5 * lightBeamCount++;
      lightBeams[at] = ox;
      lightBeams[at + 1] = oy;
      lightBeams[at + 2] = tx;
      lightBeams[at + 3] = ty;
      lightBeams[at + 4] = a;
    }
  }
  const n = lamps.length;
  if (L.lampsAmt > 0.01 && n > 0) {
    const a = Math.min(1, L.lampsAmt * e);
    const r = 0.5 * w;
    for (let i = 0; i < n; i++) {
      if (!lampActive(L.pat, i, c, n)) continue;
      const lamp = lamps[i];
      const x = lamp[0] * w;
      const y = lamp[1] * h;
      blob(ctx, x, y, r * 0.9 * lamp[2], r * 0.9 * lamp[3], a);
      blob(ctx, x, y, r * 3 * lamp[2], r * 3 * lamp[3], 0.22 * a);
    }
  }
}

// The beams of this frame on their own canvas, added twice: blurred, then sharp.
function drawLightBeams(colour, W, H) {
  lBeam = fxCanvas(lBeam, W, H);
  const ctx = fxContext(lBeam, "lighter", true);
  ctx.lineCap = "round";
  const L = Math.max(1.5, 2.2 * H / 540);
  const core = Math.max(1, 0.35 * L);
  for (let i = 0; i < lightBeamCount; i++) {
    const ox = lightBeams[5 * i] * W;
    const oy = lightBeams[5 * i + 1] * H;
    const tx = lightBeams[5 * i + 2] * W;
    const ty = lightBeams[5 * i + 3] * H;
    const a = lightBeams[5 * i + 4];
    const dx = tx - ox;
    const dy = ty - oy;
    const length = Math.hypot(dx, dy);
    if (length > 0.5) {
      // The unit beam (0, 0) to (1, 0) turned and scaled onto the real one,
      // so one gradient serves every beam; widths are divided by the scale.
      ctx.setTransform(dx, dy, -dy, dx, ox, oy);
      ctx.beginPath();
      ctx.moveTo(0, 0);
      ctx.lineTo(1, 0);
      ctx.strokeStyle = colour.beam;
      ctx.globalAlpha = 0.25 * a;
      ctx.lineWidth = 4 * L / length;
      ctx.stroke();
      ctx.globalAlpha = a;
      ctx.lineWidth = L / length;
      ctx.stroke();
      ctx.strokeStyle = "#fff";
      ctx.globalAlpha = 0.7 * a;
      ctx.lineWidth = core / length;
      ctx.stroke();
    }
    ctx.setTransform(7 * L, 0, 0, 7 * L, tx, ty);
    ctx.fillStyle = colour.glow;
    ctx.globalAlpha = a;
    ctx.beginPath();
    ctx.arc(0, 0, 1, 0, 2 * Math.PI);
    ctx.fill();
  }
  paint.globalCompositeOperation = "lighter";
  paint.globalAlpha = 0.9;
  filterDraw(paint, blurText(Math.round(0.014 * H)), halfCopy(lBeam, 0, 0, W, H), 0, 0, W, H);
  paint.globalAlpha = 1;
  paint.drawImage(lBeam, 0, 0);
}

function lightUp(L, M, W, H) {
  cvSize(W, H);
  const w = lmapC.width;
  const h = lmapC.height;
  const map = fxContext(lmapC, "lighter", true);
  lightBeamCount = 0;
  const lamps = L.lampsAmt > 0.01 ? getLamps() : NO_LAMPS;
  for (let k = 0; k < 3; k++) {
    const c = L.cnt - k;
    if (lightEnv[k] >= 0.01 && c > 0) lightHit(map, L, c, lightEnv[k], w, h, lamps);
  }
  if (L.flash > 0.01) {
    map.globalAlpha = Math.min(1, 0.9 * L.flash * M);
    map.fillStyle = "#fff";
    map.fillRect(0, 0, w, h);
  }
  const colour = lightColourPaint(lightRGB(L.pal, L.hue));

  // The picture, tinted, kept only where the light falls, added brightened.
  const lit = fxContext(lTmp, "copy");
  lit.drawImage(output, 0, 0);
  // White light tints by white, which changes nothing.
  if (!colour.white) {
    lit.globalCompositeOperation = "multiply";
    lit.fillStyle = colour.tint;
    lit.fillRect(0, 0, W, H);
  }
  const gain = Math.max(1, L.gain);
  // Without the engine's filter the copy is brightened while it is still
  // opaque, which is the same since brightness leaves alpha alone.
  if (!canvasFilterNative) brightenOpaque(lit, gain);
  lit.globalCompositeOperation = "destination-in";
  lit.globalAlpha = 1;
  lit.drawImage(lmapC, 0, 0, W, H);
  fxReset(paint, "lighter");
  if (canvasFilterNative) filterDraw(paint, brightnessText(gain), lTmp, 0, 0, W, H);
  else paint.drawImage(lTmp, 0, 0);

  if (L.haze > 0.01) {
    lGlow = fxCanvas(lGlow, w, h);
    const glow = fxContext(lGlow, "copy");
    glow.drawImage(lmapC, 0, 0);
    glow.globalCompositeOperation = "source-in";
    glow.fillStyle = colour.rgb;
    glow.fillRect(0, 0, w, h);
    paint.globalAlpha = Math.min(1, 0.55 * L.haze);
    filterDraw(paint, blurText(Math.round(0.025 * H)), lGlow, 0, 0, W, H);
    paint.globalAlpha = 1;
  }
  if (lightBeamCount > 0) drawLightBeams(colour, W, H);
  paint.globalCompositeOperation = "source-over";
}

function drawLights(S) {
  const L = S.lights;
  if (!L) return;
  const W = output.width;
  const H = output.height;
  lightEnv[0] = lightEnvelope(L.now - L.t0, L.decay);
  lightEnv[1] = 0.9 * lightEnvelope(L.now - L.t1, L.decay);
  lightEnv[2] = 0.8 * lightEnvelope(L.now - L.t2, L.decay);
  const M = Math.max(lightEnv[0], lightEnv[1], lightEnv[2]);
  if (L.flash + L.laser + L.spot + L.lampsAmt > 0.01 && M > 0.01) lightUp(L, M, W, H);
  drawLampOverlay(L, W, H);
}

// The lights add onto the picture and read it: they need the picture in
// `output` while any of them is on.
addPictureCopyRule(function (S) {
  const L = S.lights;
  return Boolean(L && L.flash + L.laser + L.spot + L.lampsAmt > 0.01);
});
