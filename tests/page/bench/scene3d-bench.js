// Benchmark of the 3D scene layer in headless Chromium with software WebGL
// (not a test): the milliseconds one frame of the layer costs at 1280 x 720,
// timed until the picture's pixels can be read back, less the read-back
// alone: switched off, with the cube galaxy (orbit and flight), and with a
// generated model of about a million triangles, alone and with the cubes.
//
//     cd tests/page && node bench/scene3d-bench.js [frames] [rounds]
"use strict";

const { launch, openPage } = require("../support/harness");
const { installUploadStandIn } = require("../support/scene3d");
const { median } = require("./stats");

const FRAMES = Number(process.argv[2]) || 10;
const ROUNDS = Number(process.argv[3]) || 3;
const WIDTH = 1280;
const HEIGHT = 720;

// Effect record changes of each configuration on top of the defaults.
const CONFIGS = {
  "off": { s3On: 0 },
  "cube galaxy, orbit, 28 cubes": { s3Mode: 0, s3Fly: 0 },
  "cube galaxy, flight, 80 cubes": { s3Mode: 0, s3Fly: 1, s3Cubes: 80 },
  "cube galaxy, no background": { s3Mode: 0, s3Fly: 0, s3BgStyle: 3 },
  "model, 1M triangles": { s3Mode: 1 },
  "model, 1M triangles, marks": { s3Mode: 1, s3Mark: 1 },
  "cubes + model, 1M triangles": { s3Mode: 2 }
};

// A sphere of rows x columns quads (two triangles each), one batch.
function makeModel(rows, columns) {
  const count = (rows + 1) * (columns + 1);
  const P = new Float32Array(3 * count);
  const N = new Float32Array(3 * count);
  let at = 0;
  for (let r = 0; r <= rows; r++) {
    const lat = Math.PI * (r / rows - 0.5);
    for (let c = 0; c <= columns; c++) {
      const lon = 2 * Math.PI * c / columns;
      const x = Math.cos(lat) * Math.cos(lon);
      const y = Math.sin(lat);
      const z = Math.cos(lat) * Math.sin(lon);
      P[at] = 0.5 * x; P[at + 1] = 0.5 * y; P[at + 2] = 0.5 * z;
      N[at] = x; N[at + 1] = y; N[at + 2] = z;
      at += 3;
    }
  }
  const idx = new Uint32Array(6 * rows * columns);
  at = 0;
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < columns; c++) {
      const a = r * (columns + 1) + c;
      const b = a + columns + 1;
      idx[at++] = a; idx[at++] = b; idx[at++] = a + 1;
      idx[at++] = a + 1; idx[at++] = b; idx[at++] = b + 1;
    }
  }
  const box = { mn: [-0.5, -0.5, -0.5], mx: [0.5, 0.5, 0.5] };
  s3Upload({
    name: "sphere", fmt: "PLY", meta: [],
    batches: [{ P: P, N: N, uv: null, idx: idx, jaw: false, node: 0, color: [0.8, 0.8, 0.82], texIndex: -1 }],
    nodes: [{ name: "PLY mesh", parent: -1, piv: [0, 0, 0], mesh: true, jaw: false, bb: box, sub: box, own: true, ctr: [0, 0, 0] }],
    eyes: [], hasJaw: false, jmn: [1e9, 1e9, 1e9], jmx: [-1e9, -1e9, -1e9], zMax: 0.5, zMin: -0.5, yMin: -0.5, yMax: 0.5,
    tris: idx.length / 3
  });
  return idx.length / 3;
}

function timeFrames(session, frames, changes) {
  return session.evaluate(function (a) {
    const F = Object.assign(fxBuild(), { now: 10, kn: 3, k0: 9.9, k1: 9.4, k2: 8.9, k3: 8.4, kick: 0.6, s3B: 4, s3On: 1 }, a.changes);
    const times = [];
    for (let i = 0; i < a.frames; i++) {
      F.s3T = 3 + i / 60;
      F.now = 10 + i / 60;
      paint.getImageData(0, 0, 1, 1);
      let start = performance.now();
      paint.getImageData(0, 0, 1, 1);
      const readBack = performance.now() - start;
      start = performance.now();
      paint.save();
      scene3dDraw({ fx4: F });
      paint.restore();
      paint.getImageData(0, 0, 1, 1);
      times.push(performance.now() - start - readBack);
    }
    return times;
  }, { frames: frames, changes: changes });
}

async function main() {
  const browser = await launch({ asBrowser: true });
  try {
    const session = await openPage(browser, { clock: false, draw: true, viewport: { width: WIDTH, height: HEIGHT } });
    await session.evaluate(installUploadStandIn);
    const triangles = await session.evaluate(function (a) {
      window.__KorvanelFrameGate.schedule = function () { return 0; };
      output.width = a.w;
      output.height = a.h;
      s3Init();
      return (new Function("return (" + a.make + ")(500, 1000);"))();
    }, { w: WIDTH, h: HEIGHT, make: makeModel.toString() });
    const names = Object.keys(CONFIGS);
    for (const name of names) await timeFrames(session, 2, CONFIGS[name]);
    const results = {};
    for (const name of names) results[name] = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const name of names) results[name].push.apply(results[name], await timeFrames(session, FRAMES, CONFIGS[name]));
    }
    const renderer = await session.evaluate(function () {
      const g = s3.gl;
      const info = g.getExtension("WEBGL_debug_renderer_info");
      return (info ? g.getParameter(info.UNMASKED_RENDERER_WEBGL) : g.getParameter(g.RENDERER)) +
        (g instanceof WebGL2RenderingContext ? ", WebGL2" : ", WebGL1");
    });
    console.log("renderer: " + renderer + "; " + WIDTH + " x " + HEIGHT + ", " + ROUNDS + " rounds of " + FRAMES + " frames; model " +
      triangles + " triangles");
    for (const name of names) {
      console.log(name.padEnd(36) + " median " + median(results[name]).toFixed(2) + " ms/frame, fastest " +
        Math.min.apply(null, results[name]).toFixed(2) + " ms");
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
