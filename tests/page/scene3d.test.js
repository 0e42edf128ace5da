// The 3D scene layer: nothing done while it is off, the matrix and colour
// helpers, what each content shows, the backgrounds with their opacity and
// blends, the flight camera's kicks, a small model's jaw, moving parts,
// lasers and marks, the same state drawn alike, a lost and restored context,
// and the start on WebGL1 or without any WebGL. One page, drawn small.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { drawingHelpers } = require("./support/frames");
const { installUploadStandIn } = require("./support/scene3d");

let browser;
let session;
before(async function () {
  browser = await launch({ asBrowser: true });
  session = await openPage(browser, { draw: true });
  await session.evaluate(drawingHelpers);
  await session.evaluate(installUploadStandIn);
  await session.evaluate(installSceneHelpers);
});
after(async function () {
  if (session) {
    assert.deepEqual(session.errors.map(String), [], "no page errors");
    await session.close();
  }
  await browser.close();
});

// Page-side helpers: the effect record of a frame, a small model with the
// loader's fields, frames drawn into named pictures and their comparison.
function installSceneHelpers() {
  const W = 160;
  const H = 90;
  window.__shots = {};
  output.width = W;
  output.height = H;
  // Chromium draws a canvas on the GPU until it has been read back a few
  // times, and in software after that with slightly different edges: the
  // resized picture is read back at once, so every frame compared is drawn
  // the same way.
  for (let i = 0; i < 3; i++) paint.getImageData(0, 0, 1, 1);

  // A box as a batch of the given node.
  const box = function (lo, hi, node, jaw, color) {
    const [x0, y0, z0] = lo;
    const [x1, y1, z1] = hi;
    const faces = [
      [[0, 0, 1], [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]]],
      [[0, 0, -1], [[x1, y0, z0], [x0, y0, z0], [x0, y1, z0], [x1, y1, z0]]],
      [[1, 0, 0], [[x1, y0, z1], [x1, y0, z0], [x1, y1, z0], [x1, y1, z1]]],
      [[-1, 0, 0], [[x0, y0, z0], [x0, y0, z1], [x0, y1, z1], [x0, y1, z0]]],
      [[0, 1, 0], [[x0, y1, z1], [x1, y1, z1], [x1, y1, z0], [x0, y1, z0]]],
      [[0, -1, 0], [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]]]
    ].map(function (f) { return { n: f[0], quad: f[1] }; });
    const P = [];
    const N = [];
    const idx = [];
    faces.forEach(function (f, i) {
      for (const c of f.quad) {
        P.push(c[0], c[1], c[2]);
        N.push(f.n[0], f.n[1], f.n[2]);
      }
      idx.push(4 * i, 4 * i + 1, 4 * i + 2, 4 * i, 4 * i + 2, 4 * i + 3);
    });
    return { P: new Float32Array(P), N: new Float32Array(N), uv: null, idx: new Uint32Array(idx), jaw: jaw, node: node, color: color,
      texIndex: -1 };
  };
  const node = function (name, parent, lo, hi) {
    const ctr = [(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2];
    return { name: name, parent: parent, piv: [0, 0, 0], mesh: true, jaw: name === "jaw", bb: { mn: lo, mx: hi }, sub: { mn: lo, mx: hi },
      own: true, ctr: ctr };
  };
  // A head, its jaw (a jaw part when `jawFound`) and an ear, in the
  // normalised space of a finalized model.
  window.__s3Model = function (jawFound) {
    const head = [[-0.3, -0.1, -0.3], [0.3, 0.5, 0.3]];
    const jaw = [[-0.25, -0.5, -0.1], [0.25, -0.15, 0.3]];
    const ear = [[0.32, 0.1, -0.1], [0.5, 0.3, 0.1]];
    return {
      name: "test.obj", fmt: "OBJ", meta: [],
      batches: [box(head[0], head[1], 0, false, [0.9, 0.2, 0.2]), box(jaw[0], jaw[1], 1, jawFound, [0.2, 0.9, 0.2]),
        box(ear[0], ear[1], 2, false, [0.2, 0.2, 0.9])],
      nodes: [node("head", -1, head[0], head[1]), node(jawFound ? "jaw" : "lower", 0, jaw[0], jaw[1]), node("ear", 0, ear[0], ear[1])],
      eyes: [], hasJaw: jawFound, jmn: jawFound ? jaw[0] : [1e9, 1e9, 1e9], jmx: jawFound ? jaw[1] : [-1e9, -1e9, -1e9],
      zMax: 0.3, zMin: -0.3, yMin: -0.5, yMax: 0.5, tris: 36
    };
  };

  // The effect record: every control at its default, the scene on with no
  // background, no laser, the orbit camera, no kick yet; changed by `changes`.
  window.__s3F = function (changes) {
    return Object.assign(fxBuild(), {
      now: 10, kn: 0, k0: -99, k1: -99, k2: -99, k3: -99, kick: 0, s3T: 3, s3B: 0,
      s3On: 1, s3Mode: 0, s3Fly: 0, s3BgStyle: 3, s3L1Src: 0
    }, changes || {});
  };

  // Draws one frame of the layer, as the composer runs it, on a picture
  // (transparent, or one colour) and keeps it as `name`; returns the pixels
  // changed, their box, the centre pixel and the lowest changed row.
  window.__s3Shot = function (name, changes, ground) {
    paint.save();
    paint.setTransform(1, 0, 0, 1, 0, 0);
    paint.globalAlpha = 1;
    paint.globalCompositeOperation = "copy";
    paint.fillStyle = ground || "rgba(0,0,0,0)";
    paint.fillRect(0, 0, W, H);
    paint.restore();
    const before = paint.getImageData(0, 0, W, H).data;
    paint.save();
    try {
      scene3dDraw({ fx4: __s3F(changes) });
    } finally {
      paint.restore();
    }
    const after = paint.getImageData(0, 0, W, H).data;
    __shots[name] = after;
    let changed = 0;
    let box = null;
    for (let i = 0; i < after.length; i += 4) {
      if (after[i] === before[i] && after[i + 1] === before[i + 1] && after[i + 2] === before[i + 2] && after[i + 3] === before[i + 3]) continue;
      changed++;
      const x = (i / 4) % W;
      const y = Math.floor(i / 4 / W);
      box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y];
    }
    const at = 4 * ((H >> 1) * W + (W >> 1));
    return { changed: changed, box: box, centre: Array.from(after.slice(at, at + 4)) };
  };

  // Pixels of two kept frames that differ by more than `tolerance` in a
  // channel, and the largest difference.
  window.__s3Diff = function (a, b, tolerance) {
    const p = __shots[a];
    const q = __shots[b];
    let count = 0;
    let most = 0;
    for (let i = 0; i < p.length; i += 4) {
      let d = 0;
      for (let c = 0; c < 4; c++) d = Math.max(d, Math.abs(p[i + c] - q[i + c]));
      if (d > (tolerance || 0)) count++;
      most = Math.max(most, d);
    }
    return { count: count, most: most };
  };

  // The mean of each channel of a kept frame.
  window.__s3Mean = function (name) {
    const p = __shots[name];
    const sum = [0, 0, 0, 0];
    for (let i = 0; i < p.length; i += 4) for (let c = 0; c < 4; c++) sum[c] += p[i + c];
    return sum.map(function (s) { return s / (p.length / 4); });
  };
}

function shot(name, changes, ground) {
  return session.evaluate(function (a) { return __s3Shot(a[0], a[1], a[2]); }, [name, changes || {}, ground || null]);
}

function diff(a, b, tolerance) {
  return session.evaluate(function (args) { return __s3Diff(args[0], args[1], args[2]); }, [a, b, tolerance || 0]);
}

function mean(name) {
  return session.evaluate(function (n) { return __s3Mean(n); }, name);
}

function loadModel(jawFound) {
  return session.evaluate(function (found) { s3Upload(__s3Model(found)); return Boolean(s3.model); }, jawFound);
}

// Polls a condition in the page until it holds; a loaded machine gets a
// minute before the wait gives up, naming what it waited for.
async function waitFor(fn, what) {
  const deadline = Date.now() + 60000;
  while (!(await session.evaluate(fn))) {
    if (Date.now() > deadline) throw new Error("gave up waiting for " + what);
    await new Promise(function (resolve) { setTimeout(resolve, 50); });
  }
}

describe("switched off", function () {
  it("makes no context and leaves the picture alone, with or without the effect record", async function () {
    const frames = [await shot("off", { s3On: 0 }, "#336699")];
    frames.push(await session.evaluate(function () {
      scene3dDraw({});
      scene3dDraw({ fx4: null });
      return s3.gl;
    }));
    assert.equal(frames[0].changed, 0);
    assert.equal(frames[1], null, "no context made while off");
  });
});

describe("matrix and colour helpers", function () {
  it("give the standard results", async function () {
    const seen = await session.evaluate(function () {
      const apply = function (M, p) {
        const w = M[3] * p[0] + M[7] * p[1] + M[11] * p[2] + M[15];
        return [0, 1, 2].map(function (r) { return (M[r] * p[0] + M[4 + r] * p[1] + M[8 + r] * p[2] + M[12 + r]) / w; });
      };
      const round = function (v) { return Array.from(v, function (x) { return Math.round(x * 1e4) / 1e4 + 0; }); };
      const P = function (i, out) { out[0] = i; out[1] = i * i; out[2] = -i; return out; };
      return {
        hsv: [[0, 1, 1], [-0.25, 1, 1], [1 / 3, 1, 1], [1.5, 0.5, 0.8], [0.1, 0, 0.7], [0.9, 1, 1]].map(function (a) {
          return round(s3hsv(a[0], a[1], a[2]));
        }),
        axis: round(apply(m4axis(0, 0, 2, Math.PI / 2), [1, 0, 0])),
        zeroAxis: round(apply(m4axis(0, 0, 0, 0), [1, 2, 3])),
        look: round(apply(m4look([0, 0, 5], [0, 0, 0], [0, 1, 0]), [1, 2, 0])),
        lookSide: round(apply(m4look([5, 0, 0], [0, 0, 0], [0, 1, 0]), [0, 0, 1])),
        near: round(apply(m4persp(1, 2, 0.1, 80), [0, 0, -0.1])).slice(2),
        far: round(apply(m4persp(1, 2, 0.1, 80), [0, 0, -80])).slice(2),
        order: round(apply(m4mul(m4trs(1, 2, 3, 1), m4axis(0, 0, 1, Math.PI / 2)), [1, 0, 0])),
        trs: round(apply(m4trs(1, 2, 3, 2, m4axis(0, 1, 0, Math.PI / 2)), [1, 0, 0])),
        spline: [round(s3CR(P, 2)), round(s3CR(P, 0)), round(s3CR(P, 0.5))]
      };
    });
    assert.deepEqual(seen.hsv, [[1, 0, 0], [0.5, 0, 1], [0, 1, 0], [0.4, 0.8, 0.8], [0.7, 0.7, 0.7], [1, 0, 0.6]]);
    assert.deepEqual(seen.axis, [0, 1, 0], "right-handed quarter turn about +Z, axis normalised");
    assert.deepEqual(seen.zeroAxis, [1, 2, 3], "a zero axis turns nothing by a zero angle");
    assert.deepEqual(seen.look, [1, 2, -5]);
    assert.deepEqual(seen.lookSide, [-1, 0, -5], "looking down -X from +X puts +Z to the left");
    assert.deepEqual(seen.near, [-1]);
    assert.deepEqual(seen.far, [1]);
    assert.deepEqual(seen.order, [1, 3, 3], "a·b applies b first");
    assert.deepEqual(seen.trs, [1, 2, 1], "translation · rotation · scale");
    // Through the points at whole positions; an index below 0 reads point 0.
    assert.deepEqual(seen.spline[0], [2, 4, -2]);
    assert.deepEqual(seen.spline[1], [0, 0, 0]);
    assert.deepEqual(seen.spline[2], [0.4375, 0.3125, -0.4375]);
  });
});

describe("content without a model", function () {
  it("shows the hero cube in the cube galaxy, keeps it out with both, and draws nothing for the model alone", async function () {
    const cubes = await shot("cubes", { s3Mode: 0, s3Stars: 0, s3Cubes: 4 });
    const both = await shot("both", { s3Mode: 2, s3Stars: 0, s3Cubes: 4 });
    const model = await shot("model", { s3Mode: 1 });
    assert.ok(cubes.centre[3] > 100, "the hero cube covers the centre: " + cubes.centre);
    assert.ok(both.changed > 0, "cubes are drawn with both");
    assert.equal(both.centre[3], 0, "no hero cube with both");
    assert.equal(model.changed, 0, "without a model and without a background nothing is drawn");
  });

  it("draws star streaks only when they are asked for", async function () {
    const none = await shot("stars-none", { s3Mode: 0, s3Stars: 0, s3Cubes: 4 });
    const some = await shot("stars-some", { s3Mode: 0, s3Stars: 1, s3Cubes: 4 });
    assert.ok(some.changed > none.changed + 20, "streaks add pixels: " + none.changed + " -> " + some.changed);
  });
});

describe("backgrounds", function () {
  const ground = "rgb(90,90,90)";
  it("are drawn only when a style is chosen and the opacity is above 0.001", async function () {
    // style (0 space, 1 hall, 2 plain, 3 none), opacity → pixels changed.
    const cases = [[3, 1, false], [0, 0.001, false], [0, 0.02, true], [0, 1, true], [1, 1, true], [2, 1, true]];
    for (const [style, opacity, drawn] of cases) {
      const frame = await shot("bg", { s3Mode: 1, s3BgStyle: style, s3BgOp: opacity, s3BgBlend: 0 }, ground);
      assert.equal(frame.changed > 0, drawn, "style " + style + ", opacity " + opacity + ": " + frame.changed + " pixels");
      if (drawn && opacity === 1) assert.equal(frame.changed, 160 * 90, "style " + style + " covers the whole picture");
    }
  });

  it("look different per style and follow the brightness", async function () {
    const means = [];
    for (const style of [0, 1, 2]) {
      await shot("style" + style, { s3Mode: 1, s3BgStyle: style, s3BgBlend: 0 });
      means.push(await mean("style" + style));
    }
    for (let a = 0; a < 3; a++) {
      for (let b = a + 1; b < 3; b++) {
        assert.ok((await diff("style" + a, "style" + b, 8)).count > 1000, "styles " + a + " and " + b + " differ");
      }
    }
    await shot("dim", { s3Mode: 1, s3BgStyle: 2, s3BgBlend: 0, s3BgAmt: 0.5 });
    const dim = await mean("dim");
    for (let c = 0; c < 3; c++) assert.ok(Math.abs(dim[c] - means[2][c] / 2) < 3, "half the brightness, channel " + c);
  });

  it("blend by their choice: replace and mix alike, screen and add lighter than the picture", async function () {
    const blends = ["replace", "mix", "screen", "add"];
    for (let i = 0; i < 4; i++) await shot(blends[i], { s3Mode: 1, s3BgStyle: 2, s3BgOp: 0.6, s3BgBlend: i }, ground);
    await shot("picture", { s3On: 0 }, ground);
    assert.equal((await diff("replace", "mix")).count, 0, "replace and mix");
    const picture = await mean("picture");
    const screen = await mean("screen");
    const add = await mean("add");
    const replace = await mean("replace");
    for (let c = 0; c < 3; c++) {
      assert.ok(screen[c] > picture[c] && add[c] >= screen[c], "screen and add lighten, channel " + c);
      assert.ok(Math.abs(replace[c] - picture[c]) > 2, "replace at 0.6 shows the background, channel " + c);
    }
  });
});

describe("flight camera", function () {
  // Effect record changes → the path position; Fly 1 unless given.
  const cases = [
    ["no kick yet: the clock alone", { s3T: 2 }, 3.2],
    ["a kick this instant has not moved it", { s3T: 2, kn: 1, k0: 10 }, 3.2],
    ["a kick 0.65 s ago has moved it half a step", { s3T: 2, kn: 1, k0: 9.35 }, 3.2 + 0.19],
    ["a kick 1.3 s ago has moved it a whole step", { s3T: 2, kn: 1, k0: 8.7 }, 3.2 + 0.38],
    ["kicks beyond the last four count in full", { s3T: 0, kn: 6, k0: 1, k1: 0.5, k2: 0.2, k3: 0 }, 3 + 6 * 0.38],
    ["the speed scales clock and kicks", { s3T: 4, kn: 6, k0: 1, k1: 0.5, k2: 0.2, k3: 0, s3Fly: 0.5 }, 3 + 0.2 + 0.5 * 6 * 0.38]
  ];
  it("moves along the path by the clock and 0.38 steps a kick, eased over 1.3 s", async function () {
    for (const [name, changes, u] of cases) {
      const seen = await session.evaluate(function (c) {
        __s3Shot("flight", Object.assign({ s3Mode: 0, s3Fly: 1, s3Stars: 0, s3Cubes: 4 }, c));
        return s3.flightU;
      }, changes);
      assert.ok(Math.abs(seen - u) < 1e-9, name + ": " + seen + ", expected " + u);
    }
  });

  it("is used only for the cube galaxy with a flight speed above 0.01", async function () {
    const seen = await session.evaluate(function () {
      const u = [];
      for (const c of [{ s3Mode: 0, s3Fly: 0.01 }, { s3Mode: 2, s3Fly: 1 }]) {
        s3.flightU = -1;
        __s3Shot("noflight", Object.assign({ s3Stars: 0, s3Cubes: 4 }, c));
        u.push(s3.flightU);
      }
      return u;
    });
    assert.deepEqual(seen, [-1, -1]);
  });
});

describe("with a model", function () {
  before(async function () { assert.ok(await loadModel(true), "the test model is current"); });

  it("shows the model at the centre, alone or among cubes kept out of its way", async function () {
    const model = await shot("m-model", { s3Mode: 1, s3Stars: 0 });
    const both = await shot("m-both", { s3Mode: 2, s3Stars: 0 });
    assert.equal(model.centre[3], 255, "the opaque model at the centre");
    assert.ok(model.box[0] > 10 && model.box[2] < 150, "the model alone stays near the middle: " + model.box);
    assert.ok(both.changed > model.changed, "cubes join the model");
    const centre = await diff("m-model", "m-both", 0);
    assert.ok(centre.count < both.changed, "the model is drawn the same with cubes");
    assert.deepEqual(both.centre, model.centre, "no cube over the model's centre");
  });

  // Lowest changed row of the model without and with a full kick, no beat
  // punch or nod, no laser: the jaw swings down and open.
  async function jawDrop(changes) {
    const base = Object.assign({ s3Mode: 1, s3Stars: 0, s3Beat: 0, s3Nod: 0 }, changes);
    const closed = await shot("jaw-closed", Object.assign({}, base, { kick: 0 }));
    const open = await shot("jaw-open", Object.assign({}, base, { kick: 1 }));
    return open.box[3] - closed.box[3];
  }
  it("opens the jaw on the kick: the part found, or everything below the split height", async function () {
    const cases = [
      ["the jaw part found", true, { s3JawMode: 0 }, true],
      ["split by height", true, { s3JawMode: 1, s3JawCut: -0.12, s3JawBack: -0.2 }, true],
      ["auto without a jaw part splits", false, { s3JawMode: 0, s3JawCut: -0.12, s3JawBack: -0.2 }, true],
      ["no opening", true, { s3JawMode: 0, s3Jaw: 0 }, false]
    ];
    for (const [name, jawFound, changes, drops] of cases) {
      await loadModel(jawFound);
      const drop = await jawDrop(changes);
      if (drops) assert.ok(drop >= 3, name + ": the lowest row moves down by " + drop);
      else assert.equal(drop, 0, name);
    }
    await loadModel(true);
  });

  it("moves only the parts bound to an existing node, two bindings of one node adding up", async function () {
    const still = { s3Mode: 1, s3Stars: 0, s3Beat: 0, s3Nod: 0, s3Jaw: 0, kick: 1 };
    const bind = function (n, part, amount) {
      const b = {};
      b["s3P" + n + "Part"] = part;
      b["s3P" + n + "Act"] = 4;   // move along Y
      b["s3P" + n + "Trig"] = 0;  // punch on the kick
      b["s3P" + n + "Amt"] = amount;
      return b;
    };
    await shot("parts-none", still);
    const cases = [
      ["part number 0", bind(1, 0, 2), false],
      ["a part number past the nodes", bind(1, 4, 2), false],
      ["the ear", bind(1, 3, 2), true],
      ["the head, taking its children", bind(2, 1, 2), true]
    ];
    for (const [name, binding, moves] of cases) {
      await shot("parts", Object.assign({}, still, binding));
      const changed = (await diff("parts-none", "parts")).count;
      assert.equal(changed > 0, moves, name + ": " + changed + " pixels changed");
    }
    await shot("parts-once", Object.assign({}, still, bind(1, 3, 2)));
    await shot("parts-twice", Object.assign({}, still, bind(1, 3, 1), bind(3, 3, 1)));
    assert.ok((await diff("parts-once", "parts-twice", 2)).count < 6, "two half moves make one whole move");
  });

  it("fires lasers from the open mouth and from the eyes on a strong enough kick", async function () {
    // source (1 mouth, 2 eyes), kick → rays beyond the model.
    const cases = [
      [1, 0.05, false],
      [1, 1, true],
      [2, 0.17, false],
      [2, 0.18, true],
      [5, 1, false]   // part 1, bound to nothing
    ];
    for (const [source, kick, fires] of cases) {
      const base = { s3Mode: 1, s3Stars: 0, kick: kick, s3L1Src: source, s3Laser: 1 };
      await shot("laser-off", Object.assign({}, base, { s3L1Src: 0 }));
      await shot("laser-on", base);
      const changed = (await diff("laser-off", "laser-on")).count;
      assert.equal(changed > 200, fires, "source " + source + " at kick " + kick + ": " + changed + " pixels");
    }
  });

  it("marks the emitter points whenever asked, whether or not a laser fires", async function () {
    await shot("mark-off", { s3Mode: 1, s3Stars: 0 });
    await shot("mark-on", { s3Mode: 1, s3Stars: 0, s3Mark: 1, s3P1Part: 3 });
    assert.ok((await diff("mark-off", "mark-on")).count > 20);
  });

  it("draws the same state alike, whatever was drawn before", async function () {
    const first = { s3Mode: 2, s3BgStyle: 0, kick: 0.7, kn: 5, k0: 9.8, s3L1Src: 2, s3P1Part: 3, s3P1Trig: 3 };
    const flight = { s3Mode: 0, s3Fly: 1, s3BgStyle: 1, kn: 9, k0: 9.9, kick: 0.9, s3T: 7 };
    await shot("replay-a", first);
    await shot("replay-b", flight);
    await shot("replay-a2", first);
    await shot("replay-b2", flight);
    assert.equal((await diff("replay-a", "replay-a2")).count, 0);
    assert.equal((await diff("replay-b", "replay-b2")).count, 0);
  });
});

describe("lost context", function () {
  it("draws nothing while lost and everything again, model included, once restored", async function () {
    await shot("before-loss", { s3Mode: 2, s3Stars: 0 });
    await session.evaluate(function () {
      window.__loser = s3.gl.getExtension("WEBGL_lose_context");
      __loser.loseContext();
    });
    await waitFor(function () { return s3.lost; }, "the scene's context to be reported lost");
    const lost = await shot("lost", { s3Mode: 2, s3Stars: 0 }, "#204060");
    assert.equal(lost.changed, 0, "nothing drawn while the context is lost");
    await session.evaluate(function () { __loser.restoreContext(); });
    await waitFor(function () { return !s3.lost; }, "the scene's context to come back");
    const back = await shot("restored", { s3Mode: 2, s3Stars: 0 });
    assert.ok(back.changed > 0);
    assert.ok((await diff("before-loss", "restored", 2)).count < 5, "the same picture as before the loss");
  });
});

describe("switched off after drawing", function () {
  it("makes no WebGL call and leaves the picture alone", async function () {
    await shot("on", { s3Mode: 2 });
    const calls = await session.evaluate(function () {
      return __countGlCalls(function () { __s3Shot("off-again", { s3On: 0, s3Mode: 2 }, "#102030"); }, s3.gl);
    });
    const frame = await shot("off-again", { s3On: 0 }, "#102030");
    assert.equal(calls, 0);
    assert.equal(frame.changed, 0);
  });
});

describe("start-up", function () {
  it("warns about missing 32-bit indices on WebGL1, and stays off for good without WebGL", async function () {
    const seen = await session.evaluate(function () {
      const getContext = HTMLCanvasElement.prototype.getContext;
      const warn = console.warn;
      const error = console.error;
      const logs = [];
      console.warn = function (text) { logs.push("warn: " + text); };
      console.error = function (text) { logs.push("error: " + text); };
      const out = {};
      try {
        HTMLCanvasElement.prototype.getContext = function (kind, attributes) {
          if (kind === "webgl2") return null;
          const context = getContext.call(this, kind, attributes);
          if (context && kind === "webgl") {
            const extension = context.getExtension.bind(context);
            context.getExtension = function (name) { return name === "OES_element_index_uint" ? null : extension(name); };
          }
          return context;
        };
        s3.gl = null;
        s3.model = null;
        s3.fail = false;
        out.webgl1 = [s3Init(), s3.gl instanceof WebGLRenderingContext];
        out.webgl1Drawn = __s3Shot("webgl1", { s3Mode: 0, s3Cubes: 4 }).changed > 0;
        let asked = 0;
        HTMLCanvasElement.prototype.getContext = function (kind, attributes) {
          if (String(kind).startsWith("webgl")) {
            asked++;
            return null;
          }
          return getContext.call(this, kind, attributes);
        };
        s3.gl = null;
        out.none = [s3Init(), s3.fail, s3Init(), asked];
        out.noneDrawn = __s3Shot("nogl", { s3Mode: 0 }, "#102030").changed;
      } finally {
        HTMLCanvasElement.prototype.getContext = getContext;
        console.warn = warn;
        console.error = error;
      }
      out.logs = logs;
      return out;
    });
    assert.deepEqual(seen.webgl1, [true, true]);
    assert.equal(seen.webgl1Drawn, true, "cubes are drawn on WebGL1");
    assert.deepEqual(seen.none, [false, true, false, 2], "asked once for each kind of context, never again");
    assert.equal(seen.noneDrawn, 0);
    assert.deepEqual(seen.logs, ["warn: Korvanel 3D: 32-bit indices missing", "error: Korvanel 3D disabled"]);
  });
});
