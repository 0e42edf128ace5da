#!/usr/bin/python3
"""Cost of the 2D layers in WebKitGTK, the engine of the editor's web view,
with the web view's settings (WebGL on, hardware acceleration always), under
a display such as Xvfb. Not a test: it loads the assembled page in a plain
WebKitWebView without the native side, stops the live loop's own scheduling
and times frames of the loop at 1280 x 720 for each layer configuration,
printing the extra milliseconds over the background-only frame measured in
the same run, and what the layers cost while they are off. WebKitGTK has no
canvas filter of its own, so the page's own filters are what is measured.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-layers.py [page.html] [frames] [rounds] [--only=word,word]
"""
import json
import sys

from webkit_page import DEFAULT_PAGE, measure_in_webkit

# --only=dust,text keeps the configurations whose names contain one of the words.
ONLY = [w for a in sys.argv[1:] if a.startswith("--only=") for w in a[7:].split(",") if w]
ARGS = [a for a in sys.argv[1:] if not a.startswith("--only=")]
PAGE = ARGS[0] if len(ARGS) > 0 else DEFAULT_PAGE
FRAMES = int(ARGS[1]) if len(ARGS) > 1 else 8
ROUNDS = int(ARGS[2]) if len(ARGS) > 2 else 3

LIGHTS = {"lightSpot": 1, "lightLaser": 1, "lightBeams": 3, "lightLamps": 1, "lightHaze": 0.4,
          "lampData": "[[0.2,0.2,0.1,0.07],[0.5,0.15,0.1,0.07],[0.8,0.2,0.1,0.07]]"}
CONFIGS = {
    "background only": {},
    "scope knot": {"objOn": True, "objShape": "scopeKnot"},
    "lights: spot, 3 lasers, lamps, haze": LIGHTS,
    "lights: flash only": {"lightFlash": 1, "lightHaze": 0},
    "filters: default grain": {"fltOn": True},
    "filters: grade vivid": {"fltOn": True, "fltGrain": 0, "fltGrade": "vivid"},
    "filters: mono tint": {"fltOn": True, "fltGrain": 0, "fltTint": "mono"},
    "filters: bloom": {"fltOn": True, "fltGrain": 0, "fltBloom": 0.6},
    "filters: colour fringing": {"fltOn": True, "fltGrain": 0, "fltChroma": 0.6},
    "filters: pixelate": {"fltOn": True, "fltGrain": 0, "fltPixel": 0.5},
    "filters: VHS": {"fltOn": True, "fltGrain": 0, "fltVhs": 0.8},
    "filters: scanlines, vignette, flicker": {"fltOn": True, "fltGrain": 0, "fltScan": 0.6, "fltVig": 0.6, "fltFlicker": 0.6},
    "dust mass: defaults (paper, soft)": {"dsOn": True},
    "dust mass: over the picture, sharp": {"dsOn": True, "dsBg": "scene", "dsSoft": 0},
    "text wall: defaults": {"txOn": True},
    "text wall: big word, difference": {"txOn": True, "txtBig": "BIG|WORD", "txBlend": "difference"},
    "lasers: defaults": {"laserOn": True},
    "lasers: 40 beams, no haze or glow": {"laserOn": True, "laserCount": 40, "laserHaze": 0, "laserGlow": 0},
    "spectrum bars: defaults": {"specOn": True},
    "spectrum bars: no glow or lines": {"specOn": True, "specGlow": 0, "specLine": False},
    "glasses: always": {"anaOn": True, "anaMode": "always"},
}

# Runs in the page once it has loaded; the result goes to the title.
MEASURE = """
(function (configs, frames, rounds) {
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  const report = function (result) { document.title = "RESULT " + JSON.stringify(result); };
  const errors = [];
  const logError = console.error;
  console.error = function () { errors.push(Array.from(arguments).map(String).join(" ")); return logError.apply(console, arguments); };
  (async function () {
    await wait(1500);
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    await wait(200);
    $("bgFxOn").checked = false;
    const defaults = {};
    for (const element of document.querySelectorAll("input, select")) defaults[element.id] = element.type === "checkbox" ? element.checked : element.value;
    host = { playing: true, bpm: 124, bpmKnown: true, ppq: 0, ppqKnown: true, seconds: 0, standalone: false,
      sub: 0.3, high: 0.05, kick: 0.3, spectrum: new Array(48).fill(0.4), kickSerial: 0, kickEpoch: 0 };
    let ms = performance.now();
    const slots = LAYER_2D_SLOTS.slice();
    const entries = slots.map(function (slot) { return slot.entry; });
    const time = function (values, count, stubbed) {
      for (const id of Object.keys(defaults)) {
        const element = $(id);
        if (!element || id === "bgFxOn") continue;
        if (element.type === "checkbox") element.checked = defaults[id]; else element.value = defaults[id];
      }
      for (const id of Object.keys(values)) {
        if ($(id).type === "checkbox") $(id).checked = values[id]; else $(id).value = String(values[id]);
      }
      if (stubbed) for (const slot of slots) slot.entry = function () { return function () {}; };
      const times = [];
      for (let i = 0; i < count; i++) {
        const start = performance.now();
        ms += 1000 / 60;
        hostReceived = ms;
        trigger();
        frame(ms);
        paint.getImageData(0, 0, 1, 1);
        times.push(performance.now() - start);
      }
      slots.forEach(function (slot, i) { slot.entry = entries[i]; });
      return times;
    };
    // The 2D layers alone on the frame state of one live frame, timed to
    // the read-back, less the read-back alone.
    const alone = function (values, count) {
      time(values, 0);
      const slot = LAYER_2D_SLOTS[0];
      const entry = slot.entry;
      let state = null;
      slot.entry = function () { return function (S) { state = S; }; };
      ms += 1000 / 60;
      hostReceived = ms;
      trigger();
      frame(ms);
      slot.entry = entry;
      const picture = document.createElement("canvas");
      picture.width = output.width;
      picture.height = output.height;
      picture.getContext("2d").drawImage(output, 0, 0);
      const times = [];
      for (let i = 0; i < count; i++) {
        paint.drawImage(picture, 0, 0);
        paint.getImageData(0, 0, 1, 1);
        let start = performance.now();
        paint.getImageData(0, 0, 1, 1);
        const readBack = performance.now() - start;
        start = performance.now();
        for (const layer of LAYER_2D_SLOTS.map(function (slot) { return slot.entry(); }).filter(Boolean)) {
          paint.save();
          layer(state);
          paint.restore();
        }
        paint.getImageData(0, 0, 1, 1);
        times.push(performance.now() - start - readBack);
      }
      return times;
    };
    const median = function (list) { const s = list.slice().sort(function (a, b) { return a - b; }); return s[s.length >> 1]; };
    const names = Object.keys(configs);
    for (const name of names) time(configs[name], 2);
    const results = {};
    const layers = {};
    const off = [];
    for (const name of names) {
      results[name] = [];
      layers[name] = [];
    }
    for (let round = 0; round < rounds; round++) {
      for (const name of names) {
        results[name].push.apply(results[name], time(configs[name], frames));
        layers[name].push.apply(layers[name], alone(configs[name], frames));
        await wait(50);
      }
      off.push.apply(off, time({}, frames, true));
    }
    const out = { size: [output.width, output.height], canvasFilterNative: canvasFilterNative, errors: errors, medians: {}, alone: {} };
    for (const name of names) out.alone[name] = median(layers[name]);
    const info = gl && gl.getExtension("WEBGL_debug_renderer_info");
    out.renderer = gl ? (info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)) : "no WebGL";
    for (const name of names) out.medians[name] = median(results[name]);
    out.medians["layers removed (all off)"] = median(off);
    report(out);
  })().catch(function (error) { report({ error: String(error && error.stack || error), errors: errors }); });
})(%s, %d, %d);
"""


def main():
    configs = {name: values for i, (name, values) in enumerate(CONFIGS.items())
               if i == 0 or not ONLY or any(word in name for word in ONLY)}
    outcome = measure_in_webkit(PAGE, MEASURE % (json.dumps(configs), FRAMES, ROUNDS), 1200)
    if "medians" in outcome:
        base = outcome["medians"]["background only"]
        print(f"renderer: {outcome['renderer']}; {outcome['size'][0]} x {outcome['size'][1]}, {ROUNDS} rounds of {FRAMES} frames; "
              f"engine canvas filter: {outcome['canvasFilterNative']}")
        for name, value in outcome["medians"].items():
            extra = "" if name == "background only" else f", {value - base:+.1f} ms"
            if name in outcome["alone"]:
                extra += f"; the layers alone {outcome['alone'][name]:.1f} ms"
            print(f"{name:<40} median {value:.1f} ms/frame{extra}")
        print("console errors:", outcome["errors"])
    else:
        print(json.dumps(outcome, indent=1))
    return 1 if "error" in outcome or outcome.get("errors") else 0


if __name__ == "__main__":
    sys.exit(main())
