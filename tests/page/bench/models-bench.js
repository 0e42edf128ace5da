// Benchmark of the 3D model readers in headless Chromium (not a test): the
// milliseconds to read and finish a model of about a million triangles as
// binary STL, GLB and binary PLY, and to upload it into a WebGL 2 context
// (software WebGL here), each against a plain ArrayBuffer copy of the same
// bytes in the same run; and the bytes the finished model keeps against the
// file's size. The files are made in the page.
//
//     cd tests/page && node bench/models-bench.js [rounds]
"use strict";

const { launch, openPage } = require("../support/harness");
const { median } = require("./stats");

const ROUNDS = Number(process.argv[2]) || 3;

// Runs in the page: a grid of side n (2 (n-1)^2 triangles) in each format.
function makeFiles(n) {
  const verts = n * n, tris = 2 * (n - 1) * (n - 1);
  const P = new Float32Array(3 * verts);
  for (let y = 0, k = 0; y < n; y++) {
    for (let x = 0; x < n; x++, k += 3) {
      P[k] = x / n; P[k + 1] = y / n; P[k + 2] = 0.1 * Math.sin(x * 0.05) * Math.cos(y * 0.07);
    }
  }
  const I = new Uint32Array(3 * tris);
  for (let y = 0, k = 0; y < n - 1; y++) {
    for (let x = 0; x < n - 1; x++) {
      const a = y * n + x;
      I.set([a, a + 1, a + n + 1, a, a + n + 1, a + n], k);
      k += 6;
    }
  }
  // Binary STL: 50 bytes a triangle.
  const stl = new ArrayBuffer(84 + 50 * tris);
  const sv = new DataView(stl);
  sv.setUint32(80, tris, true);
  for (let t = 0, o = 84; t < tris; t++, o += 50) {
    for (let v = 0; v < 3; v++) {
      const p = 3 * I[3 * t + v];
      for (let c = 0; c < 3; c++) sv.setFloat32(o + 12 + 12 * v + 4 * c, P[p + c], true);
    }
  }
  // GLB: positions and 32-bit indices.
  const binLength = P.byteLength + I.byteLength;
  const doc = {
    asset: { version: "2.0" }, scenes: [{ nodes: [0] }], nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [{ byteLength: binLength }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: P.byteLength }, { buffer: 0, byteOffset: P.byteLength, byteLength: I.byteLength }],
    accessors: [{ bufferView: 0, componentType: 5126, count: verts, type: "VEC3" }, { bufferView: 1, componentType: 5125, count: I.length, type: "SCALAR" }]
  };
  let json = new TextEncoder().encode(JSON.stringify(doc));
  const jsonLength = Math.ceil(json.length / 4) * 4;
  const glb = new Uint8Array(12 + 8 + jsonLength + 8 + binLength);
  const gv = new DataView(glb.buffer);
  glb.set([0x67, 0x6C, 0x54, 0x46], 0);
  gv.setUint32(4, 2, true);
  gv.setUint32(8, glb.length, true);
  gv.setUint32(12, jsonLength, true);
  gv.setUint32(16, 0x4E4F534A, true);
  glb.fill(0x20, 20, 20 + jsonLength);
  glb.set(json, 20);
  gv.setUint32(20 + jsonLength, binLength, true);
  gv.setUint32(24 + jsonLength, 0x004E4942, true);
  glb.set(new Uint8Array(P.buffer), 28 + jsonLength);
  glb.set(new Uint8Array(I.buffer), 28 + jsonLength + P.byteLength);
  // Binary little-endian PLY.
  const head = new TextEncoder().encode("ply\nformat binary_little_endian 1.0\nelement vertex " + verts +
    "\nproperty float x\nproperty float y\nproperty float z\nelement face " + tris +
    "\nproperty list uchar int vertex_indices\nend_header\n");
  const ply = new Uint8Array(head.length + 12 * verts + 13 * tris);
  ply.set(head);
  const pv = new DataView(ply.buffer);
  let o = head.length;
  for (let i = 0; i < P.length; i++, o += 4) pv.setFloat32(o, P[i], true);
  for (let t = 0; t < tris; t++, o += 13) {
    ply[o] = 3;
    for (let v = 0; v < 3; v++) pv.setInt32(o + 1 + 4 * v, I[3 * t + v], true);
  }
  window.__benchFiles = [new File([stl], "grid.stl"), new File([glb], "grid.glb"), new File([ply], "grid.ply")];
  return { triangles: tris, sizes: window.__benchFiles.map(function (f) { return f.size; }) };
}

async function measureOne(index) {
  const file = window.__benchFiles[index];
  let t = performance.now();
  const copy = (await file.arrayBuffer()).slice(0);
  const copyMs = performance.now() - t;
  t = performance.now();
  const m = await s3ParseAny(file);
  const parseMs = performance.now() - t;
  let kept = 0;
  for (const b of m.batches) kept += b.P.byteLength + b.N.byteLength + (b.uv ? b.uv.byteLength : 0) + b.idx.byteLength;
  const gl = s3Store().gl;
  t = performance.now();
  s3Upload(m);
  gl.finish();
  const uploadMs = performance.now() - t;
  s3Free(m);
  s3Store().model = null;
  return { copyMs: copyMs, parseMs: parseMs, uploadMs: uploadMs, kept: kept, copied: copy.byteLength, tris: m.tris };
}

async function main() {
  const browser = await launch({ asBrowser: true });
  try {
    const session = await openPage(browser, { clock: false });
    const made = await session.evaluate(makeFiles, 708);
    await session.evaluate(function () {
      if (typeof s3 === "undefined") window.s3 = { gl: document.createElement("canvas").getContext("webgl2"), model: null, pendingModel: null };
      else s3Init();
    });
    console.log(made.triangles + " triangles; " + ROUNDS + " rounds, medians");
    const names = ["binary STL", "GLB", "binary PLY"];
    for (let i = 0; i < 3; i++) {
      const runs = [];
      for (let r = 0; r < ROUNDS; r++) runs.push(await session.evaluate(measureOne, i));
      const med = function (key) { return median(runs.map(function (x) { return x[key]; })); };
      console.log(names[i].padEnd(11) + (made.sizes[i] / 1048576).toFixed(1).padStart(6) + " MiB: copy " + med("copyMs").toFixed(0) +
        " ms, parse " + med("parseMs").toFixed(0) + " ms (" + (med("parseMs") / med("copyMs")).toFixed(1) + "x copy), upload " +
        med("uploadMs").toFixed(0) + " ms; model keeps " + (runs[0].kept / 1048576).toFixed(1) + " MiB (" +
        (runs[0].kept / made.sizes[i]).toFixed(2) + "x the file)");
    }
    await session.close();
  } finally {
    await browser.close();
  }
}

main().catch(function (error) {
  console.error(error);
  process.exitCode = 1;
});
