#!/usr/bin/python3
"""Frames per second of the page's live loop in WebKitGTK, the engine of the
editor's web view, with the web view's settings (WebGL on, hardware
acceleration always), under a display such as Xvfb. Not a test: it loads the
assembled page in a plain WebKitWebView without the native side, lets the
live loop run at its own pace, and prints what it measured: the animation
frame rate, the milliseconds of one frame timed to its read-back, whether the
engine's canvas filter exists and what the page's own blur costs. With
--layers it also times frames with each WebGL layer (particle cloud, logo,
volume clouds, flame wall, chrome object), the milliseconds each frame takes
over the background-only frame of the same run (`extraMs`) and the
milliseconds the layers add timed around their own draw (layer-timer.js);
--only=WORD limits that to the configurations whose name holds WORD. The
transport plays at 124 BPM (the page gets a `host` state as from the
editor); with --stopped it stays stopped. With --before every frame is drawn
with the full background program and copied onto the visible canvas, as
before the program variants and the stacked picture; otherwise the
measurement waits until the variants the controls can reach are compiled.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-fps.py [--layers [--only=WORD]] [--before] [--stopped] [page.html] [seconds]
"""
import json
import os
import sys

from webkit_page import DEFAULT_PAGE, measure_in_webkit

HERE = os.path.dirname(os.path.abspath(__file__))
FLAGS = ("--layers", "--before", "--stopped")
LAYERS = "--layers" in sys.argv[1:]
ONLY = next((a[len("--only="):] for a in sys.argv[1:] if a.startswith("--only=")), "")
BEFORE = "--before" in sys.argv[1:]
PLAYING = "--stopped" not in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a not in FLAGS and not a.startswith("--only=")]
PAGE = ARGS[0] if len(ARGS) > 0 else DEFAULT_PAGE
SECONDS = float(ARGS[1]) if len(ARGS) > 1 else 10

# Runs in the page once it has loaded: a warm-up, then the frame rate of the
# running loop, then single frames timed to their read-back (the loop is
# stopped for that), then the fallback blur. The result goes to the title.
MEASURE = """
(function (seconds, before, playing) {
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  const report = function (result) { document.title = "RESULT " + JSON.stringify(result); };
  (async function () {
    if (playing) {
      host = {
        playing: true, bpm: 124, bpmKnown: true, ppq: 0, ppqKnown: true, seconds: 0, standalone: false,
        sub: 0.3, high: 0.05, kick: 0.3, spectrum: new Array(48).fill(0.3), kickSerial: 0, kickEpoch: 0
      };
      const started = performance.now();
      setInterval(function () {
        hostReceived = performance.now();
        host.seconds = (hostReceived - started) / 1000;
        host.ppq = host.seconds * 124 / 60;
        host.kickSerial = Math.floor(host.ppq);
        kickReaction(host);
      }, 50);
    }
    const result = { before: before, playing: playing };
    // Frame intervals and variant compile steps from here until the
    // variants are ready (with --before, over the next two seconds).
    const intervals = [];
    let watching = true;
    let last = performance.now();
    const watch = function (now) { intervals.push(now - last); last = now; if (watching) requestAnimationFrame(watch); };
    requestAnimationFrame(watch);
    const steps = [];
    if (typeof stepBackgroundVariant === "function") {
      const step = stepBackgroundVariant;
      stepBackgroundVariant = function (variant) {
        const from = variant.step;
        const a = performance.now();
        step(variant);
        steps.push(from + " " + Math.round(performance.now() - a));
      };
    }
    const startup = function () {
      watching = false;
      intervals.sort(function (a, b) { return b - a; });
      result.startupFrames = intervals.length;
      result.startupLongestFramesMs = intervals.slice(0, 5).map(Math.round);
      result.startupSteps = steps.join(", ");
    };
    if (before) {
      backgroundVariantsOff = true;
      addPictureCopyRule(function () { return true; });
    } else {
      const compiling = performance.now();
      const pending = function () {
        return bgVariants.size === 0 ||
          Array.from(bgVariants.values()).some(function (v) { return v.step !== "ready" && v.step !== "failed"; });
      };
      while (pending() && performance.now() - compiling < 600000) await wait(100);
      result.variantsCompiledS = (performance.now() - compiling) / 1000;
      result.variants = bgVariants.size;
    }
    if (before) await wait(2000);
    startup();
    await wait(2000);
    let frames = 0;
    let counting = true;
    const count = function () { frames++; if (counting) requestAnimationFrame(count); };
    requestAnimationFrame(count);
    const start = performance.now();
    const clockStart = clock;
    await wait(seconds * 1000);
    counting = false;
    const elapsed = (performance.now() - start) / 1000;
    result.fps = frames / elapsed;
    result.clockRate = (clock - clockStart) / elapsed;
    const info = gl && gl.getExtension("WEBGL_debug_renderer_info");
    result.renderer = gl ? (info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)) : "no WebGL";
    result.canvasFilterNative = canvasFilterNative;
    result.size = [output.width, output.height];

    window.__KorvanelFrameGate.schedule = function () { return 0; };
    await wait(200);
    const times = [];
    const pixel = new Uint8Array(4);
    let t = performance.now();
    for (let i = 0; i < 10; i++) {
      const a = performance.now();
      frame(t += 16.7);
      hostReceived = t;
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      // The canvas's own read: it waits for a copy without adding one.
      CanvasRenderingContext2D.prototype.getImageData.call(paint, 0, 0, 1, 1);
      times.push(performance.now() - a);
    }
    times.sort(function (a, b) { return a - b; });
    result.frameMs = times[5];

    const blurTimes = [];
    const target = document.createElement("canvas");
    target.width = output.width;
    target.height = output.height;
    const ctx = target.getContext("2d");
    for (let i = 0; i < 5; i++) {
      const a = performance.now();
      filterDraw(ctx, "blur(14px)", output, 0, 0);
      ctx.getImageData(0, 0, 1, 1);
      blurTimes.push(performance.now() - a);
    }
    blurTimes.sort(function (a, b) { return a - b; });
    result.blur14Ms = blurTimes[2];
    if (window.__layerBench) {
      window.__layerBench.prepare();
      result.layers = window.__layerBench.measure(3, 2, %s);
      const background = result.layers["background only (every layer off)"].frameMs;
      for (const name of Object.keys(result.layers)) result.layers[name].extraMs = result.layers[name].frameMs - background;
    }
    report(result);
  })().catch(function (error) { report({ error: String(error && error.stack || error) }); });
})(%s, %s, %s);
"""


def main():
    script = MEASURE % (json.dumps(ONLY), json.dumps(SECONDS), json.dumps(BEFORE), json.dumps(PLAYING))
    if LAYERS:
        with open(os.path.join(HERE, "layer-timer.js"), encoding="utf-8") as timer:
            script = timer.read() + "\n" + script
    outcome = measure_in_webkit(PAGE, script, SECONDS + (1800 if LAYERS else 720))
    print(json.dumps(outcome, indent=1))
    return 1 if "error" in outcome else 0


if __name__ == "__main__":
    sys.exit(main())
