// Page-side part of the drawing layers' benchmarks (layers-bench.js in
// headless Chromium, webkit-fps.py in WebKitGTK). Every frame is one call of
// the live loop timed until its pixels can be read back. Inside it, the
// WebGL layers' entry points (particles, clouds, flames, object, logo) are
// timed on their own: the pending background is read back first, then the
// layer draws and is read back, so that time is what the layer adds to the
// background-only frame, with little of the machine's load in it. Stops the
// page's own frame scheduling. `measure` takes an optional name filter.
window.__layerBench = (function () {
  "use strict";
  // The controls each configuration sets on top of the defaults, whether a
  // logo is loaded, and the envelopes held in every frame.
  var configurations = {
    "background only (every layer off)": {},
    "particles 48 (Draft)": { controls: { granuleOn: true, granuleQuality: "48" } },
    "particles 64 (Balanced)": { controls: { granuleOn: true, granuleQuality: "64" } },
    "particles 96 (High)": { controls: { granuleOn: true, granuleQuality: "96" } },
    "particles 128 (Ultra)": { controls: { granuleOn: true, granuleQuality: "128" } },
    "logo flat": { logo: true },
    "logo chrome, depth 1 (41 layers)": { logo: true, controls: { logoDepth: "1", logoColorMode: "chrome", logoSpin: "0.6" } },
    "logo glow and kick halo": { logo: true, controls: { logoGlow: "1", logoKickFx: "1" }, hold: { kickEnv: 1 } },
    "logo dust at full burst": { logo: true, controls: { logoMode: "dust" }, hold: { kickEnv: 1, dustEnv: 1 } },
    "logo shatter mid-burst": { logo: true, controls: { logoMode: "shatter", logoBurst: "0.5" }, hold: { kickEnv: 1 } },
    "clouds storm": { controls: { cloudOn: true, cloudMode: "storm" }, hold: { kickEnv: 1 } },
    "clouds storm, density 3 (early stop)": { controls: { cloudOn: true, cloudMode: "storm", cloudDensity: "3" }, hold: { kickEnv: 1 } },
    "clouds storm, density 0.2": { controls: { cloudOn: true, cloudMode: "storm", cloudDensity: "0.2" }, hold: { kickEnv: 1 } },
    "clouds billow": { controls: { cloudOn: true, cloudMode: "billow" }, hold: { kickEnv: 1 } },
    "clouds discs": { controls: { cloudOn: true, cloudMode: "discs" }, hold: { kickEnv: 1 } },
    "clouds eclipse (no raymarch)": { controls: { cloudOn: true, cloudMode: "eclipse" }, hold: { kickEnv: 1 } },
    "clouds at opacity 0 (skipped)": { controls: { cloudOn: true, cloudOpacity: "0" } },
    "flame wall": { controls: { fiOn: true, fiFlames: "0.5" }, hold: { kickEnv: 1 } },
    "flame wall at full height": { controls: { fiOn: true, fiFlames: "1" }, hold: { kickEnv: 1 } },
    "flame wall below 1 % (skipped)": { controls: { fiOn: true, fiFlames: "0" } },
    "object ribbon": { controls: { objOn: true, objShape: "ribbon" }, hold: { objEnv: 1 } },
    "object silk": { controls: { objOn: true, objShape: "silk" }, hold: { objEnv: 1 } },
    "object lattice": { controls: { objOn: true, objShape: "lattice" }, hold: { objEnv: 1 } },
    "object gyro": { controls: { objOn: true, objShape: "gyro" }, hold: { objEnv: 1 } },
    "object urchin": { controls: { objOn: true, objShape: "urchin" }, hold: { objEnv: 1 } },
    "object bulb": { controls: { objOn: true, objShape: "bulb" }, hold: { objEnv: 1 } },
    "object cube": { controls: { objOn: true, objShape: "cube" }, hold: { objEnv: 1 } },
    "object cube at size 1.4": { controls: { objOn: true, objShape: "cube", objSize: "1.4" }, hold: { objEnv: 1 } },
    "object rings": { controls: { objOn: true, objShape: "rings", objGlow: "1" }, hold: { objEnv: 1 } },
    "object scope shape (not this layer's)": { controls: { objOn: true, objShape: "scopeKnot" } }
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
    for (const slot of GL_LAYER_SLOTS.concat([LOGO_SLOT])) {
      const entry = slot.entry;
      const draw = entry();
      const timedDraw = draw ? timed(draw) : null;
      slot.entry = function () { return timedDraw; };
    }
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
  function measure(frames, rounds, filter) {
    const names = Object.keys(configurations).filter(function (name) {
      return !filter || name === "background only (every layer off)" || name.indexOf(filter) >= 0;
    });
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
