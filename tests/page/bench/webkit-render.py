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

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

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
      __bench.onFrame = function (frame) { if (frame % 50 === 1) say("frame", frame); };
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
    """Resident memory (MB) of the web processes started below this one."""
    mine = os.getpid()
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    total = 0.0
    for pid, name in names.items():
        ancestor = parents.get(pid)
        while ancestor and ancestor != mine:
            ancestor = parents.get(ancestor)
        if ancestor == mine and name.startswith("WebKitWebProces"):
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) / 1024
    return total


def main():
    with open(PAGE, encoding="utf-8") as f:
        html = f.read()
    with open(os.path.join(HERE, "render-measure.js"), encoding="utf-8") as f:
        measure = f.read()
    marker = "// ---- script/finish.js ----"
    html = html.replace(marker, measure + "\n" + marker)
    window = Gtk.Window()
    window.set_default_size(1600, 1000)
    view = WebKit2.WebView()
    settings = view.get_settings()
    settings.set_enable_webgl(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
    window.add(view)
    state = {"memory": [], "error": None}

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            view.evaluate_javascript(STEPS % (json.dumps(SECONDS), json.dumps(QUICK)), -1, None, None, None, None, None)

    def step(_view, _param):
        title = view.get_title() or ""
        if not title.startswith("STEP "):
            return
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
            Gtk.main_quit()

    def give_up():
        state["error"] = "no result in time"
        Gtk.main_quit()
        return False

    view.connect("load-changed", loaded)
    view.connect("notify::title", step)
    GLib.timeout_add_seconds(7200, give_up)
    view.load_html(html, "https://korvanel.test/")
    window.show_all()
    Gtk.main()
    if state["error"]:
        print("error: " + state["error"])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
