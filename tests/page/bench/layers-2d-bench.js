// Benchmark of the 2D layers in headless Chromium with software WebGL (not a
// test): the extra milliseconds each layer adds to one frame of the live
// loop at 1280 x 720, over the background-only frame measured in the same
// run, and what the layers cost while they are switched off. Each frame is
// timed until its pixels can be read back. The same layers are also timed
// alone on a frame state of the live loop, which leaves out the spread of
// the software-drawn background. `--fallback` uses the page's own canvas
// filters instead of the engine's, as in WebKitGTK. `--only=water,lens`
// measures only the configurations whose names start with those words
// (and the background-only frame).
//
//     cd tests/page && node bench/layers-2d-bench.js [frames] [rounds] [--fallback] [--only=a,b]
"use strict";

const { launch, openPage } = require("../support/harness");

const args = process.argv.slice(2).filter(function (a) { return a !== "--fallback" && !a.startsWith("--only="); });
const FALLBACK = process.argv.includes("--fallback");
const ONLY = (process.argv.find(function (a) { return a.startsWith("--only="); }) || "").slice(7).split(",").filter(Boolean);
const FRAMES = Number(args[0]) || 10;
const ROUNDS = Number(args[1]) || 3;
const WIDTH = 1280;
const HEIGHT = 720;

function median(list) {
  const sorted = list.slice().sort(function (a, b) { return a - b; });
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Control values of each configuration on top of the defaults (every layer off).
var LIGHTS = { lightSpot: 1, lightLaser: 1, lightBeams: 3, lightLamps: 1, lightHaze: 0.4, lampData: "[[0.2,0.2,0.1,0.07],[0.5,0.15,0.1,0.07],[0.8,0.2,0.1,0.07]]" };
var CONFIGS = {
  "background only": {},
  "scope knot": { objOn: true, objShape: "scopeKnot" },
  "scope globe, cycle colours": { objOn: true, objShape: "scopeGlobe", objColor: "cycle" },
  "lights: spot, 3 lasers, lamps, haze": LIGHTS,
  "lights: flash only": { lightFlash: 1, lightHaze: 0 },
  "filters: default grain": { fltOn: true },
  "filters: grade vivid": { fltOn: true, fltGrain: 0, fltGrade: "vivid" },
  "filters: mono tint": { fltOn: true, fltGrain: 0, fltTint: "mono" },
  "filters: bloom": { fltOn: true, fltGrain: 0, fltBloom: 0.6 },
  "filters: colour fringing": { fltOn: true, fltGrain: 0, fltChroma: 0.6 },
  "filters: pixelate": { fltOn: true, fltGrain: 0, fltPixel: 0.5 },
  "filters: VHS": { fltOn: true, fltGrain: 0, fltVhs: 0.8 },
  "filters: scanlines, vignette, flicker": { fltOn: true, fltGrain: 0, fltScan: 0.6, fltVig: 0.6, fltFlicker: 0.6 },
  "filters: everything": { fltOn: true, fltGrade: "warm", fltContrast: 1.2, fltTint: "amber", fltBloom: 0.6, fltChroma: 0.6,
    fltPixel: 0.2, fltVhs: 0.8, fltScan: 0.6, fltVig: 0.6, fltFlicker: 0.6 },
  "water: mirror, glints, ripples": { waOn: true },
  "water with raindrops": { waOn: true, waDrops: 1 },
  "atmosphere: fog, shafts, dust": { atOn: true },
  "atmosphere: fog only": { atOn: true, atShafts: 0, atDust: 0 },
  "atmosphere: shafts only": { atOn: true, atFog: 0, atDust: 0 },
  "atmosphere: fireflies, rain, snow": { atOn: true, atFog: 0, atShafts: 0, atDust: 0, atFly: 1, atRain: 1, atSnow: 1 },
  "fire: embers, sparks of 4 kicks": { fiOn: true },
  "lens: flare, streak, bokeh": { lnOn: true },
  "lens: flare and streak, no bokeh": { lnOn: true, lnBokeh: 0 },
  "dust mass: defaults (paper, soft)": { dsOn: true },
  "dust mass: over the picture, sharp": { dsOn: true, dsBg: "scene", dsSoft: 0 },
  "dust mass: density 4": { dsOn: true, dsAmount: 4 },
  "text wall: defaults": { txOn: true },
  "text wall: big word, difference": { txOn: true, txtBig: "BIG|WORD", txBlend: "difference" },
  "lasers: defaults": { laserOn: true },
  "lasers: 40 beams, no haze or glow": { laserOn: true, laserCount: 40, laserHaze: 0, laserGlow: 0 },
  "spectrum bars: defaults": { specOn: true },
  "spectrum bars: no glow or lines": { specOn: true, specGlow: 0, specLine: false },
  "glasses: always": { anaOn: true, anaMode: "always" }
};

// The layers measured: their composer slots and their entry points.
var BENCH_SLOTS = ["Korvanel dust", "Korvanel water", "Korvanel atmosphere", "Korvanel fire", "Korvanel lights", "Korvanel laser",
  "Korvanel scope", "Korvanel spectrum", "Korvanel text", "Korvanel lens", "Korvanel 3d", "Korvanel drops", "Korvanel filters"];
var BENCH_LAYERS = ["dustMassDraw", "waterDraw", "atmoDraw", "fireDraw2D", "drawLights", "drawLasers", "drawScope", "drawSpectrum",
  "textDraw", "lensDraw", "applyAnaglyph", "dropsDraw", "applyFilters"];

// One page: the loop's own scheduling stopped, a playing transport, frames
// driven by hand; a light hit every frame keeps the lights lit.
async function preparePage(session) {
  await session.evaluate(function (a) {
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    if (a.fallback) canvasFilterNative = false;
    $("bgFxOn").checked = false;
    host = {
      playing: true, bpm: 124, bpmKnown: true, ppq: 0, ppqKnown: true, seconds: 0, standalone: false,
      sub: 0.3, high: 0.05, kick: 0.3, spectrum: new Array(48).fill(0.4), kickSerial: 0, kickEpoch: 0
    };
    window.__benchMs = performance.now();
    window.__setControls = new Function("values", "(" + a.setControls + ")(values);");
    window.__defaults = {};
    for (const element of document.querySelectorAll("input, select")) {
      window.__defaults[element.id] = element.type === "checkbox" ? element.checked : element.value;
    }
  }, { fallback: FALLBACK, setControls: setControls.toString() });
}

// Sets the controls: the defaults, changed by `values`.
function setControls(values) {
  for (const id of Object.keys(window.__defaults)) {
    const element = $(id);
    if (!element || id === "bgFxOn") continue;
    if (element.type === "checkbox") element.checked = window.__defaults[id];
    else element.value = window.__defaults[id];
  }
  for (const id of Object.keys(values)) {
    if ($(id).type === "checkbox") $(id).checked = values[id];
    else $(id).value = String(values[id]);
  }
}

// Times `frames` frames with the given controls; `stubbed` replaces the
// measured layers by empty functions (to see what they cost while off).
function timeFrames(session, frames, values, stubbed) {
  return session.evaluate(function (a) {
    window.__setControls(a.values);
    const slots = LAYER_2D_SLOTS.filter(function (slot) { return a.slots.includes(slot.label); });
    const entries = slots.map(function (slot) { return slot.entry; });
    if (a.stubbed) for (const slot of slots) slot.entry = function () { return function () {}; };
    const times = [];
    for (let i = 0; i < a.frames; i++) {
      const start = performance.now();
      window.__benchMs += 1000 / 60;
      hostReceived = window.__benchMs;
      trigger();
      frame(window.__benchMs);
      paint.getImageData(0, 0, 1, 1);
      times.push(performance.now() - start);
    }
    slots.forEach(function (slot, i) { slot.entry = entries[i]; });
    return times;
  }, { frames: frames, values: values, stubbed: Boolean(stubbed), slots: BENCH_SLOTS });
}

// The measured layers alone on the frame state of one live frame, each run as
// the composer runs it and timed to the read-back, less the read-back alone:
// the figure without the background frame's own spread.
function timeLayers(session, frames, values) {
  return session.evaluate(function (a) {
    window.__setControls(a.values);
    // The frame state reaches the layer slots; the first one keeps it.
    const slot = LAYER_2D_SLOTS[0];
    const entry = slot.entry;
    let state = null;
    slot.entry = function () { return function (S) { state = S; }; };
    window.__benchMs += 1000 / 60;
    hostReceived = window.__benchMs;
    trigger();
    frame(window.__benchMs);
    slot.entry = entry;
    const picture = document.createElement("canvas");
    picture.width = output.width;
    picture.height = output.height;
    picture.getContext("2d").drawImage(output, 0, 0);
    const layers = LAYER_2D_SLOTS.map(function (slot) { return slot.entry(); }).filter(Boolean);
    const times = [];
    for (let i = 0; i < a.frames; i++) {
      paint.drawImage(picture, 0, 0);
      paint.getImageData(0, 0, 1, 1);
      let start = performance.now();
      paint.getImageData(0, 0, 1, 1);
      const readBack = performance.now() - start;
      start = performance.now();
      for (const name of a.layers) {
        paint.save();
        window[name](state);
        paint.restore();
      }
      paint.getImageData(0, 0, 1, 1);
      times.push(performance.now() - start - readBack);
    }
    return times;
  }, { frames: frames, values: values, layers: BENCH_LAYERS });
}

async function main() {
  const browser = await launch({ asBrowser: true });
  try {
    const session = await openPage(browser, { clock: false, draw: true, viewport: { width: WIDTH, height: HEIGHT } });
    await preparePage(session);
    const names = Object.keys(CONFIGS).filter(function (name, i) {
      return i === 0 || !ONLY.length || ONLY.some(function (word) { return name.startsWith(word); });
    });
    for (const name of names) await timeFrames(session, 2, CONFIGS[name]);
    const results = {};
    const alone = {};
    const off = [];
    for (const name of names) {
      results[name] = [];
      alone[name] = [];
    }
    for (let round = 0; round < ROUNDS; round++) {
      for (const name of names) {
        results[name].push.apply(results[name], await timeFrames(session, FRAMES, CONFIGS[name]));
        alone[name].push.apply(alone[name], await timeLayers(session, FRAMES, CONFIGS[name]));
      }
      off.push.apply(off, await timeFrames(session, FRAMES, {}, true));
    }
    const renderer = await session.evaluate(function () {
      const info = gl.getExtension("WEBGL_debug_renderer_info");
      return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    });
    const base = median(results["background only"]);
    console.log("renderer: " + renderer + "; " + WIDTH + " x " + HEIGHT + ", " + ROUNDS + " rounds of " + FRAMES + " frames; canvas filters: " +
      (FALLBACK ? "the page's own" : "the engine's"));
    console.log("background only".padEnd(40) + " median " + base.toFixed(1) + " ms/frame; the layers alone, all off: " +
      median(alone["background only"]).toFixed(2) + " ms");
    console.log("layers removed (all off)".padEnd(40) + " median " + median(off).toFixed(1) + " ms/frame, " +
      (base - median(off)).toFixed(2) + " ms for the measured layers while off");
    for (const name of names.slice(1)) {
      const m = median(results[name]);
      console.log(name.padEnd(40) + " median " + m.toFixed(1) + " ms/frame, " + (m - base >= 0 ? "+" : "") + (m - base).toFixed(1) +
        " ms; the layers alone " + median(alone[name]).toFixed(1) + " ms");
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
