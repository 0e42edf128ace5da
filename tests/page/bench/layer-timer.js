// Page-side part of the drawing layers' benchmarks (layers-bench.js in
// headless Chromium, webkit-fps.py in WebKitGTK): the configurations, and
// live frames timed until their pixels can be read back, alternating between
// the background alone and one configuration so a change in the machine's
// load touches both. Stops the page's own frame scheduling.
window.__layerBench = (function () {
  "use strict";
  // The controls each configuration sets on top of the defaults, whether a
  // logo is loaded, the envelopes held in every frame, and "absent": the
  // composer skips both layers' slots.
  var configurations = {
    "layers absent": { absent: true },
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
  var render = null;
  var logo = null;
  var benchMs = 0;
  var pixel = new Uint8Array(4);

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
    render = KorvanelGranules.render;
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
    KorvanelGranules.render = setup.absent ? null : render;
    LOGO_SLOT.off = Boolean(setup.absent);
    KorvanelGranules.blend = setup.controls && setup.controls.granuleOn ? 1 : 0;
    for (const name of Object.keys(setup.hold || {})) window[name] = setup.hold[name];
  }

  function timeFrame(setup) {
    apply(setup);
    const start = performance.now();
    benchMs += 1000 / 60;
    hostReceived = benchMs;
    host.ppq += 124 / 60 / 60;
    frame(benchMs);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    paint.getImageData(0, 0, 1, 1);
    return performance.now() - start;
  }

  function timePairs(name, pairs) {
    const result = { base: [], layer: [], extra: [] };
    for (let i = 0; i < pairs; i++) {
      const b = timeFrame({});
      const l = timeFrame(configurations[name]);
      result.base.push(b);
      result.layer.push(l);
      result.extra.push(l - b);
    }
    return result;
  }

  function median(list) {
    const sorted = list.slice().sort(function (a, b) { return a - b; });
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

  // Every configuration: a warm-up pair (shaders, grids, the logo upload),
  // then `rounds` rounds of `pairs` pairs; medians in milliseconds.
  function measure(pairs, rounds) {
    const names = Object.keys(configurations);
    for (const name of names) timePairs(name, 1);
    const all = {};
    for (const name of names) all[name] = { base: [], layer: [], extra: [] };
    for (let round = 0; round < rounds; round++) {
      for (const name of names) {
        const timed = timePairs(name, pairs);
        for (const key of Object.keys(timed)) all[name][key].push.apply(all[name][key], timed[key]);
      }
    }
    const base = [].concat.apply([], names.map(function (name) { return all[name].base; }));
    const out = { backgroundMs: median(base), layers: {} };
    for (const name of names) out.layers[name] = { frameMs: median(all[name].layer), extraMs: median(all[name].extra) };
    return out;
  }

  return { prepare: prepare, measure: measure };
})();
