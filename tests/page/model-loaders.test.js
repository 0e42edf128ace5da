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
      d.accessors[0] = { componentType: 5126, count: 2600000, type: "VEC3" };
      delete d.meshes[0].primitives[0].indices;
      d.nodes = [{ mesh: 0 }, { mesh: 0 }];
      d.scenes = [{ nodes: [0, 1] }];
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

describe("loading a model", function () {
  const jawObj = obj(["v 0 0 0", "v 1 0 0", "v 1 1 0", "v 0 1 0", "vt 0.25 0.75",
    "g Head", "f 1/1 2/1 3/1", "g lower_jaw", "f 1 3 4"]);
  const stl = M.stlBinary([M.TRIANGLE], "part");
  const NO_JAW = "No separate jaw part found – use \"Split by height\" to open the lower part of the model, or pick moving parts below.";

  // Page-side: the model shown or waiting to be shown, and a stand-in for
  // the native slot's upload that records its calls.
  before(async function () {
    await session.evaluate(function () {
      window.__models.current = function () { const st = s3Store(); return st.model || st.pendingModel; };
      window.__models.uploads = [];
      window.uploadMedia = function (slot, file, name) {
        window.__models.uploads.push([slot, name, file.size]);
        return Promise.resolve(true);
      };
      window.loadedRev = { bg: -1, logo: -1, model: 7 };
      // A file whose bytes arrive only when the test says so.
      window.__models.held = function (b64, name) {
        const file = window.__models.file(b64, name);
        const held = { name: name, size: file.size, open: null };
        held.arrayBuffer = function () {
          return new Promise(function (resolve) { held.open = function () { resolve(file.arrayBuffer()); }; });
        };
        return held;
      };
    });
  });

  it("shows a picked model, builds the selectors and stores the file in the native slot", async function () {
    const got = await session.evaluate(async function (files) {
      await loadModelFile(window.__models.file(files[0], "skull.obj"));
      const picked = { info: $("modelInfo").textContent, options: $("partSel1").options.length,
        uploads: window.__models.uploads.slice(), rev: loadedRev.model };
      loadedRev.model = 9;
      await loadModelFile(window.__models.file(files[1], "part.stl"), true);
      return [picked, { info: $("modelInfo").textContent, uploads: window.__models.uploads.length, rev: loadedRev.model }];
    }, [jawObj.toString("base64"), stl.toString("base64")]);
    assert.deepEqual(got[0], { info: "Model loaded: skull.obj (0k triangles). A jaw part was found and will open on the kick.",
      options: 3, uploads: [["model", "skull.obj", jawObj.length]], rev: -1 });
    assert.deepEqual(got[1], { info: "Model loaded: part.stl (0k triangles). " + NO_JAW, uploads: 1, rev: 9 });
  });

  it("keeps the model, its selectors and the slot when a file is refused", async function () {
    const got = await session.evaluate(async function (files) {
      await loadModelFile(window.__models.file(files[0], "skull.obj"));
      const before = window.__models.current();
      const uploads = window.__models.uploads.length;
      await loadModelFile(window.__models.file(files[1], "broken.glb"));
      return { same: window.__models.current() === before, options: $("partSel1").options.length,
        info: $("modelInfo").textContent, uploads: window.__models.uploads.length - uploads };
    }, [jawObj.toString("base64"), Buffer.from("glTF\x02\0\0\0\xff\xff\0\0\x40\0\0\0JSON", "latin1").toString("base64")]);
    assert.deepEqual(got, { same: true, options: 3, info: GENERIC, uploads: 0 });
  });

  it("lets the newest pick win and drops a load that \"Remove model\" overtook", async function () {
    const got = await session.evaluate(async function (files) {
      const slow = window.__models.held(files[0], "slow.obj");
      const first = loadModelFile(slow);
      await loadModelFile(window.__models.file(files[1], "newer.stl"));
      slow.open();
      await first;
      const newest = { current: window.__models.current().name, info: $("modelInfo").textContent };
      const late = window.__models.held(files[0], "late.obj");
      const pending = loadModelFile(late);
      $("clearModel").click();
      late.open();
      await pending;
      return [newest, { current: window.__models.current(), info: $("modelInfo").textContent }];
    }, [jawObj.toString("base64"), stl.toString("base64")]);
    assert.deepEqual(got, [
      { current: "newer.stl", info: "Model loaded: newer.stl (0k triangles). " + NO_JAW },
      { current: null, info: "No model loaded." }
    ]);
  });

  it("says so when the scene cannot run, and keeps the model for it", async function () {
    const got = await session.evaluate(async function (b64) {
      // The scene's context could not be made: it is not tried again.
      const kept = { gl: s3.gl, fail: s3.fail };
      s3.gl = null;
      s3.fail = true;
      try {
        await loadModelFile(window.__models.file(b64, "s.stl"));
      } finally {
        s3.gl = kept.gl;
        s3.fail = kept.fail;
      }
      return { info: $("modelInfo").textContent, current: window.__models.current().name };
    }, stl.toString("base64"));
    assert.deepEqual(got, { info: "The model was read, but the 3D scene cannot run here (WebGL is not available).", current: "s.stl" });
  });

  it("publishes a chosen part, follows its control and shows node names as text only", async function () {
    const name = "<img src=x onerror=\"window.__pwned=1\">" + "n".repeat(60);
    const doc = docWith(function (d) {
      d.nodes = [{ name: "Group", children: [1] }, { name: name, mesh: 0 }];
    });
    await session.clearCommands();
    const got = await session.evaluate(async function (b64) {
      await loadModelFile(window.__models.file(b64, "named.glb"));
      const select = $("partSel2");
      select.value = "2";
      select.dispatchEvent(new Event("change"));
      $("s3P3Part").value = "1";
      s3SyncPartSel();
      return { texts: Array.from(select.options).map(function (o) { return o.textContent; }), control: $("s3P2Part").value,
        synced: $("partSel3").value, markup: $("partSel").querySelectorAll("img").length, pwned: Boolean(window.__pwned) };
    }, M.glb(doc, tri.bin).toString("base64"));
    assert.deepEqual(got, { texts: ["none", "Group [group]", name.slice(0, 48)], control: "2", synced: "1", markup: 0, pwned: false });
    const sets = (await session.commands("parameterSet")).filter(function (c) { return c.id === "s3P2Part"; });
    assert.deepEqual(sets.map(function (c) { return c.value; }), [2]);
  });

  it("decodes each texture picture once, within the context's size, and survives one that is broken", async function () {
    const wide = M.png(4100, 2, [200, 100, 50]);
    const small = M.png(2, 2, [10, 20, 30]);
    const garbage = Buffer.from("not a picture at all");
    const base = Buffer.concat([M.floats(M.TRIANGLE), M.uints([0, 1, 2])]);
    const bin = Buffer.concat([base, wide, garbage]);
    const prim = function (material) { return { attributes: { POSITION: 0 }, indices: 1, material: material }; };
    const doc = docWith(function (d) {
      d.bufferViews.push({ buffer: 0, byteOffset: base.length, byteLength: wide.length },
        { buffer: 0, byteOffset: base.length + wide.length, byteLength: garbage.length });
      d.buffers = [{ byteLength: bin.length }];
      d.images = [{ bufferView: 2, mimeType: "image/png" }, { bufferView: 3 }, { uri: "data:image/png;base64," + small.toString("base64") },
        { uri: "textures/outside.png" }];
      d.textures = [{ source: 0 }, { source: 1 }, { source: 2 }, { source: 3 }];
      d.materials = [0, 1, 2, 3].map(function (t) {
        return { pbrMetallicRoughness: { baseColorFactor: [1, 0.5, 0.25, 1], baseColorTexture: { index: t } } };
      });
      d.meshes[0].primitives = [prim(0), prim(0), prim(1), prim(2), prim(3)];
    });
    const got = await session.evaluate(async function (b64) {
      const logged = [];
      const error = console.error;
      console.error = function (label) { logged.push(String(label)); };
      let m;
      try {
        m = await s3ParseAny(window.__models.file(b64, "tex.glb"));
      } finally {
        console.error = error;
      }
      const b = m.batches;
      return { widths: b.map(function (x) { return x.bitmap ? x.bitmap.width : 0; }), shared: b[0].bitmap === b[1].bitmap,
        limit: s3TextureLimit(), colour: b[0].color, texIndex: b.map(function (x) { return x.texIndex; }), logged: logged };
    }, M.glb(doc, bin).toString("base64"));
    const side = Math.min(4100, got.limit);
    assert.deepEqual(got, { widths: [side, side, 0, 2, 0], shared: true, limit: got.limit, colour: [1, 0.5, 0.25],
      texIndex: [0, 0, 1, 2, 3], logged: ["Korvanel 3D texture"] });
  });

  it("uploads interleaved vertices with the jaw weight, releases the model it replaces and waits while the context is lost", async function () {
    const got = await session.evaluate(async function (files) {
      const made = typeof s3 === "undefined";
      if (made) window.s3 = { gl: document.createElement("canvas").getContext("webgl2"), model: null, pendingModel: null };
      else s3Init();
      try {
        const gl = s3.gl;
        await loadModelFile(window.__models.file(files[0], "skull.obj"));
        const m = s3.model;
        const floats = m.batches.map(function (b) {
          const out = new Float32Array(b.P.length / 3 * 9);
          gl.bindBuffer(gl.ARRAY_BUFFER, b.vb);
          gl.getBufferSubData(gl.ARRAY_BUFFER, 0, out);
          return Array.from(out.subarray(0, 9)).map(window.__models.round);
        });
        const counts = m.batches.map(function (b) { return b.n; });
        const firstBuffer = m.batches[0].vb;
        await loadModelFile(window.__models.file(files[1], "part.stl"));
        const result = { floats: floats, counts: counts, replaced: s3.model !== m, released: !gl.isBuffer(firstBuffer),
          cleared: m.batches[0].vb === null, pending: s3.pendingModel };
        // With the context lost, a new model waits for the context to come back.
        gl.getExtension("WEBGL_lose_context").loseContext();
        await loadModelFile(window.__models.file(files[1], "late.stl"));
        result.lost = { info: $("modelInfo").textContent, model: s3.model, pending: s3.pendingModel && s3.pendingModel.name };
        return result;
      } finally {
        if (made) delete window.s3;
      }
    }, [jawObj.toString("base64"), stl.toString("base64")]);
    assert.equal(got.lost.info.indexOf("Model loaded: late.stl"), 0);
    assert.deepEqual(got.lost, { info: got.lost.info, model: null, pending: "late.stl" });
    delete got.lost;
    // Head: (0,0,0) with the face normal (0,0,1) and the texture point
    // (0.25, 1 - 0.75); the jaw group's first vertex has no texture point.
    assert.deepEqual(got, {
      floats: [[-0.5, -0.5, 0, 0, 0, 1, 0.25, 0.25, 0], [-0.5, -0.5, 0, 0, 0, 1, 0, 1, 1]],
      counts: [3, 3], replaced: true, released: true, cleared: true, pending: null
    });
  });
});
