// The user's model in the 3D scene: it nods to the tempo, opens its jaw on
// the kick (the jaw part the loader found, or everything below a height),
// moves up to four picked parts, and gives the laser fans and the marks
// their emitter points projected into the picture.

var S3_NOD_RATES = [1, 2, 4];
var S3_EYE_PATTERN = /eye|pupil|iris|auge|augap/i;
var S3_PART_KEYS = [1, 2, 3, 4].map(function (n) {
  const p = "s3P" + n;
  return { part: p + "Part", act: p + "Act", trig: p + "Trig", amount: p + "Amt" };
});

// Coordinate i (0 x, 1 y, 2 z) of a model point, kept as an array or as
// an object with x, y and z.
function s3Coord(p, i) {
  const v = p[i];
  if (v !== undefined) return v;
  return i === 0 ? p.x : i === 1 ? p.y : p.z;
}

// The emitter points of this frame in picture pixels ({ ok, x, y }): mouth,
// model centre, left and right eye, parts 1 to 4.
function s3EmitPoint() {
  return { ok: false, x: 0, y: 0 };
}
var s3Emit = {
  mouth: s3EmitPoint(),
  open: 0,
  centre: s3EmitPoint(),
  eyeL: s3EmitPoint(),
  eyeR: s3EmitPoint(),
  parts: [s3EmitPoint(), s3EmitPoint(), s3EmitPoint(), s3EmitPoint()]
};

var s3Pose = {
  Mm: new Float32Array(16),
  rot: new Float32Array(16),
  tmp: new Float32Array(16),
  M: new Float32Array(16),
  hinge: [0, 0, 0],
  // Per binding: node index (-1 when unused), its delta and the total
  // transform of the node it moves.
  node: [-1, -1, -1, -1],
  delta: [new Float32Array(16), new Float32Array(16), new Float32Array(16), new Float32Array(16)],
  total: [new Float32Array(16), new Float32Array(16), new Float32Array(16), new Float32Array(16)],
  kK: [0, 0, 0],
  kR: [0, 0, 0]
};

// Where the point (x, y, z) through matrix M lands in the picture; behind
// the camera it lands nowhere.
function s3Project(M, x, y, z, W, H, out) {
  const vp = s3Frame.vp;
  const wx = M[0] * x + M[4] * y + M[8] * z + M[12];
  const wy = M[1] * x + M[5] * y + M[9] * z + M[13];
  const wz = M[2] * x + M[6] * y + M[10] * z + M[14];
  const cx = vp[0] * wx + vp[4] * wy + vp[8] * wz + vp[12];
  const cy = vp[1] * wx + vp[5] * wy + vp[9] * wz + vp[13];
  const cw = vp[3] * wx + vp[7] * wy + vp[11] * wz + vp[15];
  out.ok = cw > 0.01;
  if (out.ok) {
    out.x = (cx / cw * 0.5 + 0.5) * W;
    out.y = (0.5 - cy / cw * 0.5) * H;
  }
  return out;
}

function s3NodePivot(node) {
  return node.own ? node.ctr : node.piv;
}

// The delta of one binding: translate(pivot) · action · translate(-pivot).
function s3PartDelta(F, n, pivot, out) {
  const keys = S3_PART_KEYS[n - 1];
  const trig = F[keys.trig];
  const amount = F[keys.amount];
  const act = F[keys.act];
  const rate = S3_NOD_RATES[F.s3NodRate] || 2;
  const b = F.s3B;
  const t = F.s3T;
  let e;
  if (trig === 1) e = Math.floor(F.kn) % 2 === 0 ? -Math.min(1, F.kick) : Math.min(1, F.kick);
  else if (trig === 2) e = Math.sin(Math.PI * b / rate);
  else if (trig === 3) e = Math.sin(2 * t);
  else e = Math.min(1, F.kick);
  const v = e * amount;
  if (act <= 2) {
    const angle = trig === 3 ? 1.6 * t * amount : 0.6 * v;
    m4axis(act === 0 ? 1 : 0, act === 1 ? 1 : 0, act === 2 ? 1 : 0, angle, out);
  } else if (act <= 5) {
    m4I(out);
    out[12 + act - 3] = 0.14 * v;
  } else {
    m4trs(0, 0, 0, Math.max(0.05, 1 + 0.25 * v), null, out);
  }
  // translate(pivot) · A · translate(-pivot): the linear part stays, the
  // translation becomes A's own plus pivot - A·pivot.
  const px = s3Coord(pivot, 0);
  const py = s3Coord(pivot, 1);
  const pz = s3Coord(pivot, 2);
  out[12] += px - (out[0] * px + out[4] * py + out[8] * pz);
  out[13] += py - (out[1] * px + out[5] * py + out[9] * pz);
  out[14] += pz - (out[2] * px + out[6] * py + out[10] * pz);
  return out;
}

// The binding moving `node` nearest in its ancestry (itself first), or -1.
function s3BoundAncestor(model, node) {
  const Q = s3Pose;
  if (Q.node[0] < 0 && Q.node[1] < 0 && Q.node[2] < 0 && Q.node[3] < 0) return -1;
  let cur = node;
  for (let steps = 0; cur >= 0 && cur < model.nodes.length && steps < 1024; steps++) {
    for (let n = 0; n < 4; n++) if (Q.node[n] === cur) return n;
    cur = model.nodes[cur].parent;
  }
  return -1;
}

// Deltas of the four bindings and the total transform of each bound node:
// its bound ancestors' deltas, the root first, then its own (a node bound
// twice takes both, the lower binding on the left).
function s3PoseParts(F, model) {
  const Q = s3Pose;
  const count = model.nodes ? model.nodes.length : 0;
  for (let n = 0; n < 4; n++) {
    const index = Math.round(F[S3_PART_KEYS[n].part]) - 1;
    Q.node[n] = index >= 0 && index < count ? index : -1;
    if (Q.node[n] >= 0) s3PartDelta(F, n + 1, s3NodePivot(model.nodes[Q.node[n]]), Q.delta[n]);
  }
  for (let n = 0; n < 4; n++) {
    if (Q.node[n] < 0) continue;
    const T = m4I(Q.total[n]);
    let cur = Q.node[n];
    for (let steps = 0; cur >= 0 && cur < count && steps < 1024; steps++) {
      for (let k = 3; k >= 0; k--) if (Q.node[k] === cur) m4mul(Q.delta[k], T, T);
      cur = model.nodes[cur].parent;
    }
  }
}

// The matrix a point of `node` is drawn with: Mm, times the total of its
// nearest moved ancestor when there is one.
function s3NodeMatrix(model, node) {
  const Q = s3Pose;
  const binding = node >= 0 ? s3BoundAncestor(model, node) : -1;
  if (binding < 0) return Q.Mm;
  return m4mul(Q.Mm, Q.total[binding], Q.M);
}

// The nodes the model's two eyes move with, found once per model.
var s3EyeNodes = new WeakMap();
function s3EyeNode(model, e) {
  let found = s3EyeNodes.get(model);
  if (!found) {
    const pattern = typeof S3_EYE_RE !== "undefined" ? S3_EYE_RE : S3_EYE_PATTERN;
    found = [-1, -1];
    for (let k = 0; k < 2; k++) {
      const eye = model.eyes[k];
      for (let i = 0; i < model.nodes.length; i++) {
        const node = model.nodes[i];
        if (node.own && node.ctr && pattern.test(String(node.name)) &&
          Math.abs(s3Coord(node.ctr, 0) - s3Coord(eye, 0)) <= 1e-6 && Math.abs(s3Coord(node.ctr, 1) - s3Coord(eye, 1)) <= 1e-6) {
          found[k] = i;
          break;
        }
      }
    }
    s3EyeNodes.set(model, found);
  }
  return found[e];
}

function s3DrawModel(g, F, model, W, H) {
  const fr = s3Frame;
  const Q = s3Pose;
  const E = s3Emit;
  const rate = S3_NOD_RATES[F.s3NodRate] || 2;
  const b = F.s3B;
  const yaw = 0.5 * F.s3Nod * Math.sin(Math.PI * b / rate) + F.s3Yaw * Math.PI / 180;
  const pitch = ((0.5 + 0.5 * Math.cos(2 * Math.PI * b / rate)) * 0.22 - 0.08) * F.s3Nod + 0.05 * fr.kb;
  m4axis(0, 1, 0, yaw, Q.rot);
  m4mul(Q.rot, m4axis(1, 0, 0, pitch, Q.tmp), Q.rot);
  m4trs(0, 2 * F.s3MY, 0, 1.55 * F.s3MScale, Q.rot, Q.Mm);

  const jawOpen = F.s3Jaw * (0.55 * Math.min(1, F.kick) + 0.03);
  const split = F.s3JawMode === 1 || !model.hasJaw;
  const hinge = Q.hinge;
  if (split) {
    hinge[0] = 0;
    hinge[1] = F.s3JawCut + 0.05;
    hinge[2] = F.s3JawBack;
  } else {
    hinge[0] = 0;
    hinge[1] = s3Coord(model.jmx, 1) - 0.15 * (s3Coord(model.jmx, 1) - s3Coord(model.jmn, 1));
    hinge[2] = s3Coord(model.jmn, 2) + 0.2 * (s3Coord(model.jmx, 2) - s3Coord(model.jmn, 2));
  }
  s3PoseParts(F, model);

  const P = s3.P.mdl;
  const u = P.u;
  g.useProgram(P.prog);
  s3Attribs(g, 4);
  g.enable(g.DEPTH_TEST);
  g.disable(g.BLEND);
  g.uniformMatrix4fv(u.uVP, false, fr.vp);
  g.uniform3f(u.uHinge, hinge[0], hinge[1], hinge[2]);
  g.uniform4f(u.uJ, jawOpen, F.s3JawCut, split ? 1 : 0, 0);
  g.uniform3f(u.uCam, fr.eye[0], fr.eye[1], fr.eye[2]);
  const K = s3hsv(fr.bgHue, 0.75, 1, Q.kK);
  const R = s3hsv(fr.bgHue + 0.5, 0.7, 1, Q.kR);
  g.uniform3f(u.uK, 1.05 * K[0], 1.05 * K[1], 1.05 * K[2]);
  g.uniform3f(u.uR, 0.95 * R[0], 0.95 * R[1], 0.95 * R[2]);
  g.uniform3f(u.uAmb, 0.05, 0.05, 0.07);
  g.uniform1i(u.uTex, 0);
  g.activeTexture(g.TEXTURE0);
  const chrome = F.s3MColor === 1;
  for (const batch of model.batches) {
    if (!batch.vb || !batch.ib || !(batch.n > 0)) continue;
    g.uniformMatrix4fv(u.uM, false, s3NodeMatrix(model, batch.node));
    const colour = batch.color || [0.8, 0.8, 0.82];
    g.uniform3f(u.uBase, colour[0], colour[1], colour[2]);
    const textured = Boolean(batch.tex) && !chrome;
    g.uniform4f(u.uP, F.s3Light, chrome ? 1 : 0, textured ? 1 : 0, F.kick * F.s3Beat);
    g.bindTexture(g.TEXTURE_2D, textured ? batch.tex : null);
    g.bindBuffer(g.ARRAY_BUFFER, batch.vb);
    g.vertexAttribPointer(0, 3, g.FLOAT, false, 36, 0);
    g.vertexAttribPointer(1, 3, g.FLOAT, false, 36, 12);
    g.vertexAttribPointer(2, 2, g.FLOAT, false, 36, 24);
    g.vertexAttribPointer(3, 1, g.FLOAT, false, 36, 32);
    g.bindBuffer(g.ELEMENT_ARRAY_BUFFER, batch.ib);
    g.drawElements(g.TRIANGLES, batch.n, g.UNSIGNED_INT, 0);
  }
  g.bindTexture(g.TEXTURE_2D, null);

  // Emitters. The mouth turns with half the jaw's angle about the hinge.
  let mx = 0;
  let my;
  let mz;
  if (split) {
    my = F.s3JawCut - 0.01;
    mz = 0.8 * model.zMax;
  } else {
    my = s3Coord(model.jmn, 1) + 0.6 * (s3Coord(model.jmx, 1) - s3Coord(model.jmn, 1));
    mz = 0.85 * s3Coord(model.jmx, 2);
  }
  const half = jawOpen / 2;
  const qy = my - hinge[1];
  const qz = mz - hinge[2];
  s3Project(Q.Mm, mx, hinge[1] + Math.cos(half) * qy - Math.sin(half) * qz, hinge[2] + Math.sin(half) * qy + Math.cos(half) * qz,
    W, H, E.mouth);
  E.open = Math.min(1, jawOpen / 0.4);
  s3Project(Q.Mm, 0, 0, 0, W, H, E.centre);
  for (let n = 0; n < 4; n++) {
    const index = Q.node[n];
    if (index < 0) {
      E.parts[n].ok = false;
      continue;
    }
    const pivot = s3NodePivot(model.nodes[index]);
    s3Project(m4mul(Q.Mm, Q.total[n], Q.M), s3Coord(pivot, 0), s3Coord(pivot, 1), s3Coord(pivot, 2), W, H, E.parts[n]);
  }
  const eyes = model.eyes && model.eyes.length === 2 ? model.eyes : null;
  for (let e = 0; e < 2; e++) {
    const out = e === 0 ? E.eyeL : E.eyeR;
    if (eyes) {
      const point = eyes[e];
      s3Project(s3NodeMatrix(model, s3EyeNode(model, e)), s3Coord(point, 0), s3Coord(point, 1), s3Coord(point, 2), W, H, out);
    } else {
      s3Project(Q.Mm, e === 0 ? -F.s3EyeX : F.s3EyeX, F.s3EyeY, F.s3EyeZ, W, H, out);
    }
  }
}
