// Every model reader fed with mutated copies of small valid files (flipped
// bytes, extreme 32-bit values, cut and repeated pieces), from a fixed seed
// so a failure repeats: each load ends, never throws, shows either the
// loaded text or a refusal, and a refusal leaves the model shown before.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const M = require("./support/models");

const ROUNDS = 200;

let browser = null;
let session = null;

before(async function () {
  browser = await launch();
  session = await openPage(browser);
});

after(async function () {
  if (session) await session.close();
  if (browser) await browser.close();
});

function seeds() {
  const positions = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0.5];
  const normals = [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1];
  const uv = [0, 0, 1, 0, 1, 1, 0, 1];
  const indices = [0, 1, 2, 0, 2, 3];
  const bin = Buffer.concat([M.floats(positions), M.floats(normals), M.floats(uv), M.uints(indices)]);
  const doc = {
    asset: { version: "2.0", generator: "fuzz" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ name: "Head", children: [1], rotation: [0, 0.3826834, 0, 0.9238795] }, { name: "Jaw", mesh: 0, translation: [0, -1, 0] }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1, TEXCOORD_0: 2 }, indices: 3, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [1, 0.2, 0.2, 1] } }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: 48 }, { buffer: 0, byteOffset: 48, byteLength: 48 },
      { buffer: 0, byteOffset: 96, byteLength: 32 }, { buffer: 0, byteOffset: 128, byteLength: 24 }
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 4, type: "VEC3" }, { bufferView: 1, componentType: 5126, count: 4, type: "VEC3" },
      { bufferView: 2, componentType: 5126, count: 4, type: "VEC2" }, { bufferView: 3, componentType: 5125, count: 6, type: "SCALAR" }
    ]
  };
  const quad = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 1]];
  const faces = [[0, 1, 2, 3], [0, 1, 4], [1, 2, 4]];
  const objText = ["v 0 0 0", "v 1 0 0", "v 1 1 0", "v 0 1 0", "vt 0 0", "vt 1 1", "vn 0 0 1",
    "o Skull", "f 1/1/1 2/2/1 3/2/1 4/1/1", "g left_eye", "f -4 -3 -2", "g jaw", "f 1//1 3//1 4//1"].join("\n") + "\n";
  return [
    ["GLB", M.glb(doc, bin), "fuzz.glb"],
    ["JSON glTF", M.gltfEmbedded(doc, bin), "fuzz.gltf"],
    ["OBJ", Buffer.from(objText), "fuzz.obj"],
    ["binary STL", M.stlBinary(M.cubeTriangles(1), "solid fuzz"), "fuzz.stl"],
    ["ASCII STL", M.stlAscii(M.cubeTriangles(1).slice(0, 4)), "fuzz.stl"],
    ["ASCII PLY", M.ply("ascii", quad, faces), "fuzz.ply"],
    ["binary little-endian PLY", M.ply("binary_little_endian", quad, faces), "fuzz.ply"],
    ["binary big-endian PLY", M.ply("binary_big_endian", quad, faces), "fuzz.ply"]
  ];
}

describe("mutated model files", function () {
  for (const [kind, bytes, name] of seeds()) {
    it(kind + ": " + ROUNDS + " mutants each end in the loaded text or a refusal that keeps the model", async function () {
      const got = await session.evaluate(async function (a) {
        const [b64, name, rounds, seed] = a;
        const bin = atob(b64);
        const original = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) original[i] = bin.charCodeAt(i);
        let state = seed >>> 0;
        const random = function () {
          state = (state + 0x6D2B79F5) >>> 0;
          let t = state;
          t = Math.imul(t ^ (t >>> 15), t | 1);
          t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
          return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
        const pick = function (n) { return Math.floor(random() * n); };
        const extremes = [0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFF, 4096, 0x7F800000, 0x7FC00000];
        const mutate = function () {
          let bytes = original.slice();
          for (let k = 1 + pick(3); k > 0; k--) {
            const how = pick(5);
            if (how === 0) {
              bytes[pick(bytes.length)] ^= 1 << pick(8);
            } else if (how === 1 && bytes.length >= 4) {
              const at = pick(bytes.length - 3);
              new DataView(bytes.buffer).setUint32(at, random() < 0.7 ? extremes[pick(extremes.length)] : pick(4294967296), random() < 0.5);
            } else if (how === 2) {
              bytes = bytes.slice(0, pick(bytes.length + 1));
            } else if (how === 3 && bytes.length) {
              const from = pick(bytes.length), to = from + pick(Math.min(64, bytes.length - from) + 1);
              const at = pick(bytes.length + 1);
              const out = new Uint8Array(bytes.length + to - from);
              out.set(bytes.subarray(0, at));
              out.set(bytes.subarray(from, to), at);
              out.set(bytes.subarray(at), at + to - from);
              bytes = out;
            } else if (bytes.length) {
              bytes[pick(bytes.length)] = "0123456789-.e /\n"[pick(16)].charCodeAt(0);
            }
          }
          return bytes;
        };
        const refusals = new Set(["draco", "extbuf", "unsupported", "format"].map(function (code) { return s3ErrorText(new Error(code)); }));
        const current = function () { const st = s3Store(); return st.model || st.pendingModel; };
        const out = { loaded: 0, refused: 0, broken: [] };
        for (let r = 0; r < rounds; r++) {
          const before = current();
          const file = new File([mutate()], name);
          try {
            await loadModelFile(file);
          } catch (error) {
            out.broken.push(r + ": threw " + error);
            continue;
          }
          const info = $("modelInfo").textContent;
          if (info.indexOf("Model loaded: " + name) === 0 && current() !== before) out.loaded++;
          else if (refusals.has(info) && current() === before) out.refused++;
          else out.broken.push(r + ": " + info);
        }
        return out;
      }, [bytes.toString("base64"), name, ROUNDS, 0x5EED + bytes.length]);
      assert.deepEqual(got.broken, []);
      assert.equal(got.loaded + got.refused, ROUNDS);
      assert.ok(got.refused > 0, "no mutant was refused, so the mutations found nothing to check");
      assert.deepEqual(session.errors.map(String), []);
    });
  }
});
