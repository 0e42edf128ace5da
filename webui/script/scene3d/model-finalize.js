// Turns a reader's raw model into the scene's model: every position and
// pivot scaled into a unit box centred on the origin, the boxes of each node
// and of its subtree, the jaw's box and the eyes found by name.

function s3BoxOf(P, into) {
  let x0 = into[0][0], y0 = into[0][1], z0 = into[0][2], x1 = into[1][0], y1 = into[1][1], z1 = into[1][2];
  for (let i = 0; i < P.length; i += 3) {
    const x = P[i], y = P[i + 1], z = P[i + 2];
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
    if (z < z0) z0 = z;
    if (z > z1) z1 = z;
  }
  into[0] = [x0, y0, z0];
  into[1] = [x1, y1, z1];
}

function s3EmptyBox() {
  return [[Infinity, Infinity, Infinity], [-Infinity, -Infinity, -Infinity]];
}

function s3Widen(box, other) {
  for (let c = 0; c < 3; c++) {
    box[0][c] = Math.min(box[0][c], other[0][c]);
    box[1][c] = Math.max(box[1][c], other[1][c]);
  }
}

// Every value of every batch must be a finite number: a file that gives
// anything else is malformed.
function s3CheckFinite(raw) {
  for (const b of raw.batches) {
    for (const A of [b.P, b.N, b.uv]) {
      if (!A) continue;
      // v - v is 0 for every finite number and NaN for NaN and the infinities.
      for (let i = 0; i < A.length; i++) if (A[i] - A[i] !== 0) throw s3Fail("format");
    }
  }
  for (const n of raw.nodes) {
    if (!n.piv.every(Number.isFinite)) throw s3Fail("format");
  }
}

function s3Finalize(raw, name) {
  s3CheckFinite(raw);
  const all = s3EmptyBox();
  for (const b of raw.batches) s3BoxOf(b.P, all);
  if (!(all[0][0] <= all[1][0])) all[0] = [0, 0, 0], all[1] = [0, 0, 0];
  const centre = [0, 1, 2].map(function (c) { return (all[0][c] + all[1][c]) / 2; });
  let ext = Math.max(all[1][0] - all[0][0], all[1][1] - all[0][1], all[1][2] - all[0][2]);
  if (!(ext > 0) || !Number.isFinite(ext)) ext = 1;
  const norm = function (v, c) { return (v - centre[c]) / ext; };

  const m = raw;
  m.name = String(name === undefined ? "" : name);
  for (const n of m.nodes) {
    n.piv = n.piv.map(norm);
    n.bb = null;
  }
  let jawBox = s3EmptyBox(), jawVerts = 0, verts = 0, indices = 0;
  for (const b of m.batches) {
    const P = b.P, cx = centre[0], cy = centre[1], cz = centre[2];
    for (let i = 0; i < P.length; i += 3) {
      P[i] = (P[i] - cx) / ext;
      P[i + 1] = (P[i + 1] - cy) / ext;
      P[i + 2] = (P[i + 2] - cz) / ext;
    }
    const box = s3EmptyBox();
    s3BoxOf(b.P, box);
    const node = m.nodes[b.node];
    if (node) {
      if (node.bb) s3Widen(node.bb, box);
      else node.bb = box;
    }
    const n = b.P.length / 3;
    verts += n;
    indices += b.idx.length;
    if (b.jaw) {
      s3Widen(jawBox, box);
      jawVerts += n;
    }
  }
  for (const n of m.nodes) {
    n.sub = n.bb ? [n.bb[0].slice(), n.bb[1].slice()] : null;
    n.own = Boolean(n.bb);
  }
  for (const n of m.nodes) {
    if (!n.bb) continue;
    let p = n.parent;
    for (let steps = 0; steps < 64 && p >= 0 && p < m.nodes.length; steps++) {
      const up = m.nodes[p];
      if (up.sub) s3Widen(up.sub, n.bb);
      else up.sub = [n.bb[0].slice(), n.bb[1].slice()];
      p = up.parent;
    }
  }
  for (const n of m.nodes) {
    n.ctr = n.sub ? [0, 1, 2].map(function (c) { return (n.sub[0][c] + n.sub[1][c]) / 2; }) : n.piv.slice();
  }

  let eyes = m.nodes.filter(function (n) {
    return n.own && S3_EYE_RE.test(n.name) && !S3_NOT_EYE_RE.test(n.name);
  }).map(function (n) { return n.ctr.slice(); });
  eyes.sort(function (a, b) { return a[0] - b[0]; });
  if (eyes.length > 2) eyes = [eyes[0], eyes[eyes.length - 1]];
  else if (eyes.length === 1) {
    eyes.push([-eyes[0][0], eyes[0][1], eyes[0][2]]);
    eyes.sort(function (a, b) { return a[0] - b[0]; });
  }
  m.eyes = eyes;

  m.hasJaw = jawVerts > 0 && jawVerts < verts;
  if (!jawVerts) jawBox = [[0, 0, 0], [0, 0, 0]];
  m.jmn = jawBox[0];
  m.jmx = jawBox[1];
  m.yMin = norm(all[0][1], 1);
  m.yMax = norm(all[1][1], 1);
  m.zMin = norm(all[0][2], 2);
  m.zMax = norm(all[1][2], 2);
  m.tris = indices / 3;
  return m;
}
