// Spectrum bars: a glowing 96-column bar graph of the 48-band spectrum along
// the bottom edge, with peak caps and two dancing contour lines (the bars'
// own and a slower trail). The strip is drawn once on its own canvas and
// put into the picture up to three times: two blurred glows and the strip.

// Palettes by `specPalette` (left, middle, right): neon, fire, aqua, aurora,
// sunset, mono.
var SPEC_PAL = [
  ["#ff2bd6", "#8a5cff", "#22d3ff"],
  ["#ff1e1e", "#ff7a18", "#ffe066"],
  ["#0a6cff", "#17c8ff", "#9bf6ff"],
  ["#19e68c", "#22d3ee", "#a855f7"],
  ["#7a2cff", "#ff3d81", "#ffb347"],
  ["#9aa7c7", "#e9f0ff", "#ffffff"]
];
var SPEC_COLUMNS = 96;

// The strip canvas, the contour heights of one line, and the two gradients,
// made again only when the palette or the sizes change.
var specCanvas = null;
var specLineY = new Float64Array(SPEC_COLUMNS + 1);
var specPaint = { W: -1, pal: -1, across: null, CH: -1, hh: -1, shade: null };

function specGradients(ctx, W, pal, CH, hh) {
  if (specPaint.W !== W || specPaint.pal !== pal) {
    const colours = SPEC_PAL[pal];
    const across = ctx.createLinearGradient(0, 0, W, 0);
    across.addColorStop(0, colours[0]);
    across.addColorStop(0.5, colours[1]);
    across.addColorStop(1, colours[2]);
    specPaint.W = W;
    specPaint.pal = pal;
    specPaint.across = across;
  }
  if (specPaint.CH !== CH || specPaint.hh !== hh) {
    const shade = ctx.createLinearGradient(0, CH - hh, 0, CH);
    shade.addColorStop(0, "rgba(0,0,0,0)");
    shade.addColorStop(0.55, "rgba(0,0,0,0.12)");
    shade.addColorStop(1, "rgba(0,0,0,0.6)");
    specPaint.CH = CH;
    specPaint.hh = hh;
    specPaint.shade = shade;
  }
}

// One contour line through the levels: 97 points, quadratic curves through
// the midpoints, stroked with the current style.
function specContour(ctx, levels, phase, W, CH, hh, lift, time) {
  for (let c = 0; c <= SPEC_COLUMNS; c++) {
    const f = c / SPEC_COLUMNS;
    const v = specVal(levels, f);
    const wobble = 0.025 * hh * Math.min(1, 2 * v) * Math.sin(0.011 * f * W + 2.6 * time + phase);
    specLineY[c] = CH - Math.min(1.05, v) * hh - wobble - lift;
  }
  const step = W / SPEC_COLUMNS;
  ctx.beginPath();
  ctx.moveTo(0, specLineY[0]);
  for (let c = 1; c < SPEC_COLUMNS; c++) {
    ctx.quadraticCurveTo(c * step, specLineY[c], (c + 0.5) * step, 0.5 * (specLineY[c] + specLineY[c + 1]));
  }
  ctx.lineTo(W, specLineY[SPEC_COLUMNS]);
  ctx.stroke();
}

function drawSpectrum(S) {
  const P = S.spec;
  if (!P || !P.on) return;
  const W = output.width;
  const H = output.height;
  const hh = Math.max(8, Math.round(H * limitNum(P.h, 0.08, 0.6)));
  const pad = Math.round(0.03 * H);
  const CH = hh + pad;
  const pal = Math.floor(limitNum(P.pal, 0, SPEC_PAL.length - 1));
  specCanvas = fxCanvas(specCanvas, W, CH);
  const ctx = fxContext(specCanvas, "source-over", true);
  specGradients(ctx, W, pal, CH, hh);

  const bw = W / SPEC_COLUMNS;
  ctx.beginPath();
  for (let c = 0; c < SPEC_COLUMNS; c++) {
    const height = Math.min(1, specVal(P.bars, (c + 0.5) / SPEC_COLUMNS)) * hh;
    if (height > 0.5) ctx.rect(c * bw + 0.14 * bw, CH - height, 0.72 * bw, height);
  }
  ctx.fillStyle = specPaint.across;
  ctx.fill();
  ctx.globalCompositeOperation = "source-atop";
  ctx.fillStyle = specPaint.shade;
  ctx.fillRect(0, 0, W, CH);
  ctx.globalCompositeOperation = "source-over";

  const capHeight = Math.max(2, 0.003 * H);
  const capGap = Math.max(2, 0.004 * H);
  ctx.beginPath();
  for (let c = 0; c < SPEC_COLUMNS; c++) {
    const p = specVal(P.peaks, (c + 0.5) / SPEC_COLUMNS);
    if (p > 0.02) ctx.rect(c * bw + 0.14 * bw, CH - Math.min(1, p) * hh - capGap, 0.72 * bw, capHeight);
  }
  ctx.fillStyle = "rgba(255,255,255,0.85)";
  ctx.fill();

  if (P.line) {
    const time = limitNum(P.time, -1e9, 1e9);
    const lift = Math.max(2, 0.006 * H);
    ctx.lineJoin = "round";
    ctx.lineCap = "round";
    ctx.strokeStyle = specPaint.across;
    ctx.globalAlpha = 0.55;
    ctx.lineWidth = Math.max(1.5, W / 1100);
    specContour(ctx, P.lag, 1.7, W, CH, hh, lift, time);
    ctx.globalAlpha = 0.95;
    ctx.lineWidth = Math.max(2, W / 800);
    specContour(ctx, P.bars, 0, W, CH, hh, lift, time);
    ctx.globalAlpha = 1;
  }

  const y = H - CH;
  paint.setTransform(1, 0, 0, 1, 0, 0);
  const glow = limitNum(P.glow, 0, 1);
  if (glow > 0.01) {
    const half = halfCopy(specCanvas, 0, 0, W, CH);
    paint.globalCompositeOperation = "lighter";
    paint.globalAlpha = Math.min(1, 0.95 * glow + 0.1);
    filterDraw(paint, blurText(Math.max(2, Math.round(0.014 * W * glow))), half, 0, y, W, CH);
    paint.globalAlpha = 0.6 * glow;
    filterDraw(paint, blurText(Math.max(1, Math.round(0.004 * W * glow))), half, 0, y, W, CH);
  }
  paint.globalCompositeOperation = "source-over";
  paint.globalAlpha = 0.94;
  paint.drawImage(specCanvas, 0, y);
  paint.globalAlpha = 1;
}

// The bars and their glow add onto the picture: it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.spec && S.spec.on);
});
