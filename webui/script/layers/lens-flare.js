// Lens effects: a flare from a light source (glow, core, rays and a rainbow
// ring) with ghost reflections along the line through the picture centre,
// an anamorphic streak and soft bokeh circles. The source drifts, stays at
// a fixed place or jumps to a new place on every kick; everything follows
// the lens clock `lnT` and the kick times, so a rendered frame repeats the
// live one.

// warm, cool, white, magenta, custom (the last entry stands for the hue).
var LN_COLOURS = [[255, 176, 96], [120, 170, 255], [255, 255, 255], [255, 90, 210], null];
var LN_WHITE = [255, 255, 255];
// Ghosts: position factor on the line from the source through the centre,
// radius factor, type (0 soft disc, 1 hexagon, 2 bright ring), alpha.
var LN_GHOSTS = [
  [0.5, 0.045, 0, 0.55], [0.85, 0.085, 2, 0.3], [1.2, 0.05, 1, 0.5],
  [1.6, 0.15, 2, 0.16], [-0.35, 0.065, 1, 0.35], [2.1, 0.03, 0, 0.45]
];
var LN_TAU = 2 * Math.PI;
// Colours worked out per frame, kept so a frame allocates no arrays.
var lnCore = [0, 0, 0];
var lnMixed = [0, 0, 0];
var lnStreakTint = [0, 0, 0];
// The light source of the frame as fractions of the picture.
var lnSource = [0, 0];

// Where the light source is, as fractions of width and height, into
// lnSource: drifting (0), fixed (1), or jumping to pt(kn) on each kick,
// gliding there from pt(kn - 1) within half a second (2).
function lensSource(F, t) {
  const mode = Math.floor(fxRange(F.lnMode, 0, 2));
  if (mode === 1) {
    lnSource[0] = fxRange(F.lnX, 0, 1);
    lnSource[1] = fxRange(F.lnY, 0, 1);
  } else if (mode === 2) {
    const n = Math.floor(fxRange(F.kn, 0, 1e12));
    let e = fxRange((F.now - F.k0) / 0.5, 0, 1);
    e = e * e * (3 - 2 * e);
    const x0 = 0.1 + 0.8 * hash1(3.7 * (n - 1) + 1);
    const y0 = 0.12 + 0.5 * hash1(5.1 * (n - 1) + 2);
    lnSource[0] = x0 + (0.1 + 0.8 * hash1(3.7 * n + 1) - x0) * e;
    lnSource[1] = y0 + (0.12 + 0.5 * hash1(5.1 * n + 2) - y0) * e;
  } else {
    lnSource[0] = 0.5 + 0.38 * Math.sin(0.21 * t + 0.6);
    lnSource[1] = 0.3 + 0.18 * Math.sin(0.33 * t + 2.1);
  }
  return lnSource;
}

function lensBokeh(n, t, kb, col, W, H) {
  const layer = fxLayer(W, H);
  const ctx = layer.getContext("2d");
  ctx.globalCompositeOperation = "lighter";
  lnMixed[0] = 0.6 * col[2] + 80;
  lnMixed[1] = 0.7 * col[1] + 60;
  lnMixed[2] = 0.6 * col[0] + 100;
  const white = fxTint("bokeh", 255, 255, 255);
  const tinted = fxTint("bokeh", col[0], col[1], col[2]);
  const mixed = fxTint("bokeh", lnMixed[0], lnMixed[1], lnMixed[2]);
  for (let i = 0; i < n; i++) {
    const h1 = hash1(2.9 * i + 41);
    const h2 = hash1(4.3 * i + 42);
    const h3 = hash1(6.7 * i + 43);
    const x = (1.1 * h1 - 0.05 + 0.03 * Math.sin(t * (0.05 + 0.08 * h3) + i)) * W;
    const y = (1.1 * h2 - 0.05 + 0.03 * Math.cos(t * (0.04 + 0.06 * h1) + 2 * i)) * H;
    const r = (0.025 + 0.07 * h3 * h3 + 0.015 * h2) * H;
    ctx.globalAlpha = Math.min(1, (0.1 + 0.22 * h2) * (1 + 1.2 * kb));
    fxDot(ctx, i % 3 === 0 ? white : i % 3 === 1 ? tinted : mixed, x, y, r);
  }
  fxPut(layer, null, "screen", 1, Math.max(1, Math.round(0.002 * H)));
}

// A disc of radius `outer` around (x, y) filled with the gradient g.
function lensDisc(ctx, g, x, y, outer) {
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(x, y, outer, 0, LN_TAU);
  ctx.fill();
}

function lensFlare(ctx, px, py, A, I, kb, Z, t, k, col) {
  const glow = ctx.createRadialGradient(px, py, 0, px, py, 0.5 * Z);
  glow.addColorStop(0, fxC(col, 0.28 * A * I));
  glow.addColorStop(0.35, fxC(col, 0.1 * A * I));
  glow.addColorStop(1, fxC(col, 0));
  ctx.fillStyle = glow;
  ctx.fillRect(px - 0.5 * Z, py - 0.5 * Z, Z, Z);

  for (let c = 0; c < 3; c++) lnCore[c] = 0.5 * col[c] + 127;
  const core = ctx.createRadialGradient(px, py, 0, px, py, 0.1 * Z);
  core.addColorStop(0, fxC(LN_WHITE, Math.min(1, I * A)));
  core.addColorStop(0.35, fxC(lnCore, 0.55 * A * I));
  core.addColorStop(1, fxC(lnCore, 0));
  ctx.fillStyle = core;
  ctx.fillRect(px - 0.1 * Z, py - 0.1 * Z, 0.2 * Z, 0.2 * Z);

  ctx.lineWidth = Math.max(1, 1.4 * k);
  ctx.lineCap = "round";
  for (let j = 0; j < 6; j++) {
    const angle = j * LN_TAU / 6 + 0.04 * t + 0.3;
    const length = (j % 2 === 0 ? 0.34 : 0.22) * Z * (0.8 + 0.5 * kb);
    const ex = px + length * Math.cos(angle);
    const ey = py + length * Math.sin(angle);
    const ray = ctx.createLinearGradient(px, py, ex, ey);
    ray.addColorStop(0, fxC(LN_WHITE, 0.5 * A * I));
    ray.addColorStop(1, fxC(col, 0));
    ctx.strokeStyle = ray;
    ctx.beginPath();
    ctx.moveTo(px, py);
    ctx.lineTo(ex, ey);
    ctx.stroke();
  }

  const rr = 0.26 * Z;
  const ring = ctx.createRadialGradient(px, py, 0.8 * rr, px, py, 1.08 * rr);
  ring.addColorStop(0, "rgba(255,80,60,0)");
  ring.addColorStop(0.3, "rgba(255,90,60," + (0.07 * A * I).toFixed(3) + ")");
  ring.addColorStop(0.5, "rgba(110,255,120," + (0.06 * A * I).toFixed(3) + ")");
  ring.addColorStop(0.72, "rgba(90,120,255," + (0.07 * A * I).toFixed(3) + ")");
  ring.addColorStop(1, "rgba(90,120,255,0)");
  lensDisc(ctx, ring, px, py, 1.08 * rr);
}

function lensGhosts(ctx, px, py, A, I, Z, k, col, W, H) {
  const vx = 0.5 * W - px;
  const vy = 0.5 * H - py;
  const ang = Math.atan2(vy, vx);
  const dist = Math.hypot(vx, vy) / (0.5 * Math.hypot(W, H));
  lnMixed[0] = 0.5 * col[2] + 110;
  lnMixed[1] = 0.7 * col[1] + 60;
  lnMixed[2] = 0.5 * col[0] + 120;
  for (let j = 0; j < LN_GHOSTS.length; j++) {
    const ghost = LN_GHOSTS[j];
    const x = px + ghost[0] * vx;
    const y = py + ghost[0] * vy;
    const radius = ghost[1] * Z;
    const type = ghost[2];
    const a = ghost[3] * A * I * (0.35 + 0.65 * Math.min(1, 1.3 * dist));
    const colour = j % 2 === 0 ? col : lnMixed;
    if (type === 1) {
      ctx.beginPath();
      for (let q = 0; q < 6; q++) {
        const corner = ang + q * LN_TAU / 6;
        if (q === 0) ctx.moveTo(x + radius * Math.cos(corner), y + radius * Math.sin(corner));
        else ctx.lineTo(x + radius * Math.cos(corner), y + radius * Math.sin(corner));
      }
      ctx.closePath();
      ctx.fillStyle = fxC(colour, 0.35 * a);
      ctx.fill();
      ctx.lineWidth = Math.max(1, 1.3 * k);
      ctx.strokeStyle = fxC(colour, 0.7 * a);
      ctx.stroke();
    } else {
      const g = ctx.createRadialGradient(x, y, 0.05 * radius, x, y, radius);
      g.addColorStop(0, fxC(colour, a * (type === 0 ? 0.25 : 0.05)));
      g.addColorStop(0.7, fxC(colour, 0.3 * a));
      g.addColorStop(0.92, fxC(colour, (type === 0 ? 0.7 : 0.9) * a));
      g.addColorStop(1, fxC(colour, 0));
      lensDisc(ctx, g, x, y, radius);
    }
  }
}

// Two horizontal ellipses (radial gradients squeezed vertically): a wide
// tinted one and a thin white one.
function lensStreak(ctx, px, py, R, I, col) {
  for (let c = 0; c < 3; c++) lnMixed[c] = 0.45 * col[c] + 65;
  lnStreakTint[0] = 0.7 * lnMixed[0] + 30;
  lnStreakTint[1] = 0.8 * lnMixed[1] + 40;
  lnStreakTint[2] = 255;
  for (let pass = 0; pass < 2; pass++) {
    const squeeze = pass === 0 ? 0.022 : 0.006;
    const alpha = pass === 0 ? 0.5 : 0.9;
    const colour = pass === 0 ? lnStreakTint : LN_WHITE;
    ctx.setTransform(1, 0, 0, squeeze, px, py);
    const g = ctx.createRadialGradient(0, 0, 0, 0, 0, R);
    g.addColorStop(0, fxC(colour, Math.min(1, 1.1 * alpha * I)));
    g.addColorStop(0.12, fxC(colour, 0.55 * alpha * I));
    g.addColorStop(0.5, fxC(colour, 0.12 * alpha * I));
    g.addColorStop(1, fxC(colour, 0));
    ctx.fillStyle = g;
    ctx.fillRect(-R, -R, 2 * R, 2 * R);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}

function lensDraw(S) {
  const F = S.fx4;
  if (!F || !F.lnOn) return;
  const W = output.width;
  const H = output.height;
  if (!(W > 0 && H > 0)) return;
  const k = H / 720;
  const kb = fxRange(F.kick, 0, 1) * fxRange(F.lnBeat, 0, 1);
  const t = fxRange(F.lnT, -1e9, 1e9);
  const I = 0.62 + 0.12 * Math.sin(1.3 * t) + 0.9 * kb;
  const A = fxRange(F.lnFlare, 0, 1);
  const size = fxRange(F.lnSize, 0.3, 2);
  const Z = H * size;
  const streak = fxRange(F.lnStreak, 0, 1);
  const bokeh = fxRange(F.lnBokeh, 0, 1);
  const col = fxRGB(F.lnColor, F.lnHue, LN_COLOURS);
  const source = lensSource(F, t);
  const px = source[0] * W;
  const py = source[1] * H;
  // Below 1/36 no circle is left; an empty layer is not put.
  const circles = Math.round(18 * bokeh);
  if (bokeh > 0.01 && circles > 0) lensBokeh(circles, t, kb, col, W, H);
  if (!(A > 0.01 || streak > 0.01)) return;
  paint.save();
  fxReset(paint, "lighter");
  if ("filter" in paint) paint.filter = "none";
  if (A > 0.01) {
    lensFlare(paint, px, py, A, I, kb, Z, t, k, col);
    lensGhosts(paint, px, py, A, I, Z, k, col, W, H);
  }
  if (streak > 0.01) lensStreak(paint, px, py, 0.62 * W * streak * size, I, col);
  paint.restore();
}

// The lens effects add light onto the picture: it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.lnOn);
});
