#!/usr/bin/python3
"""The export's offline render in WebKitGTK, the engine of the editor's web
view, with the web view's settings (not a test). The assembled page runs with
render-measure.js placed at the end of its start-up and a stand-in native
side that acknowledges every send at once. Prints the render rate at 720p and
1080p with the shares of drawing, JPEG encoding and sending, the wall time of
a 60 s export at 720p30 against the audio (left out with "quick"), and the
web process's memory: for a minute of frame log, and during the 1080p render.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-render.py [seconds per render] [quick]
"""
import json
import os
import sys

from webkit_page import run_page

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from xvfb_session import web_process_memory  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "..", "..", "..", "build", "generated", "webui", "index.html")
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1] != "quick" else 5
QUICK = "quick" in sys.argv

STEPS = """
(function (seconds, quick) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  (async function () {
    __benchNative();
    await wait(1500);
    say("log-before", 0);
    await wait(1500);
    __benchLog(60);
    say("log-after", recLog.length);
    await wait(1500);
    recLog = [];
    for (const resolution of [720, 1080]) {
      say("render-start", resolution);
      __bench.onFrame = function (frame) { if (frame %% 50 === 1) say("frame", frame); };
      const result = await __benchRender(resolution, 30, seconds);
      __bench.onFrame = null;
      result.units = await __benchUnits(resolution);
      say("render", [resolution, result]);
      await wait(500);
    }
    if (!quick) say("minute", await __benchRender(720, 30, 60));
    await wait(500);
    say("done", 0);
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(%s, %s);
"""


def web_process_rss():
    return web_process_memory(os.getpid())


def main():
    with open(PAGE, encoding="utf-8") as f:
        html = f.read()
    with open(os.path.join(HERE, "render-measure.js"), encoding="utf-8") as f:
        measure = f.read()
    marker = "// ---- script/finish.js ----"
    html = html.replace(marker, measure + "\n" + marker)
    state = {"memory": [], "error": None}

    def step(title):
        if not title.startswith("STEP "):
            return False
        key, value = json.loads(title[len("STEP "):])
        if key == "log-before":
            state["log-before"] = web_process_rss()
        elif key == "log-after":
            print(f"frame log: {web_process_rss() - state['log-before']:.1f} MB of web process memory for {value} entries"
                  " (a minute at 60 frames a second)", flush=True)
        elif key == "frame":
            state["memory"].append((value, web_process_rss()))
        elif key == "render":
            resolution, result = value
            wall, frames, units = result["wall"], result["frames"], result["units"]
            send = units["sendMsPerMB"] * result["chunkBytes"] / 1e6
            print(f"{resolution}p: {frames} frames in {wall / 1000:.1f} s = {frames * 1000 / wall:.2f} frames/s", flush=True)
            print(f"  drawing {result['draw'] / frames:.1f} ms/frame = {100 * result['draw'] / wall:.0f}% of the wall time")
            print(f"  JPEG encoding {units['encodeMs']:.1f} ms/image alone, {units['imageBytes'] / 1024:.0f} KiB = "
                  f"{100 * units['encodeMs'] * frames / wall:.0f}% of the wall time if none overlapped")
            print(f"  sending {units['sendMsPerMB']:.1f} ms/MB alone, {result['chunks']} chunks = {100 * send / wall:.0f}% of the wall time")
            if resolution == 1080:
                print("  web process memory (frame: MB) " + ", ".join(f"{f}: {m:.0f}" for f, m in state["memory"]), flush=True)
            state["memory"] = []
        elif key == "minute":
            print(f"60 s export at 720p30: {value['frames']} frames rendered in {value['wall'] / 1000:.0f} s = "
                  f"{value['wall'] / 60000:.2f} x the audio length", flush=True)
        elif key in ("done", "error"):
            if key == "error":
                state["error"] = value
            return True
        return False

    if not run_page(html, STEPS % (json.dumps(SECONDS), json.dumps(QUICK)), step, 7200):
        state["error"] = "no result in time"
    if state["error"]:
        print("error: " + state["error"])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
