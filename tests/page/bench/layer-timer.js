// Page-side part of the drawing layers' benchmarks (layers-bench.js in
// headless Chromium, webkit-fps.py in WebKitGTK). Every frame is one call of
// the live loop timed until its pixels can be read back. Inside it, the two
// layers' entry points are timed on their own: the pending background is
// read back first, then the layer draws and is read back, so that time is
// what the layer adds to the background-only frame, with little of the
// machine's load in it. Stops the page's own frame scheduling.
window.__layerBench = (function () {
  "use strict";
  // The controls each configuration sets on top of the defaults, whether a
  // logo is loaded, and the envelopes held in every frame.
  var configurations = {
    "background only (both layers off)": {},
    "particles 48 (Draft)": { controls: { granuleOn: true, granuleQuality: "48" } },
    "particles 64 (Balanced)": { controls: { granuleOn: true, granuleQuality: "64" } },
    "particles 96 (High)": { controls: { granuleOn: true, granuleQuality: "96" } },
    "particles 128 (Ultra)": { controls: { granuleOn: true, granuleQuality: "128" } },
    "logo flat": { logo: true },
    "logo chrome, depth 1 (41 layers)": { logo: true, controls: { logoDepth: "1", logoColorMode: "chrome", logoSpin: "0.6" } },
    "logo glow and kick halo": { logo: true, controls: { logoGlow: "1", logoKickFx: "1" }, hold: { kickEnv: 1 } },
    "logo dust at full burst": { logo: true, controls: { logoMode: "dust" }, hold: { kickEnv: 1, dustEnv: 1 } },
    "logo shatter mid-burst": { logo: true, controls: { logoMode: "shatter", logoBurst: "0.5" }, hold: { kickEnv: 1 } }
  };
  var defaults = {};
  var logo = null;
  var benchMs = 0;
  var pixel = new Uint8Array(4);
  var layerMs = 0;                 // time spent in the layers during the last frame

  function readBack() {
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  }

  // Wraps a layer's entry point so that its own time is added to layerMs.
  function timed(draw) {
    return function () {
      readBack();
      const start = performance.now();
      const result = draw.apply(null, arguments);
      readBack();
      layerMs += performance.now() - start;
      return result;
    };
  }

  function prepare() {
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    host = {
      playing: true, bpm: 124, bpmKnown: true, ppq: 0, ppqKnown: true, seconds: 0, standalone: false,
      sub: 0.3, high: 0.05, kick: 0.3, spectrum: new Array(48).fill(0.3), kickSerial: 0, kickEpoch: 0
    };
    benchMs = performance.now();
    logo = document.createElement("canvas");
    logo.width = 600;
    logo.height = 300;
    var x = logo.getContext("2d");
    x.fillStyle = "#ff3366";
    x.font = "bold 220px sans-serif";
    x.fillText("KV", 40, 240);
    for (const element of document.querySelectorAll("input, select")) {
      defaults[element.id] = element.type === "checkbox" ? element.checked : element.value;
    }
    KorvanelGranules.render = timed(KorvanelGranules.render);
    const logoEntry = LOGO_SLOT.entry;
    LOGO_SLOT.entry = function () { const draw = logoEntry(); return draw ? timed(draw) : null; };
  }

  function apply(setup) {
    for (const id of Object.keys(defaults)) {
      const element = document.getElementById(id);
      if (!element) continue;
      if (element.type === "checkbox") element.checked = defaults[id];
      else element.value = defaults[id];
    }
    for (const id of Object.keys(setup.controls || {})) {
      const value = setup.controls[id];
      if (typeof value === "boolean") $(id).checked = value;
      else $(id).value = value;
    }
    logoImage = setup.logo ? logo : null;
    KorvanelGranules.blend = setup.controls && setup.controls.granuleOn ? 1 : 0;
    for (const name of Object.keys(setup.hold || {})) window[name] = setup.hold[name];
  }

  // Times one frame: the whole frame and the layers in it.
  function timeFrame(setup) {
    apply(setup);
    layerMs = 0;
    const start = performance.now();
    benchMs += 1000 / 60;
    hostReceived = benchMs;
    host.ppq += 124 / 60 / 60;
    frame(benchMs);
    readBack();
    paint.getImageData(0, 0, 1, 1);
    return [performance.now() - start, layerMs];
  }

  function median(list) {
    const sorted = list.slice().sort(function (a, b) { return a - b; });
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

  // Every configuration: two warm-up frames (shaders, grids, the logo
  // upload), then `rounds` rounds of `frames` frames each, the
  // configurations interleaved; medians in milliseconds.
  function measure(frames, rounds) {
    const names = Object.keys(configurations);
    for (const name of names) {
      timeFrame(configurations[name]);
      timeFrame(configurations[name]);
    }
    const all = {};
    for (const name of names) all[name] = { frame: [], layer: [] };
    for (let round = 0; round < rounds; round++) {
      for (const name of names) {
        for (let i = 0; i < frames; i++) {
          const t = timeFrame(configurations[name]);
          all[name].frame.push(t[0]);
          all[name].layer.push(t[1]);
        }
      }
    }
    const out = {};
    for (const name of names) out[name] = { frameMs: median(all[name].frame), layerMs: median(all[name].layer) };
    return out;
  }

  return { prepare: prepare, measure: measure };
})();
