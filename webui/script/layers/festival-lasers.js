// Festival lasers: beams from the top or bottom edge that sweep in rows, fan
// out, cross, turn as a cone or strobe, each brightened by its own band of
// the spectrum and by the kick. The beams are drawn once, additively, on
// their own canvas, which then goes into the picture up to four times: a
// wide haze, two glows and the sharp beams.

// Beam hues in degrees by `laserPalette` (saturation 100 % unless white):
// red, green, blue, cyan, purple, rainbow, rgb, festival, white, custom.
var LS_PALS = [[0], [125], [225], [185], [275], null, [0, 125, 225], [0, 300, 185, 125, 50], [0], null];
var LS_RAINBOW = 5;
var LS_WHITE = 8;
var LS_CUSTOM = 9;
var LS_MAX_BEAMS = 40;
var LS_NO_BARS = new Array(48).fill(0);

// The lasers' own canvas, and the paint of each beam colour made once: the
// gradient along a beam (by hue, saturation and the ratio of its end alpha
// to its start alpha; made again when the beam length changes) and the
// core and source-dot colours.
var lsCanvas = null;
var lsGradients = new Map();
var lsGradientFar = 0;
var lsSolids = new Map();
var lsHueSat = [0, 100];

// Hue (degrees) and saturation (percent) of beam i of n, written into `out`.
function lsColorInto(pal, i, n, hue, out) {
  const p = Math.floor(limitNum(pal, 0, LS_CUSTOM));
  out[1] = 100;
  if (p === LS_RAINBOW) {
    out[0] = 360 * i / Math.max(1, n);
  } else if (p === LS_WHITE) {
    out[0] = 0;
    out[1] = 0;
  } else if (p === LS_CUSTOM) {
    out[0] = limitNum(hue, 0, 1) * 360 + 8 * ((i % 3) - 1);
  } else {
    const hues = LS_PALS[p];
    out[0] = hues[i % hues.length];
  }
  return out;
}

// Hue (degrees) and saturation (percent) of laser beam i of n, as [h, s].
function lsColor(pal, i, n, hue) {
  return lsColorInto(pal, i, n, hue, [0, 0]);
}

// Hue to a tenth of a degree in 0..3600, the key of the beam paints.
function lsHueKey(h) {
  return Math.round(10 * fxMod(h, 360)) % 3600;
}

function lsGradient(ctx, hueKey, sat, ratioKey, far) {
  if (lsGradientFar !== far || lsGradients.size > 600) {
    lsGradients.clear();
    lsGradientFar = far;
  }
  const key = (2 * hueKey + (sat ? 1 : 0)) * 256 + ratioKey;
  let gradient = lsGradients.get(key);
  if (!gradient) {
    const h = hueKey / 10;
    const s = sat ? "100%" : "0%";
    gradient = ctx.createLinearGradient(0, 0, far, 0);
    gradient.addColorStop(0, "hsla(" + h + "," + s + ",60%,1)");
    gradient.addColorStop(1, "hsla(" + h + "," + s + ",50%," + ratioKey / 200 + ")");
    lsGradients.set(key, gradient);
  }
  return gradient;
}

function lsSolid(hueKey, sat) {
  const key = 2 * hueKey + (sat ? 1 : 0);
  let solid = lsSolids.get(key);
  if (!solid) {
    const h = hueKey / 10;
    solid = { core: "hsl(" + h + "," + (sat ? 60 : 0) + "%,88%)", dot: "hsl(" + h + "," + (sat ? 70 : 0) + "%,85%)" };
    lsSolids.set(key, solid);
  }
  return solid;
}

function drawLasers(S) {
  const L = S.laser;
  if (!L || !L.on) return;
  const W = output.width;
  const H = output.height;
  lsCanvas = fxCanvas(lsCanvas, W, H);
  const ctx = fxContext(lsCanvas, "lighter", true);
  ctx.lineCap = "round";

  const n = Math.max(1, Math.round(limitNum(L.n, 1, LS_MAX_BEAMS)));
  const far = 1.6 * Math.sqrt(W * W + H * H);
  const w = Math.max(1.4, 1.5 * H / 540 * limitNum(L.w, 0.3, 3));
  const kk = limitNum(L.kick, 0, 1) * limitNum(L.beat, 0, 1);
  const t = limitNum(L.t, -1e9, 1e9);
  const pat = L.pat;
  const ori = L.ori;
  const seed = Math.floor(5 * t);
  const bars = S.spec && S.spec.bars && S.spec.bars.length >= 48 ? S.spec.bars : LS_NO_BARS;
  const H1 = hash1;

  for (let i = 0; i < n; i++) {
    const top = ori === 0 || (ori === 2 && i % 2 === 0);
    const oy = top ? -0.02 * H : 1.02 * H;
    let ox;
    let a;
    let br = 1;
    if (pat === 1) {
      ox = W / 2;
      a = ((n === 1 ? 0.5 : i / (n - 1)) - 0.5) * (2.1 + 0.5 * Math.sin(0.7 * t)) + 0.12 * Math.sin(1.3 * t + 6.28 * H1(i)) +
        0.5 * Math.sin(0.5 * t) + 0.5 * kk * (H1(i + 3) - 0.5);
    } else if (pat === 2) {
      const sign = i % 2 === 0 ? 1 : -1;
      ox = sign > 0 ? 0.04 * W : 0.96 * W;
      a = sign * (0.25 + 1.15 * (0.5 + 0.5 * Math.sin(t * (0.7 + 1.2 * H1(i)) + 6.28 * H1(i + 5)))) + 0.5 * kk * (H1(i + 3) - 0.5);
    } else if (pat === 3) {
      const ph = 2 * Math.PI * i / n + 0.9 * t;
      ox = W / 2;
      a = (0.85 + 0.3 * Math.sin(0.5 * t)) * Math.cos(ph);
      br = 0.35 + 0.65 * (0.5 + 0.5 * Math.sin(ph));
    } else if (pat === 4) {
      const sd = 13 * seed + i;
      ox = W * H1(sd + 1);
      a = 2.4 * (H1(sd + 2) - 0.5);
      br = H1(sd + 3) > 0.35 ? 1 : 0;
    } else {
      ox = W * (i + 0.5) / n;
      a = 0.95 * Math.sin(t * (0.6 + 1.4 * H1(i)) + 6.28 * H1(i + 9)) + 0.9 * kk * (H1(i + 3) - 0.5);
    }
    if (br === 0) continue;

    const band = bars[(5 * i) % 48];
    const level = typeof band === "number" && band > 0 ? Math.min(1.2, 1.6 * band) : 0;
    const bb = (0.55 + 0.45 * level) * (0.8 + 0.5 * kk) * br;
    const start = Math.min(1, bb);
    if (!(start > 0)) continue;
    const ratio = Math.min(1, 0.45 * bb) / start;
    lsColorInto(L.pal, i, n, L.hue, lsHueSat);
    const hueKey = lsHueKey(lsHueSat[0]);
    const sat = lsHueSat[1] > 0;

    // Along the beam's own axis: from its source (0, 0) to (far, 0).
    const dx = top ? Math.sin(a) : -Math.sin(a);
    const dy = top ? Math.cos(a) : -Math.cos(a);
    ctx.setTransform(dx, dy, -dy, dx, ox, oy);
    ctx.beginPath();
    ctx.moveTo(0, 0);
    ctx.lineTo(far, 0);
    ctx.strokeStyle = lsGradient(ctx, hueKey, sat, Math.round(200 * ratio), far);
    ctx.globalAlpha = 0.28 * start;
    ctx.lineWidth = 2.6 * w;
    ctx.stroke();
    ctx.globalAlpha = start;
    ctx.lineWidth = w;
    ctx.stroke();
    const solid = lsSolid(hueKey, sat);
    ctx.strokeStyle = solid.core;
    ctx.globalAlpha = Math.min(1, 0.9 * bb);
    ctx.lineWidth = Math.max(1, 0.4 * w);
    ctx.stroke();

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.arc(ox, Math.min(H + w, Math.max(-w, oy)), 2.2 * w, 0, 2 * Math.PI);
    ctx.fillStyle = solid.dot;
    ctx.globalAlpha = start;
    ctx.fill();
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;

  paint.setTransform(1, 0, 0, 1, 0, 0);
  paint.globalCompositeOperation = "lighter";
  const haze = limitNum(L.haze, 0, 1);
  const glow = limitNum(L.glow, 0, 1);
  if (haze > 0.01 || glow > 0) {
    // The blurred copies come from one half-size copy of the beams.
    const half = halfCopy(lsCanvas, 0, 0, W, H);
    if (haze > 0.01) {
      paint.globalAlpha = Math.min(1, 1.1 * haze);
      filterDraw(paint, blurText(Math.round(0.07 * H)), half, 0, 0, W, H);
    }
    if (glow > 0) {
      paint.globalAlpha = Math.min(1, 0.9 * glow);
      filterDraw(paint, blurText(Math.round(0.02 * H)), half, 0, 0, W, H);
      paint.globalAlpha = Math.min(1, 0.8 * glow);
      filterDraw(paint, blurText(Math.max(2, Math.round(0.006 * H))), half, 0, 0, W, H);
    }
  }
  paint.globalAlpha = 1;
  paint.drawImage(lsCanvas, 0, 0);
  paint.globalCompositeOperation = "source-over";
}

// The lasers add light onto the picture: it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.laser && S.laser.on);
});
