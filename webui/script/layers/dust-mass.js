// The dust mass: a cloud of fine ink-like dust threads on paper that grows by
// one segment of a wandering path on every kick, while the camera glides
// along the path to the newest tip. Every grain is placed from hashes of its
// index, so nothing but the path is stored and a replay of the same kicks
// regrows the same mass. The grains are gathered into three paths (one fill
// and one alpha each) on the layer's own canvas, which is then put into the
// picture, first softened when asked.

var DS_STRIDE = 9;               // a segment: start x, y, z, end x, y, z, direction x, y, z
var DS_SHOWN = 10;               // the newest segments that are drawn
var DS_MAX_GRAINS = 26000;       // grains of one segment at most
var DS_MAX_KICKS = 100000;       // the path grows no further (a crafted kick count cannot use up memory)
var DS_MAX_FIBRES = 28;          // two fibres per tendril, 14 tendrils at most
var DS_COLOURS = [[10, 10, 14], [250, 250, 250], null];   // ink, white, custom (made by fxRGB)
var DS_ALPHAS = [0.18, 0.34, 0.58];

// The dust path, grown on demand and never shrunk; the same on every load.
var dsPath = { count: 0, data: new Float64Array(32 * DS_STRIDE) };

// Per frame, kept between frames: the fibres of one segment (q1 to q5,
// direction, length) and the grains of the frame (corner, size, path).
var dsFibres = new Float64Array(DS_MAX_FIBRES * 9);
var dsGrainX = new Float32Array(0);
var dsGrainY = new Float32Array(0);
var dsGrainS = new Float32Array(0);
var dsGrainP = new Uint8Array(0);
var dsFocus = new Float64Array(3);
var dsCustom = [0, 0, 0];
var dsFill = { r: -1, g: -1, b: -1, text: "" };
// The layer the grains are drawn on, kept in main memory: a canvas left to
// the graphics processor rasterises a hundred thousand small squares far more
// slowly where that processor is emulated.
var dsLayer = null;

// Makes the segments 0 to n - 1.
function dsGrow(n) {
  if (n <= dsPath.count) return;
  if (n * DS_STRIDE > dsPath.data.length) {
    let size = dsPath.data.length;
    while (size < n * DS_STRIDE) size *= 2;
    const data = new Float64Array(size);
    data.set(dsPath.data.subarray(0, dsPath.count * DS_STRIDE));
    dsPath.data = data;
  }
  const P = dsPath.data;
  for (let i = dsPath.count; i < n; i++) {
    const at = i * DS_STRIDE;
    let dx = 2 * hash1(3.7 * i + 1) - 1;
    let dy = 2 * hash1(5.3 * i + 2) - 1;
    let dz = 2 * hash1(7.9 * i + 3) - 1;
    let sx = 0;
    let sy = 0;
    let sz = 0;
    if (i > 0) {
      // The previous heading plus the new turn: the path wanders but keeps on.
      const prev = at - DS_STRIDE;
      dx = P[prev + 6] + 0.95 * dx;
      dy = P[prev + 7] + 0.95 * dy;
      dz = P[prev + 8] + 0.95 * dz;
      sx = P[prev + 3];
      sy = P[prev + 4];
      sz = P[prev + 5];
    }
    const len = Math.sqrt(dx * dx + dy * dy + dz * dz);
    if (len > 1e-12) {
      dx /= len;
      dy /= len;
      dz /= len;
    } else if (i > 0) {
      dx = P[at - 3];
      dy = P[at - 2];
      dz = P[at - 1];
    } else {
      dx = 1;
      dy = 0;
      dz = 0;
    }
    const length = 0.9 + 0.5 * hash1(2.9 * i + 4);
    P[at] = sx;
    P[at + 1] = sy;
    P[at + 2] = sz;
    P[at + 3] = sx + dx * length;
    P[at + 4] = sy + dy * length;
    P[at + 5] = sz + dz * length;
    P[at + 6] = dx;
    P[at + 7] = dy;
    P[at + 8] = dz;
  }
  dsPath.count = n;
}

// Dust segment g: its start, end and unit direction.
function dsSeg(g) {
  const i = Math.floor(limitNum(g, 0, DS_MAX_KICKS + 16));
  dsGrow(i + 1);
  const P = dsPath.data;
  const at = i * DS_STRIDE;
  return { start: [P[at], P[at + 1], P[at + 2]], end: [P[at + 3], P[at + 4], P[at + 5]], dir: [P[at + 6], P[at + 7], P[at + 8]] };
}

// Offset of node i in the path data: node 0 is the start of segment 0, node
// i the end of segment i - 1.
function dsNode(i) {
  return i <= 0 ? 0 : (i - 1) * DS_STRIDE + 3;
}

function dsSmooth(x) {
  const t = x < 0 ? 0 : x > 1 ? 1 : x;
  return t * t * (3 - 2 * t);
}

// Time of the j-th newest kick (0 to 3).
function dsKickTime(F, j) {
  return j === 0 ? F.k0 : j === 1 ? F.k1 : j === 2 ? F.k2 : F.k3;
}

// The uniform Catmull-Rom spline through the nodes at x, into dsFocus.
function dsSpline(x) {
  const i = Math.floor(x);
  const t = x - i;
  dsGrow(Math.max(1, i + 2));
  const P = dsPath.data;
  const a = dsNode(Math.max(0, i - 1));
  const b = dsNode(Math.max(0, i));
  const c = dsNode(Math.max(0, i + 1));
  const d = dsNode(Math.max(0, i + 2));
  for (let k = 0; k < 3; k++) {
    const p0 = P[a + k];
    const p1 = P[b + k];
    const p2 = P[c + k];
    const p3 = P[d + k];
    dsFocus[k] = 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
  }
}

// The dust colour: ink, white or 0.8 times the custom hue's colour.
function dsColour(index, hue) {
  if (index === 0 || index === 1) return DS_COLOURS[index];
  const c = fxRGB(DS_COLOURS.length - 1, limitNum(hue, 0, 1), DS_COLOURS);
  for (let i = 0; i < 3; i++) dsCustom[i] = 0.8 * c[i];
  return dsCustom;
}

function dsFillText(col) {
  if (dsFill.r !== col[0] || dsFill.g !== col[1] || dsFill.b !== col[2]) {
    dsFill.r = col[0];
    dsFill.g = col[1];
    dsFill.b = col[2];
    dsFill.text = fxC(col, 1);
  }
  return dsFill.text;
}

function dsCapacity(n) {
  if (dsGrainX.length >= n) return;
  dsGrainX = new Float32Array(n);
  dsGrainY = new Float32Array(n);
  dsGrainS = new Float32Array(n);
  dsGrainP = new Uint8Array(n);
}

// The fibres of segment g with side axes u, v and direction d.
function dsFibresOf(g, fibres, ux, uy, uz, vx, vy, vz, dx, dy, dz) {
  for (let f = 0; f < fibres; f++) {
    const at = 9 * f;
    const base = 131 * g + 17 * f;
    const q1 = hash1(base + 1);
    const q2 = hash1(base + 2);
    const q3 = hash1(base + 3);
    const q4 = hash1(base + 4);
    const q5 = hash1(base + 5);
    let fx = ux * (2 * q2 - 1) + vx * (2 * q3 - 1) + dx * (q4 - 0.5);
    let fy = uy * (2 * q2 - 1) + vy * (2 * q3 - 1) + dy * (q4 - 0.5);
    let fz = uz * (2 * q2 - 1) + vz * (2 * q3 - 1) + dz * (q4 - 0.5);
    const len = Math.sqrt(fx * fx + fy * fy + fz * fz);
    if (len > 1e-12) {
      fx /= len;
      fy /= len;
      fz /= len;
    }
    dsFibres[at] = q1;
    dsFibres[at + 1] = q2;
    dsFibres[at + 2] = q3;
    dsFibres[at + 3] = q4;
    dsFibres[at + 4] = q5;
    dsFibres[at + 5] = fx;
    dsFibres[at + 6] = fy;
    dsFibres[at + 7] = fz;
    dsFibres[at + 8] = 0.35 + 1.1 * q5;
  }
}

function dustMassDraw(S) {
  const F = S.fx4;
  if (!F || !F.dsOn) return;
  const W = output.width;
  const H = output.height;
  const k = H / 720;

  paint.setTransform(1, 0, 0, 1, 0, 0);
  paint.globalAlpha = 1;
  paint.globalCompositeOperation = "source-over";
  if (F.dsBg === 0 || F.dsBg === 2) {
    paint.fillStyle = F.dsBg === 0 ? "#f6f6f4" : "#060607";
    paint.fillRect(0, 0, W, H);
  }
  const col = dsColour(F.dsColor, F.dsHue);
  const operation = col[0] + col[1] + col[2] < 380 ? "multiply" : "lighter";

  const amount = limitNum(F.dsAmount, 0.2, 4);
  const S0 = Math.round(limitNum(F.dsStart, 1, 8));
  const kn = Math.floor(limitNum(F.kn, 0, DS_MAX_KICKS));
  const nEx = S0 + kn;
  const Lg = limitNum(F.dsBeat, 0.4, 2);
  const arms = Math.max(1, Math.round(limitNum(F.dsArms, 3, 14)));
  const fibres = 2 * arms;
  const spr = limitNum(F.dsSpread, 0, 1);
  const now = limitNum(F.now, -1e9, 1e9);

  // The focus: one node further per kick, eased over 1.25 s, just behind
  // the newest tip.
  let adv = Math.max(0, kn - 4);
  for (let j = 0; j < 4; j++) if (kn > j) adv += dsSmooth((now - dsKickTime(F, j)) / 1.25);
  dsGrow(nEx + 1);
  dsSpline(S0 + adv - 0.45);
  const cx = Lg * dsFocus[0];
  const cy = Lg * dsFocus[1];
  const cz = Lg * dsFocus[2];

  const t = limitNum(F.dsT, -1e9, 1e9);
  const yaw = 0.15 * t + 0.5 * Math.sin(0.21 * t);
  const pitch = 0.18 + 0.3 * Math.sin(0.17 * t + 1);
  const cyaw = Math.cos(yaw);
  const syaw = Math.sin(yaw);
  const cpitch = Math.cos(pitch);
  const spitch = Math.sin(pitch);
  const R = 0.62 * H;
  const dist = 2.2 / limitNum(F.dsSize, 0.5, 2);
  const dep = limitNum(F.dsDepth, 0, 1);
  const point = limitNum(F.dsPt, 0.5, 3) * k;

  const first = Math.max(0, nEx - DS_SHOWN);
  let total = 0;
  for (let g = first; g < nEx; g++) total += Math.min(DS_MAX_GRAINS, Math.round(5200 * amount * (1 - 0.06 * (nEx - 1 - g))));
  dsCapacity(total);

  const P = dsPath.data;
  let n = 0;
  for (let g = first; g < nEx; g++) {
    const at = g * DS_STRIDE;
    const ax = Lg * P[at];
    const ay = Lg * P[at + 1];
    const az = Lg * P[at + 2];
    const ex = Lg * (P[at + 3] - P[at]);
    const ey = Lg * (P[at + 4] - P[at + 1]);
    const ez = Lg * (P[at + 5] - P[at + 2]);
    const dx = P[at + 6];
    const dy = P[at + 7];
    const dz = P[at + 8];
    const jj = nEx - 1 - g;
    // A segment grown by one of the last four kicks is revealed from its start.
    const rev = jj < 4 && kn > jj ? dsSmooth((now - dsKickTime(F, jj)) / 1.25 * 1.1) : 1;
    // u = d x (0, 1, 0), normalised; v = d x u.
    let ux = -dz;
    let uy = 0;
    let uz = dx;
    const ul = Math.sqrt(ux * ux + uz * uz);
    if (ul < 0.001) {
      ux = 1;
      uz = 0;
    } else {
      ux /= ul;
      uz /= ul;
    }
    const vx = dy * uz - dz * uy;
    const vy = dz * ux - dx * uz;
    const vz = dx * uy - dy * ux;
    dsFibresOf(g, fibres, ux, uy, uz, vx, vy, vz, dx, dy, dz);
    const M = Math.min(DS_MAX_GRAINS, Math.round(5200 * amount * (1 - 0.06 * jj)));
    for (let i = 0; i < M; i++) {
      const s = 7919 * g + i;
      const h1 = hash1(1.17 * s + 5);
      const h2 = hash1(2.31 * s + 6);
      const h3 = hash1(3.73 * s + 7);
      const h4 = hash1(4.19 * s + 8);
      const h5 = hash1(5.43 * s + 9);
      let px;
      let py;
      let pz;
      let vis = 1;
      let sz = 0;
      if (h5 < 0.42) {
        // The thread along the segment.
        const pa = h1;
        const j = 0.05 + 0.22 * spr * (0.4 + Math.sin(Math.PI * pa));
        const su = (h3 + h4 - 1) * j + 0.2 * Lg * Math.sin(6.28 * pa + 1.7 * g);
        const sv = (h4 + h2 - 1) * j + 0.2 * Lg * Math.cos(5.1 * pa + 2.3 * g);
        px = ax + ex * pa + ux * su + vx * sv;
        py = ay + ey * pa + uy * su + vy * sv;
        pz = az + ez * pa + uz * su + vz * sv;
        vis = pa;
      } else if (h5 < 0.8) {
        // A tendril: one of the segment's fibres, curling and fraying outward.
        const fb = 9 * Math.min(fibres - 1, Math.floor(fibres * h1));
        const q1 = dsFibres[fb];
        const q3 = dsFibres[fb + 2];
        const fl = dsFibres[fb + 8];
        sz = Math.pow(h2, 1.3);
        const j = 0.02 + 0.16 * spr * sz;
        const along = fl * sz;
        const su = (q3 - 0.5) * 1.2 * sz * sz * fl + (h3 + h4 - 1) * j;
        const sv = (h4 + h5 - 1) * j;
        px = ax + ex * q1 + dsFibres[fb + 5] * along + ux * su + vx * sv;
        py = ay + ey * q1 + dsFibres[fb + 6] * along + uy * su + vy * sv;
        pz = az + ez * q1 + dsFibres[fb + 7] * along + uz * su + vz * sv;
        vis = q1 + 0.25 * sz;
      } else {
        // A puff, or a dense knot, around the segment's end.
        const r = h5 < 0.92 ? 1.6 * 0.6 * (h1 + h4 + h3) / 3 : 0.09 * Math.pow(h1, 0.7);
        const azimuth = 2 * Math.PI * h2;
        const cosPolar = 2 * h3 - 1;
        const sinPolar = Math.sqrt(Math.max(0, 1 - cosPolar * cosPolar));
        px = ax + ex + r * sinPolar * Math.cos(azimuth);
        py = ay + ey + r * cosPolar;
        pz = az + ez + r * sinPolar * Math.sin(azimuth);
      }
      if (rev < 1 && vis > 1.25 * rev) continue;
      const x = px - cx;
      const y = py - cy;
      const z = pz - cz;
      const x1 = x * cyaw + z * syaw;
      const z1 = -x * syaw + z * cyaw;
      const y1 = y * cpitch - z1 * spitch;
      const z2 = y * spitch + z1 * cpitch;
      const depth = dist + z2;
      if (depth < 0.3) continue;
      const f = 1 + (dist / depth - 1) * dep;
      const X = W / 2 + x1 * R * f;
      const Y = H / 2 + y1 * R * f;
      if (X < -4 || Y < -4 || X > W + 4 || Y > H + 4) continue;
      dsGrainX[n] = X;
      dsGrainY[n] = Y;
      dsGrainS[n] = (1 + 1.6 * (1 - 0.6 * sz)) * (f < 2.4 ? f : 2.4) * point;
      dsGrainP[n] = h4 < 0.5 ? 0 : h4 < 0.85 ? 1 : 2;
      n++;
    }
  }

  dsLayer = fxCanvas(dsLayer, W, H);
  const layer = dsLayer;
  const ctx = fxContext(layer, "source-over", true);
  ctx.fillStyle = dsFillText(col);
  const strength = Math.min(1.6, 1 + 0.2 * amount);
  for (let p = 0; p < 3; p++) {
    ctx.beginPath();
    for (let i = 0; i < n; i++) {
      if (dsGrainP[i] === p) ctx.rect(dsGrainX[i], dsGrainY[i], dsGrainS[i], dsGrainS[i]);
    }
    ctx.globalAlpha = DS_ALPHAS[p] * strength;
    ctx.fill();
  }
  ctx.globalAlpha = 1;

  const opacity = limitNum(F.dsOpacity, 0, 1);
  const soft = limitNum(F.dsSoft, 0, 1);
  if (soft > 0.01) fxPut(layer, null, operation, opacity * soft * 2.6, Math.max(2, Math.round(0.007 * H)));
  fxPut(layer, null, operation, opacity, 0);
}

// The dust mass blends onto the picture (multiply, lighter): it needs the
// picture in `output` while it is on.
addPictureCopyRule(function (S) {
  return Boolean(S.fx4 && S.fx4.dsOn);
});
