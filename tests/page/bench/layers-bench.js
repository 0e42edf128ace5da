// Benchmark of the WebGL drawing layers in headless Chromium with software
// WebGL (not a test): milliseconds per live frame at 1280 x 720 with the
// particle cloud at each quality, the logo layer in its looks, the volume
// clouds in each mode, the flame wall and the chrome object in each shape;
// the milliseconds the frame takes over the background-only frame of the
// same run, and the milliseconds the layers add timed around their own draw
// (bench/layer-timer.js). With every layer off, that figure is what a
// switched-off layer costs. A name filter picks configurations ("clouds",
// "object", ...); the background-only frame is always measured.
//
//     cd tests/page && node bench/layers-bench.js [frames] [rounds] [filter]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage } = require("../support/harness");

const FRAMES = Number(process.argv[2]) || 4;
const ROUNDS = Number(process.argv[3]) || 3;
const FILTER = process.argv[4] || "";
const WIDTH = 1280;
const HEIGHT = 720;
const TIMER = fs.readFileSync(path.join(__dirname, "layer-timer.js"), "utf8");

async function main() {
  const browser = await launch({ asBrowser: true });
  try {
    const session = await openPage(browser, { clock: false, draw: true, viewport: { width: WIDTH, height: HEIGHT } });
    await session.evaluate(TIMER);
    const result = await session.evaluate(function (args) {
      window.__layerBench.prepare();
      const measured = { layers: window.__layerBench.measure(args[0], args[1], args[2]) };
      const debug = gl.getExtension("WEBGL_debug_renderer_info");
      measured.renderer = debug ? gl.getParameter(debug.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
      measured.size = [output.width, output.height];
      return measured;
    }, [FRAMES, ROUNDS, FILTER]);
    console.log("renderer: " + result.renderer + "; " + result.size.join(" x ") + ", " + ROUNDS + " rounds of " + FRAMES + " frames");
    const background = result.layers["background only (every layer off)"].frameMs;
    for (const name of Object.keys(result.layers)) {
      const r = result.layers[name];
      const extra = r.frameMs - background;
      console.log(name.padEnd(40) + " frame median " + r.frameMs.toFixed(1).padStart(7) + " ms, " + (extra >= 0 ? "+" : "") +
        extra.toFixed(1) + " ms over the background-only frame, the layers in it " + r.layerMs.toFixed(2) + " ms");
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
