// Small 3D model files written by the tests themselves: binary and JSON
// glTF, OBJ, STL and PLY, and the bytes of a one-colour PNG. Each builder
// returns a Buffer.
"use strict";

const zlib = require("node:zlib");

function floats(list) {
  const b = Buffer.alloc(4 * list.length);
  list.forEach(function (v, i) { b.writeFloatLE(v, 4 * i); });
  return b;
}

function uints(list) {
  const b = Buffer.alloc(4 * list.length);
  list.forEach(function (v, i) { b.writeUInt32LE(v, 4 * i); });
  return b;
}

function pad4(buffer, fill) {
  const extra = (4 - (buffer.length % 4)) % 4;
  return Buffer.concat([buffer, Buffer.alloc(extra, fill)]);
}

// A binary glTF. With `unaligned`, the JSON chunk's length is not a multiple
// of 4 (its padding follows outside the stated length, as a walker that
// rounds each step up expects).
function glb(doc, bin, options) {
  const opts = options || {};
  let json = Buffer.from(JSON.stringify(doc), "utf8");
  if (!opts.unaligned) json = pad4(json, 0x20);
  else if (json.length % 4 === 0) json = Buffer.concat([json, Buffer.from(" ")]);
  const chunks = [];
  const chunk = function (type, body) {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(opts.lengths && opts.lengths[type] !== undefined ? opts.lengths[type] : body.length, 0);
    head.writeUInt32LE(type, 4);
    chunks.push(head, pad4(body, 0));
  };
  chunk(0x4E4F534A, json);
  if (bin) chunk(0x004E4942, bin);
  const total = 12 + chunks.reduce(function (n, c) { return n + c.length; }, 0);
  const header = Buffer.alloc(12);
  header.write("glTF", 0, "latin1");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  return Buffer.concat([header].concat(chunks));
}

// The document and binary buffer of triangles given as positions and
// indices, with extra document fields merged in.
function triangleDoc(positions, indices, extra) {
  const bin = Buffer.concat([floats(positions), uints(indices)]);
  const count = positions.length / 3;
  const doc = {
    asset: { version: "2.0" },
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, name: "Tri" }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: 4 * positions.length },
      { buffer: 0, byteOffset: 4 * positions.length, byteLength: 4 * indices.length }
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: count, type: "VEC3" },
      { bufferView: 1, componentType: 5125, count: indices.length, type: "SCALAR" }
    ]
  };
  return { doc: Object.assign(doc, extra || {}), bin: bin };
}

var TRIANGLE = [0, 0, 0, 1, 0, 0, 0, 1, 0];

function gltfEmbedded(doc, bin) {
  const copy = JSON.parse(JSON.stringify(doc));
  copy.buffers = [{ byteLength: bin.length, uri: "data:application/octet-stream;base64," + bin.toString("base64") }];
  return Buffer.from(JSON.stringify(copy), "utf8");
}

// Binary STL of the triangles (9 numbers each) with the given header text
// and face normal.
function stlBinary(triangles, header, normal) {
  const out = Buffer.alloc(84 + 50 * triangles.length);
  out.write(header || "", 0, "latin1");
  out.writeUInt32LE(triangles.length, 80);
  triangles.forEach(function (t, i) {
    const o = 84 + 50 * i;
    const n = normal || [0, 0, 0];
    for (let k = 0; k < 3; k++) out.writeFloatLE(n[k], o + 4 * k);
    for (let k = 0; k < 9; k++) out.writeFloatLE(t[k], o + 12 + 4 * k);
  });
  return out;
}

// The 12 triangles of the cube from (0,0,0) to (s,s,s).
function cubeTriangles(s) {
  const c = function (i) { return [(i & 1) * s, ((i >> 1) & 1) * s, ((i >> 2) & 1) * s]; };
  const quads = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]];
  const tris = [];
  for (const q of quads) {
    tris.push([].concat(c(q[0]), c(q[1]), c(q[2])));
    tris.push([].concat(c(q[0]), c(q[2]), c(q[3])));
  }
  return tris;
}

function stlAscii(triangles) {
  const lines = ["solid cube"];
  for (const t of triangles) {
    lines.push("  facet normal 0 0 0", "    outer loop");
    for (let v = 0; v < 3; v++) lines.push("      vertex " + t.slice(3 * v, 3 * v + 3).join(" "));
    lines.push("    endloop", "  endfacet");
  }
  lines.push("endsolid cube");
  return Buffer.from(lines.join("\n") + "\n", "latin1");
}

// A PLY of the vertices (x y z each) and faces (index lists), with an extra
// per-vertex property and a per-face flag that the reader must skip.
function ply(format, vertices, faces) {
  const head = ["ply", "format " + format + " 1.0", "comment written by the tests",
    "element vertex " + vertices.length, "property float x", "property float y", "property float z", "property uchar red",
    "element face " + faces.length, "property list uchar int vertex_indices", "property uchar flags", "end_header"];
  const text = head.join("\n") + "\n";
  if (format === "ascii") {
    const body = vertices.map(function (v) { return v.join(" ") + " 200"; })
      .concat(faces.map(function (f) { return f.length + " " + f.join(" ") + " 1"; }));
    return Buffer.from(text + body.join("\n") + "\n", "latin1");
  }
  const be = format === "binary_big_endian";
  const parts = [Buffer.from(text, "latin1")];
  for (const v of vertices) {
    const b = Buffer.alloc(13);
    v.forEach(function (x, k) { if (be) b.writeFloatBE(x, 4 * k); else b.writeFloatLE(x, 4 * k); });
    b[12] = 200;
    parts.push(b);
  }
  for (const f of faces) {
    const b = Buffer.alloc(2 + 4 * f.length);
    b[0] = f.length;
    f.forEach(function (x, k) { if (be) b.writeInt32BE(x, 1 + 4 * k); else b.writeInt32LE(x, 1 + 4 * k); });
    b[1 + 4 * f.length] = 1;
    parts.push(b);
  }
  return Buffer.concat(parts);
}

function crc32(buffer) {
  let c, crc = 0xFFFFFFFF;
  for (let n = 0; n < buffer.length; n++) {
    c = (crc ^ buffer[n]) & 0xFF;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

// A width x height PNG of one RGB colour.
function png(width, height, rgb) {
  const chunk = function (type, data) {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.alloc(1 + 3 * width);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + 3 * x);
  const raw = Buffer.concat(new Array(height).fill(row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
    chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

module.exports = { floats, uints, glb, triangleDoc, TRIANGLE, gltfEmbedded, stlBinary, stlAscii, cubeTriangles, ply, png };
