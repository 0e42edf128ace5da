// Wavefront OBJ models: positions, texture coordinates and normals, faces
// fanned into triangles, one mesh and one root node per object or group.
// Materials, smoothing groups, lines and points are ignored.

function s3ObjGroup(name) {
  return {
    name: name,
    keys: new Map(),
    P: s3Growable(Float32Array, 1024),
    N: s3Growable(Float32Array, 1024),
    uv: s3Growable(Float32Array, 1024),
    hasN: [],
    idx: s3Growable(Uint32Array, 1024)
  };
}

// A 1-based index, negative counting back from the end of the list so far;
// -1 when it names nothing.
function s3ObjIndex(text, count) {
  if (text === undefined || text === "") return -1;
  const i = parseInt(text, 10);
  if (!Number.isFinite(i) || i === 0) return -1;
  const at = i > 0 ? i - 1 : count + i;
  return at >= 0 && at < count ? at : -1;
}

function s3ParseOBJ(text) {
  const pos = s3Growable(Float32Array, 3072);
  const tex = s3Growable(Float32Array, 2048);
  const nrm = s3Growable(Float32Array, 3072);
  const groups = new Map();
  const budget = s3Budget();
  let group = null;
  const use = function (name) {
    if (!groups.has(name)) groups.set(name, s3ObjGroup(name));
    group = groups.get(name);
  };
  const list = function (into, w, size, fallback) {
    if (into.n >= size * S3_VERTEX_BUDGET) throw s3Fail("format");
    into.room(size);
    for (let k = 1; k <= size; k++) into.push(w[k] === undefined ? fallback : Number(w[k]));
  };
  const face = [];
  for (let start = 0; start < text.length;) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end).trim();
    start = end + 1;
    if (line === "" || line[0] === "#") continue;
    const w = line.split(/\s+/);
    const kind = w[0];
    if (kind === "v") list(pos, w, 3, 0);
    else if (kind === "vt") list(tex, w, 2, 0);
    else if (kind === "vn") list(nrm, w, 3, 0);
    else if (kind === "o" || kind === "g") use(line.slice(kind.length).trim() || "Group");
    else if (kind === "f") {
      if (!group) use("Object");
      face.length = 0;
      for (let k = 1; k < w.length; k++) {
        const parts = w[k].split("/");
        const p = s3ObjIndex(parts[0], pos.n / 3);
        const t = s3ObjIndex(parts[1], tex.n / 2);
        const n = s3ObjIndex(parts[2], nrm.n / 3);
        const key = p + "/" + t + "/" + n;
        let v = group.keys.get(key);
        if (v === undefined) {
          budget.take(1, 0);
          v = group.P.n / 3;
          group.keys.set(key, v);
          group.P.room(3); group.N.room(3); group.uv.room(2);
          for (let c = 0; c < 3; c++) group.P.push(p >= 0 ? pos.a[3 * p + c] : 0);
          for (let c = 0; c < 3; c++) group.N.push(n >= 0 ? nrm.a[3 * n + c] : 0);
          group.uv.push(t >= 0 ? tex.a[2 * t] : 0);
          group.uv.push(t >= 0 ? 1 - tex.a[2 * t + 1] : 1);
          group.hasN.push(n >= 0);
        }
        face.push(v);
      }
      if (face.length >= 3) {
        budget.take(0, face.length - 2);
        group.idx.room(3 * (face.length - 2));
        for (let i = 1; i + 1 < face.length; i++) {
          group.idx.push(face[0]);
          group.idx.push(face[i]);
          group.idx.push(face[i + 1]);
        }
      }
    }
  }
  const raw = { batches: [], nodes: [], meta: [], fmt: "OBJ" };
  for (const g of groups.values()) {
    if (g.idx.n === 0) continue;
    const P = g.P.done(), N = g.N.done(), idx = g.idx.done();
    // Vertices without a normal of their own get the smooth one of their
    // faces, also when other vertices of the group have normals.
    if (g.hasN.indexOf(false) >= 0) {
      const smooth = new Float32Array(N.length);
      s3Normals(P, idx, smooth);
      for (let v = 0; v < g.hasN.length; v++) {
        if (!g.hasN[v]) N.set(smooth.subarray(3 * v, 3 * v + 3), 3 * v);
      }
    }
    const jaw = S3_JAW_RE.test(g.name);
    raw.batches.push({ P: P, N: N, uv: g.uv.done(), idx: idx, jaw: jaw, node: raw.nodes.length, color: [0.8, 0.8, 0.82], texIndex: -1 });
    raw.nodes.push({ name: g.name, parent: -1, piv: [0, 0, 0], mesh: true, jaw: jaw });
  }
  if (!raw.batches.length) throw s3Fail("no meshes");
  raw.meta.push("Wavefront OBJ · " + raw.batches.length +
    tr(" objects/groups (materials and textures of .mtl files are not loaded)",
      " Objekte/Gruppen (Materialien und Texturen aus .mtl-Dateien werden nicht geladen)"));
  return raw;
}
