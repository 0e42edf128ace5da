// Water: the picture below the waterline becomes a tinted, wavy mirror of
// what lies above it, with a bright line at the horizon, glints on the
// surface and rings spreading from each of the four most recent kicks. It
// reads the picture drawn so far (through a copy) and otherwise only the
// water clock `waT` and the kick times, so a rendered frame repeats the live
// one.

// clear, blue, teal, dark, warm.
var WA_TINTS = [[16, 24, 36], [16, 58, 112], [10, 88, 92], [6, 8, 12], [112, 66, 30]];
var WA_RIPPLE_LIFE = 2.8;
// (radius factor, alpha, width) of the three rings of a ripple.
var WA_RINGS = [[1, 0.7, 2.2], [0.72, 0.45, 1.6], [0.48, 0.3, 1.2]];
var waDeep = [0, 0, 0];

// The mirror in strips of `sh` rows, each from the row as far above the
// waterline as the strip lies below it, shifted and widened by three waves
// that grow toward the bottom.
function waterMirror(copy, hz, wh, t, A, reflect, k, kb, W, H) {
  const sh = Math.max(2, Math.round(2 * k));
  for (let y = hz; y < H; y += sh) {
    const source = hz - (y - hz) - sh;
    if (source < 0) break;
    const d = (y - hz) / wh;
    const amp = A * k * (1.5 + 20 * d) * (1 + 0.6 * kb);
    const dx = amp * Math.sin(0.085 * y / k + 1.7 * t) + 0.8 * amp * Math.sin(0.031 * y / k - 1.1 * t) + 0.22 * amp * Math.sin(0.21 * y / k + 2.9 * t);
    paint.globalAlpha = Math.min(1, reflect * (0.95 - 0.5 * d));
    paint.drawImage(copy, 0, source, W, sh, dx - 2 * amp, y, W + 4 * amp, sh);
  }
  paint.globalAlpha = 1;
}

function waterGlints(hz, wh, t, A, k, kb, W) {
  const n = Math.round(30 + 90 * A);
  paint.strokeStyle = "rgb(215,232,255)";
  paint.lineCap = "round";
  for (let i = 0; i < n; i++) {
    const h1 = hash1(3.3 * i + 71);
    const h2 = hash1(5.1 * i + 72);
    const h3 = hash1(7.9 * i + 73);
    const d = h2 * h2;
    const y = hz + d * wh;
    const x = h1 * W + 6 * k * Math.sin(0.4 * t + i);
    const half = 0.5 * (5 + 34 * d) * k * (0.6 + 0.8 * h3);
    const wave = 0.5 + 0.5 * Math.sin(t * (1.4 + 1.5 * h3) + 7 * i);
    paint.globalAlpha = Math.min(1, 0.3 * wave * wave * (1 + kb));
    paint.lineWidth = Math.max(1, (0.8 + 1.4 * d) * k);
    paint.beginPath();
    paint.moveTo(x - half, y);
    paint.lineTo(x + half, y);
    paint.stroke();
  }
  paint.globalAlpha = 1;
}

// Three flat rings for each kick of the last 2.8 s, centred somewhere on
// the water by the kick's number.
function waterRipples(F, amount, hz, wh, k, W, H) {
  const kn = Math.floor(fxRange(F.kn, 0, 1e12));
  paint.strokeStyle = "rgb(225,238,255)";
  for (let j = 0; j < 4; j++) {
    const age = F.now - (j === 0 ? F.k0 : j === 1 ? F.k1 : j === 2 ? F.k2 : F.k3);
    if (!(age >= 0 && age <= WA_RIPPLE_LIFE)) continue;
    const nn = kn - j;
    const cx = W * (0.15 + 0.7 * hash1(2.3 * nn + 9));
    const cy = hz + wh * (0.2 + 0.65 * hash1(4.1 * nn + 3));
    const r = 0.2 * H * age + 4 * k;
    const fade = Math.pow(1 - age / WA_RIPPLE_LIFE, 1.6) * amount;
    for (let q = 0; q < WA_RINGS.length; q++) {
      const ring = WA_RINGS[q];
      const rx = r * ring[0];
      if (rx < 2) continue;
      paint.globalAlpha = Math.min(1, ring[1] * fade);
      paint.lineWidth = ring[2] * k;
      paint.beginPath();
      paint.ellipse(cx, cy, rx, 0.24 * rx, 0, 0, 2 * Math.PI);
      paint.stroke();
    }
  }
  paint.globalAlpha = 1;
}

function waterDraw(S) {
  const F = S.fx4;
  if (!F || !F.waOn) return;
  const W = output.width;
  const H = output.height;
  const hz = Math.round(fxRange(F.waHorizon, 0.3, 0.9) * H);
  const wh = H - hz;
  if (!(W > 0) || wh < 10) return;
  const k = H / 720;
  const kb = fxRange(F.kick, 0, 1) * fxRange(F.waBeat, 0, 1);
  const t = fxRange(F.waT, -1e9, 1e9);
  const A = fxRange(F.waWaves, 0, 1);
  const tint = WA_TINTS[Math.floor(fxRange(F.waTint, 0, WA_TINTS.length - 1))];
  const copy = fxPictureCopy();
  paint.save();
  fxReset(paint);
  if ("filter" in paint) paint.filter = "none";

  for (let c = 0; c < 3; c++) waDeep[c] = 0.45 * tint[c];
  const body = paint.createLinearGradient(0, hz, 0, H);
  body.addColorStop(0, fxC(tint, 0.55));
  body.addColorStop(1, fxC(waDeep, 0.92));
  paint.fillStyle = body;
  paint.fillRect(0, hz, W, wh);

  waterMirror(copy, hz, wh, t, A, fxRange(F.waReflect, 0, 1), k, kb, W, H);

  paint.globalCompositeOperation = "lighter";
  const line = paint.createLinearGradient(0, hz - 3 * k, 0, hz + 5 * k);
  line.addColorStop(0, "rgba(200,220,255,0)");
  line.addColorStop(0.4, "rgba(200,225,255," + (0.22 + 0.2 * kb).toFixed(3) + ")");
  line.addColorStop(1, "rgba(200,225,255,0)");
  paint.fillStyle = line;
  paint.fillRect(0, hz - 3 * k, W, 8 * k);

  waterGlints(hz, wh, t, A, k, kb, W);
  const ripples = fxRange(F.waRipples, 0, 1);
  if (ripples > 0.01) waterRipples(F, ripples, hz, wh, k, W, H);
  paint.restore();
}

// The water reads the picture (its mirror) and adds onto it: it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.waOn);
});
