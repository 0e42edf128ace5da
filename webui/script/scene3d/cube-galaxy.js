// The cube galaxy: star streaks rushing past the camera, and glassy neon
// cubes around the origin or beside the flight path. The glass needs no
// per-fragment sorting: the cubes are drawn back to front, each one's back
// faces before its front faces, tested against the opaque model's depth
// without writing their own.

var S3_CUBES_MAX = 9 * (1 + 12);   // flight with 80 cubes: 9 steps of a hero and 12 satellites
var S3_HUE_CENTRES = [[0.62, 0.72, 0.9], [0.48, 0.52, 0.58], [0, 0.04, 0.1]];
var S3_LIGHT = m4Norm3(0.45, 0.75, 0.5, [0, 0, 0]);

var s3Galaxy = {
  lines: new Float32Array(S3_STARS_MAX * 8),
  starColour: [0, 0, 0],
  pool: [],
  order: [],
  count: 0,
  point: [0, 0, 0],
  rotation: new Float32Array(16),
  mvp: new Float32Array(16),
  c1: [0, 0, 0],
  c2: [0, 0, 0]
};
for (let i = 0; i < S3_CUBES_MAX; i++) {
  s3Galaxy.pool.push({ x: 0, y: 0, z: 0, s: 0, index: 0, d2: 0, M: new Float32Array(16) });
}

function s3Stars(g, F) {
  const fr = s3Frame;
  const G = s3Galaxy;
  const n = Math.min(S3_STARS_MAX, Math.round(260 * F.s3Stars));
  const sp = 2.2 * (1 + 0.8 * fr.kb);
  const t = F.s3T;
  const L = G.lines;
  for (let i = 0; i < n; i++) {
    const h1 = hash1(3.1 * i + 1);
    const h2 = hash1(5.3 * i + 2);
    const h3 = hash1(7.7 * i + 3);
    let x = 16 * (h1 - 0.5);
    let y = 10 * (h2 - 0.5);
    let length = 0.25 + 0.55 * h2 * (1 + 2 * fr.kb);
    let z;
    if (fr.flying) {
      // A band from 8 units behind to 32 ahead of the camera, every 40 units.
      x += fr.eye[0];
      y += fr.eye[1];
      const s0 = -fr.eye[2] - 8;
      z = -(s0 + fxMod(40 * h3 - s0, 40));
      length *= 2.2;
    } else {
      z = fxMod(18 * h3 + t * sp * (0.6 + h1), 18) - 9;
    }
    const at = 8 * i;
    L[at] = x; L[at + 1] = y; L[at + 2] = z; L[at + 3] = 1;
    L[at + 4] = x; L[at + 5] = y; L[at + 6] = z - length; L[at + 7] = 0;
  }
  const P = s3.P.ln;
  g.useProgram(P.prog);
  s3Attribs(g, 2);
  g.bindBuffer(g.ARRAY_BUFFER, s3.lineBuf);
  g.bufferSubData(g.ARRAY_BUFFER, 0, L);
  g.vertexAttribPointer(0, 3, g.FLOAT, false, 16, 0);
  g.vertexAttribPointer(1, 1, g.FLOAT, false, 16, 12);
  g.uniformMatrix4fv(P.u.uVP, false, fr.vp);
  const c = s3hsv(fr.bgHue + 0.05, 0.35, 1, G.starColour);
  g.uniform3f(P.u.uC, 0.8 * c[0], 0.8 * c[1], 0.8 * c[2]);
  g.blendFunc(g.ONE, g.ONE);
  g.drawArrays(g.LINES, 0, 2 * n);
  g.blendFunc(g.ONE, g.ONE_MINUS_SRC_ALPHA);
}

function s3AddCube(x, y, z, s, index) {
  const G = s3Galaxy;
  if (G.count >= G.pool.length) return;
  const fr = s3Frame;
  if (fr.flying) {
    const ahead = (x - fr.eye[0]) * fr.fwd[0] + (y - fr.eye[1]) * fr.fwd[1] + (z - fr.eye[2]) * fr.fwd[2];
    if (ahead < -2 * s) return;
  }
  const c = G.pool[G.count++];
  c.x = x;
  c.y = y;
  c.z = z;
  c.s = s;
  c.index = index;
  const dx = x - fr.eye[0];
  const dy = y - fr.eye[1];
  const dz = z - fr.eye[2];
  c.d2 = dx * dx + dy * dy + dz * dz;
}

function s3PlaceOrbit(F, showModel) {
  const t = F.s3T;
  const count = Math.round(F.s3Cubes);
  for (let i = 0; i < count; i++) {
    if (i === 0 && F.s3Mode === 0) {
      s3AddCube(0, 0, 0, 0.62 * F.s3CubeSize, 0);
      continue;
    }
    const h1 = hash1(3.3 * i + 11);
    const h2 = hash1(5.7 * i + 12);
    const h3 = hash1(7.1 * i + 13);
    const h4 = hash1(9.9 * i + 14);
    const h5 = hash1(2.7 * i + 15);
    const r = (0.9 + 2.8 * Math.sqrt(h1)) * F.s3Spread * (showModel ? 1.35 : 1);
    const angle = 2 * Math.PI * h2 + 0.06 * t / (0.4 + 0.5 * r);
    let x = r * Math.cos(angle);
    const y = (h3 - 0.5) * 1.7 * (1 - 0.15 * r);
    const z = 0.85 * r * Math.sin(angle);
    // Out of the model's way.
    if (showModel && Math.abs(x) < 1.1 && Math.abs(y) < 1.3) x += x < 0 ? -1.2 : 1.2;
    s3AddCube(x, y, z, (0.12 + 0.3 * h4 * h4 + 0.1 * h5) * F.s3CubeSize, i);
  }
}

function s3PlaceFlight(F) {
  const p = s3Galaxy.point;
  const first = Math.floor(s3.flightU) - 1;
  const per = Math.max(2, Math.round(F.s3Cubes / 7));
  for (let w = first; w <= first + 8; w++) {
    s3WP(w, p);
    const side = hash1(3.3 * w + 1) < 0.5 ? -1 : 1;
    s3AddCube(p[0] + side * (2.0 + 0.7 * hash1(1.9 * w)), p[1] + 1.2 * (hash1(2.9 * w) - 0.5), p[2],
      (0.42 + 0.2 * hash1(4.1 * w)) * F.s3CubeSize, 97 * w + 1);
    for (let j = 0; j < per; j++) {
      const q = 53 * w + 7 * j + 3;
      const r = (2.0 + 2.8 * hash1(1.3 * q)) * F.s3Spread;
      const angle = 2 * Math.PI * hash1(2.3 * q);
      const h = hash1(4.7 * q);
      s3AddCube(p[0] + r * Math.cos(angle), p[1] + 0.7 * r * Math.sin(angle), p[2] + 3.2 * (hash1(3.1 * q) - 0.5),
        (0.1 + 0.3 * h * h + 0.08 * hash1(5.3 * q)) * F.s3CubeSize, q);
    }
  }
}

function s3FarthestFirst(a, b) {
  return b.d2 - a.d2;
}

function s3Cubes(g, F, showModel) {
  const fr = s3Frame;
  const G = s3Galaxy;
  const t = F.s3T;
  G.count = 0;
  if (fr.flying) s3PlaceFlight(F);
  else s3PlaceOrbit(F, showModel);
  G.order.length = 0;
  for (let i = 0; i < G.count; i++) G.order.push(G.pool[i]);
  G.order.sort(s3FarthestFirst);

  const P = s3.P.cube;
  const u = P.u;
  g.useProgram(P.prog);
  s3Attribs(g, 2);
  g.bindBuffer(g.ARRAY_BUFFER, s3.cube.vb);
  g.bindBuffer(g.ELEMENT_ARRAY_BUFFER, s3.cube.ib);
  g.vertexAttribPointer(0, 3, g.FLOAT, false, 24, 0);
  g.vertexAttribPointer(1, 3, g.FLOAT, false, 24, 12);
  g.enable(g.DEPTH_TEST);
  g.depthMask(false);
  g.enable(g.BLEND);
  g.blendFunc(g.ONE, g.ONE_MINUS_SRC_ALPHA);
  g.enable(g.CULL_FACE);
  g.uniform3f(u.uCam, fr.eye[0], fr.eye[1], fr.eye[2]);
  g.uniform3f(u.uL1, S3_LIGHT[0], S3_LIGHT[1], S3_LIGHT[2]);
  g.uniform3f(u.uFog, 0.5 * fr.cA[0], 0.5 * fr.cA[1], 0.5 * fr.cA[2]);

  // stepN: the kick count, each kick eased in over 0.3 s.
  const since = Math.min(1, Math.max(0, (F.now - F.k0) / 0.3));
  const stepN = F.kn - 1 + (1 - Math.pow(1 - since, 3));
  const centres = S3_HUE_CENTRES[F.s3Colors] || null;
  for (const c of G.order) {
    const i = c.index;
    const h1 = hash1(3.3 * i + 11);
    const h4 = hash1(9.9 * i + 14);
    const h5 = hash1(2.7 * i + 15);
    const h6 = hash1(4.3 * i + 16);
    const s = c.s * (1 + 0.4 * fr.kb * (0.4 + h6));
    let hue;
    if (F.s3Colors === 3) hue = h5;
    else if (F.s3Colors === 4) hue = fr.bgHue + 0.18 * (h5 - 0.5);
    else hue = (centres || S3_HUE_CENTRES[0])[Math.floor(3 * h5) % 3] + 0.04 * (h6 - 0.5);
    const angle = t * F.s3Spin * (0.3 + h4) + 0.55 * stepN * (2 * h6 - 1) * F.s3Beat;
    m4axis(2 * h5 - 1, 2 * h6 - 1, 2 * h1 - 0.7, angle, G.rotation);
    m4trs(c.x, c.y, c.z, s, G.rotation, c.M);
    m4mul(fr.vp, c.M, G.mvp);
    s3hsv(hue, 0.8, 0.95, G.c1);
    s3hsv(hue + 0.09, 0.65, 1, G.c2);
    const pop = fr.kb * (0.4 + h6);
    g.uniformMatrix4fv(u.uMVP, false, G.mvp);
    g.uniformMatrix4fv(u.uM, false, c.M);
    g.uniform3f(u.uC1, G.c1[0], G.c1[1], G.c1[2]);
    g.uniform3f(u.uC2, G.c2[0], G.c2[1], G.c2[2]);
    g.uniform4f(u.uD, F.s3Detail, t, F.s3Fog, h6);
    for (let pass = 0; pass < 2; pass++) {
      g.cullFace(pass === 0 ? g.FRONT : g.BACK);
      g.uniform4f(u.uP, 0.25 + 0.6 * F.s3Glass, F.s3Neon, 2 * pop, pass);
      g.drawElements(g.TRIANGLES, 36, g.UNSIGNED_SHORT, 0);
    }
  }
  g.depthMask(true);
}
