// The 3D model loaders: a table of small model files in every format with
// the model each gives (format, triangles, normalised box, nodes, eyes, jaw)
// or the text each refusal shows; files that are malformed or too large in
// every way the readers check; what a load does to the current model, the
// part selectors, the information line and the native model slot; texture
// pictures; and the upload into a WebGL context.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const M = require("./support/models");

let browser = null;
let session = null;

before(async function () {
  browser = await launch();
  session = await openPage(browser);
  // Page-side tools: a File from base64, and a summary of what the reader
  // made of it (or the text its refusal shows).
  await session.evaluate(function () {
    window.__models = {
      file(b64, name) {
        const bin = atob(b64);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        return new File([bytes], name);
      },
      round(v) { return Math.round(v * 1e4) / 1e4 + 0; },
      summary(m) {
        const r = window.__models.round;
        const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
        for (const b of m.batches) {
          for (let i = 0; i < b.P.length; i++) {
            lo[i % 3] = Math.min(lo[i % 3], b.P[i]);
            hi[i % 3] = Math.max(hi[i % 3], b.P[i]);
          }
        }
        return {
          fmt: m.fmt, tris: m.tris, batches: m.batches.length,
          nodes: m.nodes.map(function (n) { return n.name; }),
          box: [lo.map(r), hi.map(r)],
          eyes: m.eyes.map(function (e) { return e.map(r); }),
          hasJaw: m.hasJaw
        };
      },
      async parse(b64, name) {
        try {
          return window.__models.summary(await s3ParseAny(window.__models.file(b64, name)));
        } catch (error) {
          return { error: s3ErrorText(error) };
        }
      }
    };
  });
});

after(async function () {
  if (session) await session.close();
  if (browser) await browser.close();
});

function parse(buffer, name) {
  return session.evaluate(function (a) { return window.__models.parse(a[0], a[1]); }, [buffer.toString("base64"), name]);
}

const GENERIC = "The model could not be read (GLB, glTF, OBJ, STL or PLY expected).";
const UNIT_TRIANGLE_BOX = [[-0.5, -0.5, 0], [0.5, 0.5, 0]];
// A triangle in the ground plane after the Z-up to Y-up turn.
const TURNED_TRIANGLE_BOX = [[-0.5, 0, -0.5], [0.5, 0, 0.5]];

const tri = M.triangleDoc(M.TRIANGLE, [0, 1, 2]);

function docWith(change) {
  const copy = JSON.parse(JSON.stringify(tri.doc));
  change(copy);
  return copy;
}

const quad = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]];

function obj(lines) {
  return Buffer.from(lines.join("\n") + "\n", "utf8");
}

describe("model files", function () {
  // [case, file, name, expected summary fields or { error }]
  const cases = [
    ["a one-triangle GLB", M.glb(tri.doc, tri.bin), "a.glb",
      { fmt: "glTF", tris: 1, batches: 1, nodes: ["Tri"], box: UNIT_TRIANGLE_BOX }],
    ["a JSON glTF with embedded data", M.gltfEmbedded(tri.doc, tri.bin), "a.gltf",
      { fmt: "glTF", tris: 1, box: UNIT_TRIANGLE_BOX }],
    ["a JSON glTF recognised by its first byte", M.gltfEmbedded(tri.doc, tri.bin), "model.bin", { fmt: "glTF", tris: 1 }],
    ["a GLB whose JSON chunk length is not a multiple of 4", M.glb(tri.doc, tri.bin, { unaligned: true }), "u.glb",
      { fmt: "glTF", tris: 1, box: UNIT_TRIANGLE_BOX }],
    ["a glTF whose data lies in an external .bin",
      Buffer.from(JSON.stringify(docWith(function (d) { d.buffers = [{ uri: "tri.bin", byteLength: 48 }]; }))), "x.gltf",
      { error: "This .gltf uses external .bin/texture files. Please export it as .glb (single file)." }],
    ["a glTF that requires Draco", M.glb(docWith(function (d) { d.extensionsRequired = ["KHR_draco_mesh_compression"]; }), tri.bin), "d.glb",
      { error: "This model uses Draco compression, which is not supported. Please export it without compression." }],
    ["a glTF that only uses Draco", M.glb(docWith(function (d) { d.extensionsUsed = ["KHR_draco_mesh_compression"]; }), tri.bin), "d.glb",
      { error: "This model uses Draco compression, which is not supported. Please export it without compression." }],
    ["points, lines and strips only", M.glb(docWith(function (d) {
      d.meshes[0].primitives = [0, 1, 5, 6].map(function (mode) { return { attributes: { POSITION: 0 }, mode: mode }; });
    }), tri.bin), "p.glb", { error: GENERIC }],
    ["an empty .gltf", Buffer.alloc(0), "e.gltf", { error: GENERIC }],
    ["an OBJ quad given by negative indices",
      obj(["# a quad", "v 0 0 0", "v 1 0 0", "v 1 1 0", "v 0 1 0", "f -4 -3 -2 -1"]), "q.obj",
      { fmt: "OBJ", tris: 2, nodes: ["Object"], box: UNIT_TRIANGLE_BOX }],
    ["an OBJ with a jaw group", obj(["v 0 0 0", "v 1 0 0", "v 1 1 0", "v 0 1 0", "vt 0 0", "vn 0 0 1",
      "o Head", "f 1/1/1 2/1/1 3/1/1\r", "g lower_jaw", "f 1//1 3//1 4//1", "g Head", "f 2 3 4"]), "j.obj",
    { fmt: "OBJ", tris: 3, batches: 2, nodes: ["Head", "lower_jaw"], hasJaw: true }],
    ["a binary STL whose header starts with \"solid\"", M.stlBinary([M.TRIANGLE, M.TRIANGLE], "solid exported by a tool"), "s.stl",
      { fmt: "STL", tris: 2, nodes: ["STL mesh"], box: TURNED_TRIANGLE_BOX }],
    ["an STL whose size does not match its count (read as text)",
      Buffer.concat([M.stlBinary([M.TRIANGLE], "binary"), Buffer.alloc(1)]), "s.stl", { error: GENERIC }],
    ["an ASCII STL cube", M.stlAscii(M.cubeTriangles(2)), "cube.stl",
      { fmt: "STL", tris: 12, box: [[-0.5, -0.5, -0.5], [0.5, 0.5, 0.5]] }],
    ["an ASCII PLY", M.ply("ascii", quad, [[0, 1, 2, 3]]), "q.ply",
      { fmt: "PLY", tris: 2, nodes: ["PLY mesh"], box: TURNED_TRIANGLE_BOX }],
    ["a binary little-endian PLY", M.ply("binary_little_endian", quad, [[0, 1, 2, 3]]), "q.ply",
      { fmt: "PLY", tris: 2, box: TURNED_TRIANGLE_BOX }],
    ["a binary big-endian PLY", M.ply("binary_big_endian", quad, [[0, 1, 2, 3]]), "q.dat",
      { fmt: "PLY", tris: 2, box: TURNED_TRIANGLE_BOX }],
    ["a PLY of vertices only", M.ply("ascii", quad, []), "v.ply", { error: GENERIC }],
    ["one eye-named node", obj(["v -1 -1 0", "v 1 -1 0", "v 0 1 0", "v 0.4 0.2 0.3", "v 0.5 0.2 0.3", "v 0.45 0.3 0.3",
      "g skull", "f 1 2 3", "g Eye_R", "f 4 5 6"]), "e.obj",
    { eyes: [[-0.225, 0.125, 0.075], [0.225, 0.125, 0.075]] }],
    ["three eyes and an eyelid", obj(["v -1 0 0", "v 0 0 0", "v 1 0 0", "v 0 1 0",
      "g eye1", "f 1 2 4", "g pupil2", "f 2 3 4", "g iris3", "f 1 3 4", "g eyelid", "f 1 2 3"]), "e3.obj",
    { eyes: [[-0.25, 0, 0], [0.25, 0, 0]] }],
    ["a model that is all jaw", obj(["v 0 0 0", "v 1 0 0", "v 0 1 0", "g Unterkiefer", "f 1 2 3"]), "k.obj",
      { hasJaw: false }],
    ["a model of zero size", obj(["v 2 2 2", "v 2 2 2", "v 2 2 2", "f 1 2 3"]), "z.obj",
      { tris: 1, box: [[0, 0, 0], [0, 0, 0]] }],
    ["an FBX file", Buffer.from("Kaydara FBX Binary"), "scene.fbx",
      { error: "FBX/DAE/3DS/Blend files are not supported. Please export as .glb, .obj, .stl or .ply." }],
    ["a USDZ file", Buffer.from("PK"), "scene.USDZ",
      { error: "FBX/DAE/3DS/Blend files are not supported. Please export as .glb, .obj, .stl or .ply." }],
    ["an unknown file", Buffer.from("hello"), "notes.txt", { error: GENERIC }]
  ];
  for (const c of cases) {
    it(c[0], async function () {
      const got = await parse(c[1], c[2]);
      const want = c[3];
      const picked = {};
      for (const key of Object.keys(want)) picked[key] = got[key];
      if (got.error && !want.error) assert.fail(c[0] + " was refused: " + got.error);
      assert.deepEqual(picked, want);
    });
  }

  it("places a node reachable from two parents under the first only", async function () {
    const doc = docWith(function (d) {
      d.scenes = [{ nodes: [0, 1] }];
      d.nodes = [{ name: "A", translation: [10, 0, 0], children: [2] }, { name: "B", translation: [0, 10, 0], children: [2] },
        { name: "Shared", mesh: 0 }];
    });
    const got = await session.evaluate(async function (a) {
      const m = await s3ParseAny(window.__models.file(a[0], "two.glb"));
      return { batches: m.batches.length, parents: m.nodes.map(function (n) { return n.parent; }),
        pivots: m.nodes.map(function (n) { return n.piv.map(window.__models.round); }) };
    }, [M.glb(doc, tri.bin).toString("base64")]);
    assert.equal(got.batches, 1);
    assert.deepEqual(got.parents, [-1, -1, 0]);
    assert.deepEqual(got.pivots[2], got.pivots[0]);
  });

  it("offers at most 399 moving parts, none numbered above the controls' maximum", async function () {
    const many = function (empty, meshes) {
      return docWith(function (d) {
        d.nodes = [];
        for (let i = 0; i < empty; i++) d.nodes.push({ name: "Empty " + i });
        for (let i = 0; i < meshes; i++) d.nodes.push({ mesh: 0, translation: [i, 0, 0] });
        d.scenes = [{ nodes: d.nodes.map(function (n, i) { return i; }) }];
      });
    };
    const got = await session.evaluate(async function (files) {
      const out = [];
      for (const b64 of files) {
        const m = await s3ParseAny(window.__models.file(b64, "many.glb"));
        s3BuildPartUI(m);
        const values = Array.from($("partSel1").options).map(function (o) { return Number(o.value); });
        out.push({ listed: s3PartList(m).length, options: values.length, top: Math.max.apply(null, values),
          controlMax: Number($("s3P1Part").max) });
      }
      return out;
    }, [M.glb(many(0, 450), tri.bin).toString("base64"), M.glb(many(10, 420), tri.bin).toString("base64")]);
    assert.deepEqual(got[0], { listed: 399, options: 400, top: 399, controlMax: 400 });
    assert.ok(got[1].top <= got[1].controlMax, JSON.stringify(got[1]));
    assert.equal(got[1].listed, 390);
  });

  it("lists the glTF file's own information", async function () {
    const doc = docWith(function (d) {
      d.asset = { version: "2.0", generator: "Test writer", copyright: "The tests", extras: { take: 3 } };
      d.animations = [{ name: "Idle" }, {}];
      d.skins = [];
      d.meshes[0].primitives[0].targets = [{}, {}];
    });
    const lines = await session.evaluate(async function (b64) {
      const m = await s3ParseAny(window.__models.file(b64, "info.glb"));
      s3BuildPartUI(m);
      return $("modelParts").textContent.split("\n");
    }, M.glb(doc, tri.bin).toString("base64"));
    assert.deepEqual(lines, [
      "glTF · 1 parts/nodes · 1 meshes · 0k triangles",
      "glTF 2.0 · Test writer",
      "\u00A9 The tests",
      "{\"take\":3}",
      "1 meshes · 0 materials · 0 textures · 0 skins · 2 animations (Idle, ?)",
      "2 morph targets (not animated)",
      "Eyes: not found – use the eye sliders"
    ]);
  });

  it("gives vertices without a normal the smooth normal of their faces", async function () {
    const normals = await session.evaluate(async function (b64) {
      const m = await s3ParseAny(window.__models.file(b64, "n.obj"));
      return Array.from(m.batches[0].N).map(window.__models.round);
    }, obj(["v 0 0 0", "v 1 0 0", "v 0 1 0", "v 0 0 1", "vn 1 0 0", "f 1//1 2//1 3//1", "f 1 2 4"]).toString("base64"));
    // The first face's vertices carry the file's normal; the second face's
    // (without normals) get its face normal, that of (0,0,0), (1,0,0), (0,0,1).
    assert.deepEqual(normals, [1, 0, 0, 1, 0, 0, 1, 0, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0]);
  });
});

describe("malformed and oversized files", function () {
  const at = function (change) { return M.glb(docWith(change), tri.bin); };
  const plyText = function (lines) { return Buffer.from(lines.join("\n") + "\n", "latin1"); };
  const nanStl = M.stlBinary([[0, 0, 0, NaN, 0, 0, 0, 1, 0]], "nan");
  // Each is refused with the generic text.
  const cases = [
    ["a GLB chunk longer than the file", M.glb(tri.doc, tri.bin, { lengths: { [0x004E4942]: 1 << 20 } }), "c.glb"],
    ["an accessor reaching past its buffer view", at(function (d) { d.accessors[0].count = 4; }), "a.glb"],
    ["an accessor offset past its buffer view", at(function (d) { d.accessors[1].byteOffset = 4; }), "a.glb"],
    ["a buffer view past the buffer", at(function (d) { d.bufferViews[1].byteLength = 400; }), "v.glb"],
    ["a stride smaller than an element", at(function (d) { d.bufferViews[0].byteStride = 4; }), "s.glb"],
    ["an unknown component type", at(function (d) { d.accessors[0].componentType = 5130; }), "t.glb"],
    ["an unknown accessor type", at(function (d) { d.accessors[0].type = "VEC5"; }), "t.glb"],
    ["float indices", at(function (d) { d.accessors[1].componentType = 5126; }), "t.glb"],
    ["an index past the vertices", M.glb(M.triangleDoc(M.TRIANGLE, [0, 1, 3]).doc, M.triangleDoc(M.TRIANGLE, [0, 1, 3]).bin), "i.glb"],
    ["a buffer view in a second buffer", at(function (d) {
      d.buffers.push({ byteLength: 48, uri: "data:application/octet-stream;base64," + Buffer.alloc(48).toString("base64") });
      d.bufferViews[0].buffer = 1;
    }), "b.glb"],
    ["a scene that does not exist", at(function (d) { d.scene = 3; }), "n.glb"],
    ["malformed JSON", Buffer.from("{\"asset\": "), "j.gltf"],
    ["broken base64 data", Buffer.from(JSON.stringify(docWith(function (d) { d.buffers = [{ uri: "data:;base64,@@@@", byteLength: 4 }]; }))), "b.gltf"],
    ["more vertices than the budget", at(function (d) { d.accessors[0] = { componentType: 5126, count: 6000000, type: "VEC3" }; delete d.meshes[0].primitives[0].indices; }), "big.glb"],
    ["a mesh instanced past the budget", at(function (d) {
      d.accessors[0] = { componentType: 5126, count: 2000000, type: "VEC3" };
      delete d.meshes[0].primitives[0].indices;
      d.nodes = [{ mesh: 0 }, { mesh: 0 }, { mesh: 0 }];
      d.scenes = [{ nodes: [0, 1, 2] }];
    }), "inst.glb"],
    ["a NaN coordinate", nanStl, "nan.stl"],
    ["a coordinate beyond float range", obj(["v 1e39 0 0", "v 1 0 0", "v 0 1 0", "f 1 2 3"]), "inf.obj"],
    ["a coordinate that is not a number", obj(["v x 0 0", "v 1 0 0", "v 0 1 0", "f 1 2 3"]), "x.obj"],
    ["a PLY counting a trillion vertices", plyText(["ply", "format ascii 1.0", "element vertex 1000000000000", "property float x", "end_header", "0"]), "t.ply"],
    ["a PLY face list longer than the file", Buffer.concat([plyText(["ply", "format binary_little_endian 1.0", "element vertex 3",
      "property float x", "property float y", "property float z", "element face 1", "property list uchar int vertex_indices", "end_header"]),
    M.floats(M.TRIANGLE), Buffer.from([255, 0, 0, 0, 0])]), "l.ply"],
    ["a PLY face naming a missing vertex", M.ply("ascii", quad, [[0, 1, 7]]), "f.ply"],
    ["a PLY whose header ends after 8 KiB", Buffer.concat([plyText(["ply", "format ascii 1.0"].concat(new Array(900).fill("comment padding"))),
      M.ply("ascii", quad, [[0, 1, 2]]).subarray(4)]), "h.ply"],
    ["a PLY without the end of its header", Buffer.from("ply\nformat ascii 1.0\nelement vertex 3\n"), "h.ply"]
  ];
  it("refuses each with the generic text (" + cases.length + " cases)", async function () {
    const got = [];
    for (const c of cases) got.push((await parse(c[1], c[2])).error);
    assert.deepEqual(got.map(function (text, i) { return cases[i][0] + ": " + text; }),
      cases.map(function (c) { return c[0] + ": " + GENERIC; }));
  });

  it("refuses a file larger than a media slot without reading it", async function () {
    const got = await session.evaluate(async function () {
      let read = false;
      const huge = { name: "huge.stl", size: s3FileLimit() + 1, arrayBuffer() { read = true; return new ArrayBuffer(0); } };
      try {
        await s3ParseAny(huge);
        return "parsed";
      } catch (error) {
        return s3ErrorText(error) + (read ? " (read)" : "");
      }
    });
    assert.equal(got, GENERIC);
  });

  it("shows the refusals in German", async function () {
    const got = await session.evaluate(function () {
      document.documentElement.setAttribute("lang", "de");
      try {
        return ["draco", "extbuf", "unsupported", "no meshes", "ply"].map(function (code) { return s3ErrorText(new Error(code)); });
      } finally {
        document.documentElement.setAttribute("lang", "en");
      }
    });
    assert.deepEqual(got, [
      "Dieses Modell nutzt Draco-Kompression, die nicht unterstützt wird. Bitte ohne Kompression exportieren.",
      "Diese .gltf nutzt externe .bin-/Textur-Dateien. Bitte als .glb (eine Datei) exportieren.",
      "FBX/DAE/3DS/Blend werden nicht unterstützt. Bitte als .glb, .obj, .stl oder .ply exportieren.",
      "Das Modell konnte nicht gelesen werden (GLB, glTF, OBJ, STL oder PLY erwartet).",
      "Das Modell konnte nicht gelesen werden (GLB, glTF, OBJ, STL oder PLY erwartet)."
    ]);
  });
});
