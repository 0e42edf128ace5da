// Atmosphere: drifting fog, light shafts from above, floating dust,
// fireflies, rain and snow over the picture. Every particle's place comes
// from the layer clock `atT`, the kick envelope and hash1 of its index, so
// nothing is kept between frames and a rendered frame repeats the live one.
// Each part is drawn on the shared effect layer and put into the picture
// with one draw.

// white, warm, cool, green, custom (the last entry stands for the hue).
var AT_COLOURS = [[255, 255, 255], [255, 224, 172], [176, 210, 255], [186, 255, 186], null];
var AT_FIREFLY = [225, 255, 120];
var AT_RAIN_WHITE = [200, 220, 255];
var AT_SNOW = [245, 248, 255];
var AT_CUSTOM = 4;

// The fog tile as a repeating pattern of the shared layer's context, made
// with the layer.
var atFogPattern = null;
var atFogContext = null;

function atFog(layer, t, k, col, W, H) {
  const ctx = layer.getContext("2d");
  if (atFogContext !== ctx) {
    atFogPattern = ctx.createPattern(fxFogTile(), "repeat");
    atFogContext = ctx;
  }
  ctx.fillStyle = atFogPattern;
  for (let l = 0; l < 3; l++) {
    const s = H * (1.5 + 0.8 * l);
    const ox = fxMod(0.7 * t * k * (9 + 6 * l) * (l === 1 ? -1 : 1), s);
    const oy = fxMod(0.12 * s * Math.sin(0.05 * t + 2.1 * l) + 0.37 * l * s, s);
    const scale = s / 256;
    ctx.globalAlpha = 0.62 - 0.12 * l;
    ctx.setTransform(scale, 0, 0, scale, -ox, -oy);
    ctx.fillRect(0, 0, (W + ox) / scale + 1, (H + oy) / scale + 1);
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "source-in";
  ctx.fillStyle = fxC(col, 0.92);
  ctx.fillRect(0, 0, W, H);
  const mask = ctx.createLinearGradient(0, 0, 0, H);
  mask.addColorStop(0, "rgba(0,0,0,0.3)");
  mask.addColorStop(0.55, "rgba(0,0,0,0.7)");
  mask.addColorStop(1, "rgba(0,0,0,1)");
  ctx.globalCompositeOperation = "destination-in";
  ctx.fillStyle = mask;
  ctx.fillRect(0, 0, W, H);
}

function atShafts(layer, t, kb, col, W, H) {
  const ctx = layer.getContext("2d");
  ctx.globalCompositeOperation = "lighter";
  const sx = W * (0.78 + 0.06 * Math.sin(0.09 * t));
  const sy = -0.15 * H;
  const length = 2.4 * H;
  for (let i = 0; i < 10; i++) {
    const th = 0.1 + 0.78 * i / 9 + 0.035 * Math.sin(0.13 * t + 1.9 * i);
    const hw = 0.014 + 0.032 * hash1(i + 3.3);
    const a = Math.min(1, (0.2 + 0.5 * hash1(i + 9.1)) * (0.55 + 0.45 * Math.sin(t * (0.4 + 0.5 * hash1(i)) + 2.3 * i)) * (1 + 0.9 * kb));
    if (!(a > 0)) continue;
    const g = ctx.createLinearGradient(sx, sy, sx - length * Math.sin(th), sy + length * Math.cos(th));
    g.addColorStop(0, fxC(col, a));
    g.addColorStop(0.55, fxC(col, 0.35 * a));
    g.addColorStop(1, fxC(col, 0));
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.moveTo(sx, sy);
    ctx.lineTo(sx - length * Math.sin(th - hw), sy + length * Math.cos(th - hw));
    ctx.lineTo(sx - length * Math.sin(th + hw), sy + length * Math.cos(th + hw));
    ctx.closePath();
    ctx.fill();
  }
}

function atDustMotes(layer, n, t, k, kb, wind, W, H) {
  const ctx = layer.getContext("2d");
  ctx.globalCompositeOperation = "lighter";
  const soft = fxSprites().soft;
  for (let i = 0; i < n; i++) {
    const h1 = hash1(3.1 * i + 1);
    const h2 = hash1(5.7 * i + 2);
    const d = hash1(7.3 * i + 3);
    const x = fxMod(h1 * W + 0.025 * W * d * Math.sin(t * (0.15 + 0.3 * h2) + i) + t * k * (6 + 22 * d) * (0.4 + wind), W);
    const y = fxMod(h2 * H + 0.03 * H * Math.sin(0.11 * t + 1.7 * i) - t * k * (2 + 9 * d), H);
    const r = (1.2 + 8 * d * d) * k * (0.7 + 0.6 * h2);
    ctx.globalAlpha = Math.min(1, (0.14 + 0.5 * d) * (0.55 + 0.45 * Math.sin(t * (0.6 + h1) + 4 * i)) * (1 + 1.3 * kb));
    fxDot(ctx, soft, x, y, r);
  }
}

// Returns how many fireflies are lit.
function atFireflies(layer, n, t, k, kb, W, H) {
  let lit = 0;
  const ctx = layer.getContext("2d");
  ctx.globalCompositeOperation = "lighter";
  const soft = fxSprites().soft;
  for (let i = 0; i < n; i++) {
    const h1 = hash1(2.3 * i + 11);
    const h2 = hash1(4.9 * i + 12);
    const h3 = hash1(6.1 * i + 13);
    const x = (0.9 * h1 + 0.05) * W + 0.07 * W * Math.sin(t * (0.13 + 0.2 * h2) + i) + 0.02 * W * Math.sin(0.41 * t * (0.5 + h3) + 3 * i);
    const y = (0.35 + 0.55 * h2) * H + 0.06 * H * Math.cos(t * (0.11 + 0.2 * h3) + 2 * i);
    const blink = Math.max(0, Math.sin(t * (0.5 + 0.8 * h3) + 5.1 * i));
    const bl = blink * blink * (1 + 0.6 * kb);
    if (!(bl > 0)) continue;
    const r = (7 + 9 * h1) * k;
    ctx.globalAlpha = Math.min(1, 0.75 * bl);
    fxDot(ctx, soft, x, y, 2 * r);
    ctx.globalAlpha = Math.min(1, bl);
    fxDot(ctx, soft, x, y, 0.45 * r);
    lit++;
  }
  return lit;
}

// Three depth bands, each one stroked path: far streaks short, thin and
// slow, near ones long, wide and fast.
function atRainStreaks(layer, n, t, k, wind, W, H) {
  const ctx = layer.getContext("2d");
  ctx.globalCompositeOperation = "lighter";
  ctx.lineCap = "round";
  const sl = 0.4 * wind;
  for (let l = 0; l < 3; l++) {
    const length = (16 + 16 * l) * k;
    const speed = 0.85 + 0.55 * l;
    ctx.beginPath();
    for (let i = l; i < n; i += 3) {
      const h1 = hash1(3.7 * i + 21);
      const h2 = hash1(6.3 * i + 22);
      const y = fxMod(h2 + t * speed * (0.9 + 0.2 * hash1(i)), 1) * (H + length) - length;
      const x0 = h1 * (W + 0.6 * H) - 0.3 * H + sl * y;
      ctx.moveTo(x0, y);
      ctx.lineTo(x0 + sl * length, y + length);
    }
    ctx.lineWidth = (0.7 + 0.55 * l) * k;
    ctx.strokeStyle = l === 0 ? "rgba(255,255,255,0.140)" : l === 1 ? "rgba(255,255,255,0.240)" : "rgba(255,255,255,0.340)";
    ctx.stroke();
  }
}

function atSnowFlakes(layer, n, t, k, kb, wind, W, H) {
  const ctx = layer.getContext("2d");
  ctx.globalCompositeOperation = "lighter";
  const sprites = fxSprites();
  for (let i = 0; i < n; i++) {
    const h1 = hash1(3.3 * i + 31);
    const h2 = hash1(5.9 * i + 32);
    const d = hash1(7.1 * i + 33);
    const r = (1.1 + 5.5 * d * d) * k;
    const y = fxMod(h2 + t * (0.05 + 0.1 * d), 1) * (H + 4 * r) - 2 * r;
    const x = fxMod(h1 * W + 0.02 * W * (0.3 + d) * Math.sin(t * (0.25 + 0.3 * d) + 2 * i) + 0.012 * W * (0.3 + d) * wind * t, W);
    const a = (0.35 + 0.5 * d) * (1 + 0.4 * kb);
    if (d > 0.8) {
      ctx.globalAlpha = Math.min(1, 0.55 * a);
      fxDot(ctx, sprites.soft, x, y, 2 * r);
    } else {
      ctx.globalAlpha = Math.min(1, a);
      fxDot(ctx, sprites.disc, x, y, r);
    }
  }
}

function atmoDraw(S) {
  const F = S.fx4;
  if (!F || !F.atOn) return;
  const W = output.width;
  const H = output.height;
  if (!(W > 0 && H > 0)) return;
  const k = H / 720;
  const kb = fxRange(F.kick, 0, 1) * fxRange(F.atBeat, 0, 1);
  const t = fxRange(F.atT, -1e9, 1e9);
  const wind = fxRange(F.atWind, -1, 1);
  const colour = Math.floor(fxRange(F.atColor, 0, AT_CUSTOM));
  const col = fxRGB(colour, F.atHue, AT_COLOURS);
  const fog = fxRange(F.atFog, 0, 1);
  const shafts = fxRange(F.atShafts, 0, 1);
  const dust = fxRange(F.atDust, 0, 1);
  const fly = fxRange(F.atFly, 0, 1);
  const rain = fxRange(F.atRain, 0, 1);
  const snow = fxRange(F.atSnow, 0, 1);
  if (fog > 0.01) {
    const layer = fxLayer(W, H);
    atFog(layer, t, k, col, W, H);
    fxPut(layer, null, "screen", fog * (0.8 + 0.5 * kb), 0);
  }
  if (shafts > 0.01) {
    const layer = fxLayer(W, H);
    atShafts(layer, t, kb, col, W, H);
    fxPut(layer, null, "lighter", 0.55 * shafts, Math.round(0.012 * H));
  }
  if (dust > 0.01) {
    const layer = fxLayer(W, H);
    atDustMotes(layer, Math.round(90 * dust), t, k, kb, wind, W, H);
    fxPut(layer, col, "lighter", 0.9, 0);
  }
  if (fly > 0.01) {
    const layer = fxLayer(W, H);
    // An empty layer is not put (see the sparks of the 2D fire).
    if (atFireflies(layer, Math.round(28 * fly), t, k, kb, W, H) > 0) fxPut(layer, colour >= AT_CUSTOM ? col : AT_FIREFLY, "lighter", 1, 0);
  }
  if (rain > 0.01) {
    const layer = fxLayer(W, H);
    atRainStreaks(layer, Math.round(320 * rain), t, k, wind, W, H);
    fxPut(layer, colour === 0 ? AT_RAIN_WHITE : col, "lighter", 0.9 + 0.2 * kb, 0);
  }
  if (snow > 0.01) {
    const layer = fxLayer(W, H);
    atSnowFlakes(layer, Math.round(240 * snow), t, k, kb, wind, W, H);
    fxPut(layer, AT_SNOW, "lighter", 1, 0);
  }
}

// The atmosphere blends onto the picture (screen, lighter): it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.atOn);
});
