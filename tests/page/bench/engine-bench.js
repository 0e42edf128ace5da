// Benchmark of the live loop in headless Chromium with software WebGL (not a
// test): milliseconds per frame of the page's live loop at 1280 x 720, with
// the default settings and with every background effect on, measured side by
// side in the same run against the npm package butterchurn (a WebGL music
// visualiser) rendering at the same size. Each frame is timed until its
// pixels can be read back, so the GPU work is inside the figure.
//
//     cd tests/page && node bench/engine-bench.js [frames] [rounds]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage, ORIGIN } = require("../support/harness");

const FRAMES = Number(process.argv[2]) || 12;
const ROUNDS = Number(process.argv[3]) || 3;
const WIDTH = 1280;
const HEIGHT = 720;
const BUTTERCHURN = path.join(path.dirname(require.resolve("butterchurn/package.json")), "lib", "butterchurn.min.js");

function median(list) {
  const sorted = list.slice().sort(function (a, b) { return a - b; });
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Every background effect on: all kick effects, smoke, shock ring, glitch,
// mirror, the tunnel with its star field, and a playing transport with bass,
// treble and a kick every half second.
var ALL_EFFECTS = {
  checks: ["bgFxOn", "driftOn", "kickZoomOn", "blurOn", "liquidOn", "rgbOn", "mirrorOn", "slicesOn", "swirlOn", "highOn",
    "colors", "shapes", "shockOn", "glitchOn", "smokeOn", "d3On", "autoOn"],
  values: { mirrorMode: "3", mirrorAmount: "0.6", d3Mode: "tunnel", d3Stars: "1", smokeAmount: "1", base: "0.2" }
};

// Sets up the page for one configuration and stops its own frame scheduling,
// so every frame below is one call of the live loop.
async function preparePage(session, effects) {
  await session.evaluate(function (setup) {
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    if (setup) {
      for (const id of setup.checks) $(id).checked = true;
      for (const id of Object.keys(setup.values)) $(id).value = setup.values[id];
    }
    host = {
      playing: true, bpm: 124, bpmKnown: true, ppq: 0, ppqKnown: true, seconds: 0, standalone: false,
      sub: 0.3, high: 0.05, kick: 0.3, spectrum: new Array(48).fill(0.3), kickSerial: 0, kickEpoch: 0
    };
    window.__benchMs = performance.now();
  }, effects || null);
}

// Times `frames` frames of the live loop; `skip` leaves out the WebGL draw
// ("draw") or the copy onto the visible canvas ("copy") to split the figure.
function timePageFrames(session, frames, skip) {
  return session.evaluate(function (args) {
    const count = args[0];
    const skipped = args[1];
    const drawArrays = gl.drawArrays;
    const drawImage = paint.drawImage;
    if (skipped === "draw") gl.drawArrays = function () {};
    if (skipped === "copy") paint.drawImage = function (source) { if (source !== canvas) drawImage.apply(paint, arguments); };
    const pixel = new Uint8Array(4);
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      window.__benchMs += 1000 / 60;
      hostReceived = window.__benchMs;
      host.ppq += 124 / 60 / 60;
      if (i % 30 === 0) trigger();
      frame(window.__benchMs);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      paint.getImageData(0, 0, 1, 1);
      times.push(performance.now() - start);
    }
    gl.drawArrays = drawArrays;
    paint.drawImage = drawImage;
    return times;
  }, [frames, skip || null]);
}

async function openButterchurn(browser) {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
  await context.route(ORIGIN + "/**", function (route) {
    const p = new URL(route.request().url()).pathname;
    if (p === "/butterchurn.min.js") return route.fulfill({ status: 200, contentType: "text/javascript", body: fs.readFileSync(BUTTERCHURN) });
    return route.fulfill({
      status: 200, contentType: "text/html",
      body: "<!doctype html><canvas id=c width=" + WIDTH + " height=" + HEIGHT + "></canvas><script src=/butterchurn.min.js></script>"
    });
  });
  const page = await context.newPage();
  await page.goto(ORIGIN + "/butterchurn.html", { waitUntil: "load" });
  await page.evaluate(function (size) {
    const canvas = document.getElementById("c");
    const factory = window.butterchurn.default || window.butterchurn;
    window.__viz = factory.createVisualizer(new AudioContext(), canvas, { width: size[0], height: size[1] });
    window.__gl = canvas.getContext("webgl2");
    // A steady synthetic signal: a 60 Hz tone with some treble.
    const wave = new Uint8Array(1024);
    for (let i = 0; i < wave.length; i++) wave[i] = 128 + Math.round(70 * Math.sin(i * 0.08) + 20 * Math.sin(i * 1.3));
    window.__levels = { timeByteArray: wave, timeByteArrayL: wave, timeByteArrayR: wave };
  }, [WIDTH, HEIGHT]);
  return { page: page, context: context };
}

function timeButterchurnFrames(viz, frames) {
  return viz.page.evaluate(function (count) {
    const times = [];
    const pixel = new Uint8Array(4);
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      window.__viz.render({ audioLevels: window.__levels, elapsedTime: 1 / 60 });
      window.__gl.readPixels(0, 0, 1, 1, window.__gl.RGBA, window.__gl.UNSIGNED_BYTE, pixel);
      times.push(performance.now() - start);
    }
    return times;
  }, frames);
}

async function main() {
  const browser = await launch();
  try {
    const plain = await openPage(browser, { clock: false, draw: true, viewport: { width: WIDTH, height: HEIGHT } });
    await preparePage(plain);
    const full = await openPage(browser, { clock: false, draw: true, viewport: { width: WIDTH, height: HEIGHT } });
    await preparePage(full, ALL_EFFECTS);
    const viz = await openButterchurn(browser);

    // Warm-up: shader compilation and first uploads stay out of the figures.
    await timePageFrames(plain, 3);
    await timePageFrames(full, 3);
    await timeButterchurnFrames(viz, 3);

    // Interleaved rounds, so a change in the machine's load touches all three.
    const results = { defaults: [], everything: [], butterchurn: [], "defaults without the WebGL draw": [], "defaults without the copy": [] };
    for (let round = 0; round < ROUNDS; round++) {
      results.defaults.push.apply(results.defaults, await timePageFrames(plain, FRAMES));
      results.everything.push.apply(results.everything, await timePageFrames(full, FRAMES));
      results.butterchurn.push.apply(results.butterchurn, await timeButterchurnFrames(viz, FRAMES));
      results["defaults without the WebGL draw"].push.apply(results["defaults without the WebGL draw"], await timePageFrames(plain, FRAMES, "draw"));
      results["defaults without the copy"].push.apply(results["defaults without the copy"], await timePageFrames(plain, FRAMES, "copy"));
    }
    const renderer = await plain.evaluate(function () {
      const info = gl.getExtension("WEBGL_debug_renderer_info");
      return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    });
    const b = median(results.butterchurn);
    console.log("renderer: " + renderer + "; " + WIDTH + " x " + HEIGHT + ", " + ROUNDS + " rounds of " + FRAMES + " frames");
    for (const name of Object.keys(results)) {
      const m = median(results[name]);
      console.log(name.padEnd(32) + " median " + m.toFixed(1) + " ms/frame (" + (1000 / m).toFixed(1) + " fps), min " +
        Math.min.apply(null, results[name]).toFixed(1) + " ms" + (name === "butterchurn" ? "" : ", ratio to butterchurn " + (m / b).toFixed(2)));
    }
    await viz.context.close();
    await plain.close();
    await full.close();
  } finally {
    await browser.close();
  }
}

main().catch(function (error) {
  console.error(error);
  process.exitCode = 1;
});
