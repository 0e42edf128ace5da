// 2D fire: embers rising from the bottom edge and a shower of sparks on
// every kick, in the flame colours that the flame wall also uses. Embers
// follow the fire clock `fiT`; each of the four most recent kicks throws one
// burst whose sparks fly on a parabola from the kick's time, so a new kick
// only adds a burst and a rendered frame repeats the live one.

var FI_SPARK_LIFE = 2.4;
// The three flame colours of the frame as 0 to 255 channels, and their
// "rgb(...)" texts for the spark strokes.
var fiHot = [0, 0, 0];
var fiMiddle = [0, 0, 0];
var fiDark = [0, 0, 0];
var fiStrokes = ["", "", ""];

function fireColours(F) {
  const C = fireCols(F);
  for (let c = 0; c < 3; c++) {
    fiHot[c] = Math.min(255, 255 * C[2][c]);
    fiMiddle[c] = Math.min(255, 255 * C[1][c]);
    fiDark[c] = Math.min(255, 255 * (1.6 * C[0][c] + 0.15));
  }
  fiStrokes[0] = fxC(fiHot, 1);
  fiStrokes[1] = fxC(fiMiddle, 1);
  fiStrokes[2] = fxC(fiDark, 1);
}

function fireEmbers(ctx, n, t, k, kb, wind, W, H) {
  const hot = fxTint("spark", fiHot[0], fiHot[1], fiHot[2]);
  const middle = fxTint("spark", fiMiddle[0], fiMiddle[1], fiMiddle[2]);
  const dark = fxTint("spark", fiDark[0], fiDark[1], fiDark[2]);
  for (let i = 0; i < n; i++) {
    const h1 = hash1(3.9 * i + 51);
    const h2 = hash1(6.1 * i + 52);
    const h3 = hash1(8.3 * i + 53);
    const life = 3.5 + 4 * h3;
    const u = fxMod(t / life * (0.7 + 0.6 * h1) + h2, 1);
    const x = (1.1 * h1 - 0.05) * W + 0.02 * W * (0.5 + h3) * Math.sin(9 * u + i) + wind * u * 0.18 * W * (0.5 + h1);
    const y = H * (1.04 - u * (0.45 + 0.6 * h3));
    const a = Math.pow(Math.sin(Math.PI * u), 0.7) * (0.55 + 0.45 * Math.sin(t * (9 + 8 * h1) + 3 * i)) * (1 + 0.8 * kb);
    if (!(a > 0)) continue;
    const r = (1.6 + 3.2 * h3) * k * (1 - 0.45 * u);
    const sprite = u < 0.25 ? hot : u < 0.6 ? middle : dark;
    ctx.globalAlpha = Math.min(1, 0.5 * a);
    fxDot(ctx, sprite, x, y, 3.2 * r);
    ctx.globalAlpha = Math.min(1, a);
    fxDot(ctx, sprite, x, y, r);
  }
}

// One burst: the sparks of kick number nn, `age` seconds after the kick.
// Returns how many sparks it drew.
function fireBurst(ctx, hot, nn, age, count, k, wind, W, H) {
  let drawn = 0;
  const ox = W * (0.12 + 0.76 * hash1(2.1 * nn + 61));
  const oy = 0.97 * H;
  const gravity = 1.35 * H;
  const before = Math.max(0, age - 0.045);
  for (let i = 0; i < count; i++) {
    const s = 97 * nn + i;
    const lt = 1.1 + 1.3 * hash1(3.7 * s + 3);
    if (age > lt) continue;
    const an = 1.7 * (hash1(1.3 * s + 1) - 0.5);
    const sv = H * (0.55 + 1.05 * hash1(2.1 * s + 2));
    const vx = 0.9 * sv * Math.sin(an) + 0.15 * wind * H;
    const vy = -sv * Math.cos(an);
    const x = ox + vx * age;
    const y = oy + vy * age + 0.5 * gravity * age * age;
    const fade = Math.pow(1 - age / lt, 1.4);
    ctx.globalAlpha = fade;
    ctx.strokeStyle = age < 0.35 * lt ? fiStrokes[0] : age < 0.7 * lt ? fiStrokes[1] : fiStrokes[2];
    ctx.lineWidth = (1 + 1.6 * hash1(5.3 * s + 4)) * k * (1 - 0.5 * age / lt);
    ctx.beginPath();
    ctx.moveTo(ox + vx * before, oy + vy * before + 0.5 * gravity * before * before);
    ctx.lineTo(x, y);
    ctx.stroke();
    ctx.globalAlpha = 0.9 * fade;
    fxDot(ctx, hot, x, y, 2 * (2.2 + 2 * hash1(6.1 * s + 5)) * k);
    drawn++;
  }
  return drawn;
}

function fireSparks(ctx, F, count, k, wind, W, H) {
  const hot = fxTint("spark", fiHot[0], fiHot[1], fiHot[2]);
  const kn = Math.floor(fxRange(F.kn, 0, 1e12));
  ctx.lineCap = "round";
  let drawn = 0;
  for (let j = 0; j < 4; j++) {
    const age = F.now - (j === 0 ? F.k0 : j === 1 ? F.k1 : j === 2 ? F.k2 : F.k3);
    if (age >= 0 && age <= FI_SPARK_LIFE) drawn += fireBurst(ctx, hot, kn - j, age, count, k, wind, W, H);
  }
  return drawn;
}

function fireDraw2D(S) {
  const F = S.fx4;
  if (!F || !F.fiOn) return;
  const W = output.width;
  const H = output.height;
  if (!(W > 0 && H > 0)) return;
  const k = H / 720;
  const kb = fxRange(F.kick, 0, 1) * fxRange(F.fiBeat, 0, 1);
  const wind = fxRange(F.fiWind, -1, 1);
  const embers = fxRange(F.fiEmbers, 0, 1);
  const sparks = fxRange(F.fiSparks, 0, 1);
  if (!(embers > 0.01 || sparks > 0.01)) return;
  fireColours(F);
  if (embers > 0.01) {
    const layer = fxLayer(W, H);
    const ctx = layer.getContext("2d");
    ctx.globalCompositeOperation = "lighter";
    fireEmbers(ctx, Math.round(140 * embers), fxRange(F.fiT, -1e9, 1e9), k, kb, wind, W, H);
    fxPut(layer, null, "lighter", 1, 0);
  }
  if (sparks > 0.01) {
    const layer = fxLayer(W, H);
    const ctx = layer.getContext("2d");
    ctx.globalCompositeOperation = "lighter";
    // A layer cleared and left empty is not put: besides saving the draw,
    // Chromium may then draw the layer's earlier content.
    if (fireSparks(ctx, F, Math.round(46 * sparks), k, wind, W, H) > 0) fxPut(layer, null, "lighter", 1, 0);
  }
}

// The embers add light onto the picture: it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.fiOn);
});
