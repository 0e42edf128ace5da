// STL models: binary when the size matches the triangle count in the header
// (even when the header starts with "solid"), else ASCII. Vertices are never
// shared; the file's Z-up is turned to the scene's Y-up.

function s3ParseSTL(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const budget = s3Budget();
  let P, N, count;
  let computeNormals = true;
  if (bytes.length >= 84 && 84 + 50 * view.getUint32(80, true) === bytes.length) {
    count = view.getUint32(80, true);
    budget.take(3 * count, count);
    P = new Float32Array(9 * count);
    N = new Float32Array(9 * count);
    for (let t = 0, o = 84; t < count; t++, o += 50) {
      const nx = view.getFloat32(o, true), ny = view.getFloat32(o + 4, true), nz = view.getFloat32(o + 8, true);
      if (nx !== 0 || ny !== 0 || nz !== 0) computeNormals = false;
      const base = 9 * t;
      for (let v = 0; v < 3; v++) {
        const at = o + 12 + 12 * v, k = base + 3 * v;
        P[k] = view.getFloat32(at, true);
        P[k + 1] = view.getFloat32(at + 4, true);
        P[k + 2] = view.getFloat32(at + 8, true);
        N[k] = nx; N[k + 1] = ny; N[k + 2] = nz;
      }
    }
  } else {
    const text = new TextDecoder("utf-8").decode(bytes);
    const found = s3Growable(Float32Array, 1024);
    const vertex = /vertex\s+(\S+)\s+(\S+)\s+(\S+)/g;
    for (let m = vertex.exec(text); m; m = vertex.exec(text)) {
      if (found.n >= 3 * S3_VERTEX_BUDGET) throw s3Fail("format");
      found.room(3);
      found.push(Number(m[1]));
      found.push(Number(m[2]));
      found.push(Number(m[3]));
    }
    // Three vertices make one triangle; a trailing incomplete one is dropped.
    count = Math.floor(found.n / 9);
    budget.take(3 * count, count);
    P = found.a.slice(0, 9 * count);
    N = new Float32Array(9 * count);
  }
  if (count === 0) throw s3Fail("no meshes");
  const idx = new Uint32Array(3 * count);
  for (let i = 0; i < idx.length; i++) idx[i] = i;
  if (computeNormals) s3Normals(P, idx, N);
  s3YUp(P);
  s3YUp(N);
  return s3SingleMesh(P, N, idx, "STL mesh", "STL",
    ["STL · " + count + tr(" triangles (Z-up converted to Y-up)", " Dreiecke (von Z-oben auf Y-oben umgerechnet)")]);
}
