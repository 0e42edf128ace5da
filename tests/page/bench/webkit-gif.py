#!/usr/bin/python3
"""Animated GIF backgrounds in WebKitGTK, the engine of the editor's web view
on Linux, which has no image decoder, so the page's own GIF decoder reads
them (not a test). The GIF and the measuring steps are those of
gif-bench.js (1500 frames of 480 x 270), written by node; the assembled page
runs in a WebKitWebView with the web view's settings. Prints the load
(parsing and checking every frame), the milliseconds per shown frame stepping
forward and for the worst jump (from the last frame back to the middle,
composed again from frame 0), the bytes the decoder holds, and the web
process's memory before the load, after it, after every frame and after
closing; then, in a page of its own, what as many steps of the canvas alone
(one unchanging picture put and uploaded, no decoder) add to that memory.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-gif.py [loads] [jumps]
"""
import json
import os
import subprocess
import sys
import time

from webkit_page import DEFAULT_PAGE, run_page

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from xvfb_session import web_process_memory  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LOADS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
JUMPS = int(sys.argv[2]) if len(sys.argv) > 2 else 5

EMIT = """
const bench = require(process.argv[1]);
const start = Date.now();
const gif = bench.benchGif();
process.stdout.write(JSON.stringify({ gif: gif.toString("base64"), size: gif.length, ms: Date.now() - start,
  install: String(bench.installGifBench), frames: bench.FRAMES }));
"""

# Runs in the page once it has loaded. Each "mark" waits a moment before
# and after, so that the memory is read while the page is idle. The web view
# cuts long titles short, so timings come back as their order statistics.
DECODER_STEPS = """
(function (data, loads, jumps) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const stats = function (list) {
    const sorted = list.slice().sort(function (a, b) { return a - b; });
    return { count: sorted.length, mean: sorted.reduce(function (a, b) { return a + b; }, 0) / sorted.length,
      median: sorted[Math.floor(sorted.length / 2)],
      p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))], max: sorted[sorted.length - 1] };
  };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  const mark = async function (when) { await wait(500); say("mark", when); await wait(500); };
  (async function () {
    await wait(1500);
    (%s)();
    const bench = window.__gifBench;
    bench.prepare(data);
    await mark("before the load");
    const load = await bench.load(false, loads);
    await mark("after the load");
    const forward = await bench.forward();
    await mark("after every frame");
    const jump = await bench.jump(jumps);
    const held = bench.held();
    bench.close();
    await mark("after closing");
    say("done", { load: load, draws: stats(forward.draws), uploads: stats(forward.uploads), jump: stats(jump), held: held });
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(%s, %d, %d);
"""

CANVAS_STEPS = """
(function (width, height, count) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  const mark = async function (when) { await wait(500); say("mark", when); await wait(500); };
  (async function () {
    await wait(1500);
    (%s)();
    await mark("before");
    window.__gifBench.canvasAlone(width, height, count);
    await mark("after");
    say("done", {});
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(480, 270, %d);
"""


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


# The web view's clock counts whole milliseconds: the mean of many steps is
# the finer figure.
def timing(stats):
    return f"mean {stats['mean']:.2f} ms, median {stats['median']:.2f} ms, p95 {stats['p95']:.2f} ms, max {stats['max']:.2f} ms"


def kib(count):
    return f"{count / 1024:.0f} KiB"


def run_steps(html, script):
    """Runs `script` in the page; returns the memory marks and the result."""
    state = {"marks": [], "result": None, "error": None, "started": time.time()}

    def step(title):
        if not title.startswith("STEP "):
            return False
        key, value = json.loads(title[len("STEP "):])
        if key == "mark":
            state["marks"].append((value, web_process_memory(os.getpid())))
            print(f"  ({value}: {time.time() - state['started']:.0f} s into the run)", flush=True)
        elif key == "done":
            state["result"] = value
            return True
        elif key == "error":
            state["error"] = value
            return True
        return False

    if not run_page(html, script, step, 1800):
        state["error"] = "no result in time"
    return state


def main():
    emitted = subprocess.run(["node", "-e", EMIT, os.path.join(HERE, "gif-bench.js")], check=True, capture_output=True, text=True)
    bench = json.loads(emitted.stdout)
    print(f"GIF: {bench['frames']} frames of 480 x 270, {bench['size'] / 1048576:.2f} MB, written in {bench['ms']} ms", flush=True)
    with open(DEFAULT_PAGE, encoding="utf-8") as f:
        html = f.read()

    started = time.time()
    state = run_steps(html, DECODER_STEPS % (bench["install"], json.dumps(bench["gif"]), LOADS, JUMPS))
    if state["error"]:
        print("error: " + state["error"])
        return 1
    result = state["result"]
    load = result["load"]
    print(f"page's own decoder in WebKitGTK: {load['count']} frames of {load['size'][0]} x {load['size'][1]}, "
          f"{load['seconds']:.1f} s a loop ({time.time() - started:.0f} s for the whole run)")
    print(f"  load (parse and check every frame): median {median(load['times']):.0f} ms over {len(load['times'])} loads "
          f"({', '.join(f'{t:.0f}' for t in load['times'])})")
    print(f"  next frame: {timing(result['draws'])} over {result['draws']['count']} steps")
    print(f"    its upload into the texture: {timing(result['uploads'])}")
    print(f"  last frame back to the middle: {timing(result['jump'])} over {result['jump']['count']} jumps")
    held = result["held"]
    total = held["file"] + held["picture"] + held["saved"] + held["work"] + held["tables"]
    print(f"  held by the decoder: {kib(total)} = file {kib(held['file'])} + picture {kib(held['picture'])} + largest saved area "
          f"{kib(held['saved'])} + work canvas {kib(held['work'])} + code tables {kib(held['tables'])}")
    first = state["marks"][0][1]
    print("  web process memory: " + ", ".join(f"{when} {mb:.0f} MB ({mb - first:+.0f})" for when, mb in state["marks"]), flush=True)

    state = run_steps(html, CANVAS_STEPS % (bench["install"], bench["frames"]))
    if state["error"]:
        print("error: " + state["error"])
        return 1
    (_, before), (_, after) = state["marks"]
    print(f"canvas alone ({bench['frames']} times one unchanging 480 x 270 picture put and uploaded, no decoder): "
          f"web process memory {before:.0f} MB, then {after - before:+.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
