// The model's laser fans and the emitter marks, drawn on the shared 2D
// effect layer and put into the picture: up to three lasers, each from the
// mouth (while the jaw is open), the eyes or a moving part, firing on the
// kick with rays that change on every kick.

var S3_LASER_KEYS = [
  { src: "s3L1Src", n: "s3L1N", aim: "s3L1Aim", amount: "s3Laser" },
  { src: "s3L2Src", n: "s3L2N", aim: "s3L2Aim", amount: "s3L2Amt" },
  { src: "s3L3Src", n: "s3L3N", aim: "s3L3Aim", amount: "s3L3Amt" }
];
// Laser colours: follow (worked out per frame), white, red, green.
var S3_LASER_COLOURS = [null, [255, 255, 255], [255, 50, 40], [70, 255, 130]];
var S3_WHITE = [255, 255, 255];
var S3_MARK_LABELS = ["mouth", "eye L", "eye R", "part 1", "part 2", "part 3", "part 4"];
var s3LaserState = { follow: [0, 0, 0], fonts: new Map() };

// One fan of `count` rays from `point` ([x, y] in pixels) into `layer`:
// additive strokes fading from white to the colour, and a glow at the
// emitter. `aim` 1 spreads the rays outward from `centre`, 0 all around.
function s3Fan(layer, point, count, intensity, aim, centre, colour, length, H, k, seed) {
  const ctx = layer.getContext("2d");
  ctx.save();
  ctx.globalCompositeOperation = "lighter";
  ctx.lineCap = "round";
  const x = point[0];
  const y = point[1];
  const outward = Math.atan2(y - centre[1], x - centre[0]);
  for (let i = 0; i < count; i++) {
    const j = hash1(3.7 * i + 1.3 * seed) - 0.5;
    const angle = aim === 1
      ? outward + 2.2 * (i / Math.max(1, count - 1) - 0.5) + 0.25 * j
      : 2 * Math.PI * i / count + 0.6 * j;
    const len = H * (0.45 + 0.7 * hash1(5.1 * i + 0.7 * seed)) * length;
    const ex = x + Math.cos(angle) * len;
    const ey = y + Math.sin(angle) * len;
    const gradient = ctx.createLinearGradient(x, y, ex, ey);
    gradient.addColorStop(0, fxC(S3_WHITE, intensity));
    gradient.addColorStop(0.25, fxC(colour, 0.8 * intensity));
    gradient.addColorStop(1, fxC(colour, 0));
    ctx.strokeStyle = gradient;
    ctx.lineWidth = (1.5 + 2.5 * hash1(2.2 * i + 4)) * k;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(ex, ey);
    ctx.stroke();
  }
  const radius = 0.09 * H;
  const glow = ctx.createRadialGradient(x, y, 0, x, y, radius);
  glow.addColorStop(0, fxC(S3_WHITE, intensity));
  glow.addColorStop(0.3, fxC(colour, 0.5 * intensity));
  glow.addColorStop(1, fxC(colour, 0));
  ctx.fillStyle = glow;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, 2 * Math.PI);
  ctx.fill();
  ctx.restore();
}

var s3FanPoint = [0, 0];
var s3FanCentre = [0, 0];

// Fires one emitter of a laser when it is projected and strong enough;
// returns whether it drew.
function s3FireEmitter(layer, emitter, intensity, number, laser, F, colour, H, k) {
  if (!emitter.ok || intensity < 0.2) return false;
  const keys = S3_LASER_KEYS[laser - 1];
  const centre = s3Emit.centre.ok ? s3Emit.centre : emitter;
  s3FanPoint[0] = emitter.x;
  s3FanPoint[1] = emitter.y;
  s3FanCentre[0] = centre.x;
  s3FanCentre[1] = centre.y;
  s3Fan(layer, s3FanPoint, Math.round(F[keys.n]), F[keys.amount] * intensity, F[keys.aim], s3FanCentre, colour, F.s3LsLen, H, k,
    Math.floor(F.kn) + 5 * number + 11 * laser);
  return true;
}

function s3ModelLasers(F, W, H) {
  const E = s3Emit;
  const k = H / 720;
  let colour = S3_LASER_COLOURS[F.s3LsColor];
  if (!colour) {
    colour = s3hsv(s3Frame.bgHue + 0.5, 0.5, 1, s3LaserState.follow);
    for (let c = 0; c < 3; c++) colour[c] *= 255;
  }
  const act = Math.min(1, 1.15 * F.kick);
  let layer = null;
  let drawn = false;
  for (let laser = 1; laser <= 3; laser++) {
    const keys = S3_LASER_KEYS[laser - 1];
    const source = F[keys.src];
    if (!(source > 0) || !(F[keys.amount] >= 0.01)) continue;
    if (!layer) layer = fxLayer(W, H);
    if (source === 1) {
      if (E.open > 0.2) drawn = s3FireEmitter(layer, E.mouth, Math.min(1, 1.3 * E.open), 0, laser, F, colour, H, k) || drawn;
    } else if (source === 2) {
      drawn = s3FireEmitter(layer, E.eyeL, act, 0, laser, F, colour, H, k) || drawn;
      drawn = s3FireEmitter(layer, E.eyeR, act, 1, laser, F, colour, H, k) || drawn;
    } else if (source === 3) {
      drawn = s3FireEmitter(layer, E.eyeL, act, 0, laser, F, colour, H, k) || drawn;
    } else if (source === 4) {
      drawn = s3FireEmitter(layer, E.eyeR, act, 0, laser, F, colour, H, k) || drawn;
    } else if (source <= 8) {
      drawn = s3FireEmitter(layer, E.parts[source - 5], act, 0, laser, F, colour, H, k) || drawn;
    }
  }
  if (!drawn) return;
  fxPut(layer, null, "lighter", 1, Math.max(2, Math.round(0.006 * H)));
  fxPut(layer, null, "lighter", 1, 0);
}

function s3MarkFont(px) {
  let font = s3LaserState.fonts.get(px);
  if (!font) {
    font = px + "px sans-serif";
    s3LaserState.fonts.set(px, font);
  }
  return font;
}

// A white dot and a label at every emitter point there is.
function s3Marks(W, H) {
  const E = s3Emit;
  const k = H / 720;
  const layer = fxLayer(W, H);
  const ctx = layer.getContext("2d");
  ctx.font = s3MarkFont(Math.round(11 * k));
  ctx.textBaseline = "middle";
  for (let i = 0; i < S3_MARK_LABELS.length; i++) {
    const p = i === 0 ? E.mouth : i === 1 ? E.eyeL : i === 2 ? E.eyeR : E.parts[i - 3];
    if (!p.ok) continue;
    ctx.globalAlpha = 0.95;
    ctx.fillStyle = "#ffffff";
    ctx.beginPath();
    ctx.arc(p.x, p.y, 4 * k, 0, 2 * Math.PI);
    ctx.fill();
    const label = S3_MARK_LABELS[i];
    ctx.globalAlpha = 0.6;
    ctx.fillStyle = "#000000";
    ctx.fillText(label, p.x + 7 * k + 1, p.y + 1);
    ctx.globalAlpha = 1;
    ctx.fillStyle = "#ffffff";
    ctx.fillText(label, p.x + 7 * k, p.y);
  }
  fxPut(layer, null, "source-over", 1, 0);
}
