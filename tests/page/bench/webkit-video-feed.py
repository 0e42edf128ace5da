#!/usr/bin/python3
"""Preparing large background videos for a MediaSource in WebKitGTK, the
engine of the editor's web view on Linux (not a test). The clips and the
steps are those of video-feed-bench.js (a VP9 WebM with Opus and an HEVC
MP4 with AAC, about 100 MB each), written by node; the assembled page runs
in a WebKitWebView with the web view's settings and gets each clip as a
file, each step in a page (and web process) of its own, since the engine
collects the last step's garbage when it sees fit. Prints, per clip, the
milliseconds of the plan (reading and checking the file's head), of the
first media piece and of making every piece (reading the file in slices),
the pieces, the slices read, and the web process's resident memory before
the step, at its peak (the kernel's high-water mark, reset before the step)
and after; and, for comparison, the same for reading the whole file at once.
With every piece made in one go the engine rarely collects on the way, so
the peak is mostly pieces nobody holds any more; webkit-large-video.py shows
the memory of a video as it plays.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-video-feed.py [runs]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from webkit_page import DEFAULT_PAGE, FILE_SCHEME, go_on, run_page

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from xvfb_session import web_process_ids  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 3

EMIT = """
const bench = require(process.argv[1]);
process.stdout.write(JSON.stringify({ clips: bench.benchClips(process.argv[2]), install: String(bench.installVideoFeedBench) }));
"""

# Runs in the page once it has loaded. Before the step the page says
# "before" and waits until the driver, having read the memory and reset its
# peak while the page is idle, calls window.__benchGo; after the step it
# says what the step gave. The pauses before let the page's start and the
# fetch settle: nothing tells when the engine is done with them.
STEP = """
(function (clip, name) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  (async function () {
    await wait(1500);
    (%s)();
    const bench = window.__videoFeedBench;
    await bench.fetch(clip.url, clip.name, clip.type);
    await wait(1000);
    const go = new Promise(function (r) { window.__benchGo = r; });
    say("before", name);
    await go;
    say("result", await bench[name]());
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(%s, %s);
"""


def memory():
    """Resident memory and its high-water mark (MB) of the web processes."""
    total = {"rss": 0.0, "peak": 0.0}
    for pid in web_process_ids(os.getpid()):
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total["rss"] += int(line.split()[1]) / 1024
                elif line.startswith("VmHWM:"):
                    total["peak"] += int(line.split()[1]) / 1024
    return total


def reset_peak():
    for pid in web_process_ids(os.getpid()):
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def memory_text(run):
    return f"{run['before']:.0f} MB before, peak {run['peak']:.0f} MB (+{run['peak'] - run['before']:.0f}), {run['after']:.0f} MB after"


def measure(html, clip, name):
    """Runs the step `name` ("read" or "prepare") on `clip` in a new page."""
    state = {"before": None, "result": None}

    def step(title):
        if not title.startswith("STEP "):
            return False
        key, value = json.loads(title[len("STEP "):])
        if key == "before":
            state["before"] = memory()["rss"]
            reset_peak()
            go_on()
            return False
        if key == "result":
            now = memory()
            value.update(before=state["before"], peak=now["peak"], after=now["rss"])
            state["result"] = value
        else:
            raise RuntimeError(f"{clip['name']}, {name}: {value}")
        return True

    served = {"name": clip["name"], "type": clip["type"], "url": f"{FILE_SCHEME}:///{clip['name']}"}
    if not run_page(html, STEP % (clip["install"], json.dumps(served), json.dumps(name)), step, 600, {clip["name"]: clip["file"]}):
        raise RuntimeError(f"{clip['name']}, {name}: no result in time")
    return state["result"]


def main():
    with open(DEFAULT_PAGE, encoding="utf-8") as f:
        html = f.read()
    with tempfile.TemporaryDirectory() as folder:
        started = time.time()
        emitted = subprocess.run(["node", "-e", EMIT, os.path.join(HERE, "video-feed-bench.js"), folder], check=True, capture_output=True, text=True)
        bench = json.loads(emitted.stdout)
        print(f"clips written in {time.time() - started:.0f} s; {RUNS} runs each in WebKitGTK (the web process's memory)", flush=True)
        for clip in bench["clips"]:
            clip["install"] = bench["install"]
            runs = [measure(html, clip, "prepare") for _ in range(RUNS)]
            reads = [measure(html, clip, "read") for _ in range(RUNS)]
            first = runs[0]
            if first.get("refused"):
                print(f"{clip['name']}: no plan (the MediaSource takes none of its type)")
                continue
            total = [r["planMs"] + r["piecesMs"] for r in runs]
            print(f"{clip['name']} ({clip['size'] / 1048576:.1f} MiB): {first['type']}, {first['pieces']} pieces, "
                  f"{first['bytes'] / 1048576:.1f} MiB in all, the largest {first['largest'] / 1048576:.1f} MiB")
            print(f"  plan (read and check the head): median {median([r['planMs'] for r in runs]):.0f} ms; the first media piece after it: "
                  f"median {median([r['firstMs'] for r in runs]):.0f} ms; every piece: median "
                  f"{median([r['piecesMs'] for r in runs]):.0f} ms; together: median {median(total):.0f} ms "
                  f"({', '.join(f'{t:.0f}' for t in total)})")
            print(f"  the file read in {first['reads']} slices, {first['readBytes'] / 1048576:.1f} MiB in all, waited on for median "
                  f"{median([r['readMs'] for r in runs]):.0f} ms of it")
            print("  memory: " + "; ".join(memory_text(r) for r in runs))
            print(f"  reading the whole file at once: median {median([r['ms'] for r in reads]):.0f} ms; memory: " + "; ".join(memory_text(r) for r in reads),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
