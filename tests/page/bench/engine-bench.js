// Benchmark of the live loop in headless Chromium with software WebGL (not a
// test): milliseconds per frame of the page's live loop, with the default
// settings and with every background effect on, at 1280 x 720 and
// 1920 x 1080, measured side by side in the same run against the npm package
// butterchurn (a WebGL music visualiser) rendering at the same size, once
// with its blank preset and once with a preset of our own that uses what
// typical presets use (warp and composite shaders with noise and blur
// textures, custom waves and shapes, per-frame and per-vertex equations).
// Each page configuration is timed "before" (every frame drawn with the full
// background program and copied onto the visible canvas) and "after" (the
// program variant of the frame, and no copy while nothing needs it). Each
// frame is timed until its pixels can be read back, so the GPU work is inside
// the figure. Rounds are interleaved, so a change in the machine's load
// touches every column alike. Pin it to two cores with `taskset -c 0,1`.
//
//     cd tests/page && node bench/engine-bench.js [frames] [rounds] [sizes]
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage, ORIGIN } = require("../support/harness");

const FRAMES = Number(process.argv[2]) || 8;
const ROUNDS = Number(process.argv[3]) || 3;
// Sizes as "1280x720,1920x1080" (the default).
const SIZES = (process.argv[4] || "1280x720,1920x1080").split(",").map(function (size) { return size.split("x").map(Number); });
const BUTTERCHURN = path.join(path.dirname(require.resolve("butterchurn/package.json")), "lib", "butterchurn.min.js");
// How long the page may take to compile the program variants the bench needs.
const VARIANT_DEADLINE_MS = 600000;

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

// A butterchurn preset written for this benchmark: a warp shader that
// displaces by a noise texture and feeds back the blurred picture, a
// composite shader that mixes two blur levels, two custom waves with
// per-point equations, two shapes and per-frame and per-vertex motion.
function butterchurnPreset() {
  const wave = function (enabled, phase) {
    return {
      baseVals: { enabled: enabled, samples: 256, spectrum: 0, thick: 1, additive: 1, scaling: 1, smoothing: 0.5, r: 0.4, g: 0.8, b: 1, a: 0.8 },
      init_eqs_str: "", frame_eqs_str: "a.r = 0.5 + 0.5 * Math.sin(a.time + " + phase + ");",
      point_eqs_str: "a.x = 0.5 + 0.3 * Math.cos(a.sample * 6.283 + " + phase + ") * (1 + 0.4 * a.value1);" +
        " a.y = 0.5 + 0.3 * Math.sin(a.sample * 6.283) * (1 + 0.4 * a.value2);"
    };
  };
  const shape = function (enabled, sides) {
    return {
      baseVals: { enabled: enabled, sides: sides, rad: 0.18, additive: 1, a: 0.5, r: 1, g: 0.4, b: 0.2, border_a: 0.6 },
      init_eqs_str: "", frame_eqs_str: "a.ang = a.time * 0.4; a.x = 0.5 + 0.2 * Math.sin(a.time * 0.7);"
    };
  };
  return {
    baseVals: { decay: 0.97, zoom: 1.02, rot: 0.01, warp: 0.4, wave_mode: 2, wave_a: 0.8, ob_size: 0.01, ob_a: 0.5 },
    init_eqs_str: "",
    frame_eqs_str: "a.zoom = 1.0 + 0.04 * a.bass_att; a.rot = 0.02 * Math.sin(a.time); a.wave_r = 0.5 + 0.5 * Math.sin(a.time * 1.3);",
    pixel_eqs_str: "a.zoom = a.zoom + 0.05 * a.rad; a.rot = a.rot + 0.02 * Math.sin(a.ang * 3.0 + a.time);",
    waves: [wave(1, 0), wave(1, 1.7), wave(0, 0), wave(0, 0)],
    shapes: [shape(1, 6), shape(1, 4), shape(0, 3), shape(0, 3)],
    warp: "shader_body {\n vec2 n = texture2D(sampler_noise_lq, uv * 0.7 + 0.05 * time).xy - 0.5;\n" +
      " ret = texture2D(sampler_main, uv + 0.004 * n).rgb * 0.98;\n ret += 0.03 * (texture2D(sampler_blur1, uv).rgb * scale1 + bias1);\n" +
      " ret -= 0.004;\n}\n",
    comp: "shader_body {\n vec2 d = (uv - 0.5) * aspect.xy;\n vec3 a = texture2D(sampler_main, uv).rgb;\n" +
      " vec3 b = texture2D(sampler_blur1, uv).rgb * scale1 + bias1;\n vec3 c = texture2D(sampler_blur2, uv + 0.01 * d).rgb * scale2 + bias2;\n" +
      " ret = (a + 0.6 * b + 0.4 * c) * hue_shader;\n ret = mix(ret, 1.0 - ret, 0.1 * step(0.45, rad));\n}\n"
  };
}

// Sets up the page for one configuration and stops its own frame scheduling,
// so every frame below is one call of the live loop. The copy rule added
// here is how the "before" columns get the copy of every frame.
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
    window.__copyEveryFrame = false;
    addPictureCopyRule(function () { return window.__copyEveryFrame; });
  }, effects || null);
}

// Sets both canvases of the page to a size.
function sizePage(session, size) {
  return session.evaluate(function (wh) {
    for (const id of ["gl", "output"]) {
      document.getElementById(id).width = wh[0];
      document.getElementById(id).height = wh[1];
    }
  }, size);
}

// Runs the live loop until every variant its frames have asked for is
// compiled (it compiles them one step a frame, as in the live page).
async function compileVariants(session) {
  const done = await session.evaluate(function (deadlineMs) {
    const until = performance.now() + deadlineMs;
    const pending = function () {
      return Array.from(bgVariants.values()).some(function (v) { return v.step !== "ready" && v.step !== "failed"; });
    };
    let frames = 0;
    do {
      for (let i = 0; i < 40; i++) {
        window.__benchMs += 1000 / 60;
        hostReceived = window.__benchMs;
        host.ppq += 124 / 60 / 60;
        if (frames++ % 30 === 0) trigger();
        frame(window.__benchMs);
      }
    } while (pending() && performance.now() < until);
    return !pending();
  }, VARIANT_DEADLINE_MS);
  if (!done) throw new Error("the page did not compile its background variants within " + VARIANT_DEADLINE_MS / 1000 + " s");
}

// Times `frames` frames of the live loop, "before" (full program, copy every
// frame) or "after" (variants, copy only when needed).
function timePageFrames(session, frames, before) {
  return session.evaluate(function (args) {
    const count = args[0];
    backgroundVariantsOff = args[1];
    window.__copyEveryFrame = args[1];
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
      // The canvas's own read: it waits for the copy without adding one.
      CanvasRenderingContext2D.prototype.getImageData.call(paint, 0, 0, 1, 1);
      times.push(performance.now() - start);
    }
    backgroundVariantsOff = false;
    window.__copyEveryFrame = false;
    return times;
  }, [frames, before]);
}

async function openButterchurn(browser, preset) {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  await context.route(ORIGIN + "/**", function (route) {
    const p = new URL(route.request().url()).pathname;
    if (p === "/butterchurn.min.js") return route.fulfill({ status: 200, contentType: "text/javascript", body: fs.readFileSync(BUTTERCHURN) });
    return route.fulfill({
      status: 200, contentType: "text/html",
      body: "<!doctype html><canvas id=c width=1280 height=720></canvas><script src=/butterchurn.min.js></script>"
    });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", function (error) { errors.push(String(error)); });
  page.on("console", function (message) { if (message.type() === "error") errors.push(message.text()); });
  await page.goto(ORIGIN + "/butterchurn.html", { waitUntil: "load" });
  await page.evaluate(function (preset) {
    const canvas = document.getElementById("c");
    const factory = window.butterchurn.default || window.butterchurn;
    window.__viz = factory.createVisualizer(new AudioContext(), canvas, { width: canvas.width, height: canvas.height });
    if (preset) window.__viz.loadPreset(preset, 0);
    window.__gl = canvas.getContext("webgl2");
    // A steady synthetic signal: a 60 Hz tone with some treble.
    const wave = new Uint8Array(1024);
    for (let i = 0; i < wave.length; i++) wave[i] = 128 + Math.round(70 * Math.sin(i * 0.08) + 20 * Math.sin(i * 1.3));
    window.__levels = { timeByteArray: wave, timeByteArrayL: wave, timeByteArrayR: wave };
  }, preset || null);
  return { page: page, context: context, errors: errors };
}

function sizeButterchurn(viz, size) {
  return viz.page.evaluate(function (wh) {
    const canvas = document.getElementById("c");
    canvas.width = wh[0];
    canvas.height = wh[1];
    window.__viz.setRendererSize(wh[0], wh[1]);
  }, size);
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
  const browser = await launch({ asBrowser: true });
  try {
    const plain = await openPage(browser, { clock: false, draw: true, viewport: { width: 1920, height: 1080 } });
    await preparePage(plain);
    const full = await openPage(browser, { clock: false, draw: true, viewport: { width: 1920, height: 1080 } });
    await preparePage(full, ALL_EFFECTS);
    const blank = await openButterchurn(browser, null);
    const preset = await openButterchurn(browser, butterchurnPreset());
    const renderer = await plain.evaluate(function () {
      const info = gl.getExtension("WEBGL_debug_renderer_info");
      return (info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)) +
        (gl.getExtension("KHR_parallel_shader_compile") ? ", parallel shader compile" : ", no parallel shader compile");
    });
    console.log("renderer: " + renderer + "; " + ROUNDS + " interleaved rounds of " + FRAMES + " frames per column");

    for (const size of SIZES) {
      for (const session of [plain, full]) await sizePage(session, size);
      for (const viz of [blank, preset]) await sizeButterchurn(viz, size);
      // Warm-up: compiles, first uploads and every variant the frames reach
      // stay out of the figures.
      for (const session of [plain, full]) {
        await compileVariants(session);
        await timePageFrames(session, 3, true);
        await timePageFrames(session, 3, false);
      }
      for (const viz of [blank, preset]) await timeButterchurnFrames(viz, 3);

      const columns = [
        ["defaults, before", function () { return timePageFrames(plain, FRAMES, true); }],
        ["defaults, after", function () { return timePageFrames(plain, FRAMES, false); }],
        ["every effect, before", function () { return timePageFrames(full, FRAMES, true); }],
        ["every effect, after", function () { return timePageFrames(full, FRAMES, false); }],
        ["butterchurn, blank preset", function () { return timeButterchurnFrames(blank, FRAMES); }],
        ["butterchurn, real preset", function () { return timeButterchurnFrames(preset, FRAMES); }]
      ];
      const results = {};
      for (const column of columns) results[column[0]] = [];
      for (let round = 0; round < ROUNDS; round++) {
        for (const column of columns) results[column[0]].push.apply(results[column[0]], await column[1]());
      }
      const m = {};
      for (const name of Object.keys(results)) m[name] = median(results[name]);
      console.log("\n" + size[0] + " x " + size[1]);
      for (const name of Object.keys(results)) {
        let line = name.padEnd(28) + " median " + m[name].toFixed(1).padStart(7) + " ms/frame (" + (1000 / m[name]).toFixed(1) +
          " fps), min " + Math.min.apply(null, results[name]).toFixed(1) + " ms";
        if (!name.startsWith("butterchurn")) {
          line += "; to butterchurn blank " + (m[name] / m["butterchurn, blank preset"]).toFixed(2) + ", real preset " +
            (m[name] / m["butterchurn, real preset"]).toFixed(2);
        }
        console.log(line);
      }
      console.log("after is cheaper than before: defaults " + (m["defaults, before"] / m["defaults, after"]).toFixed(2) + " times, every effect " +
        (m["every effect, before"] / m["every effect, after"]).toFixed(2) + " times");
    }
    for (const viz of [blank, preset]) {
      if (viz.errors.length) console.log("butterchurn errors: " + viz.errors.join("; "));
      await viz.context.close();
    }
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
