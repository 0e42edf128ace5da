#!/usr/bin/python3
"""How long a looping background video holds its picture at the loop, in
WebKitGTK, the engine of the editor's web view on Linux (a benchmark run by
hand, not a test). ffmpeg writes short clips of the kinds users loop: a 4 s
VP9 WebM with Opus sound, an H.264 MP4 with B-frames, and an H.264 MP4
trimmed inside a group of pictures without encoding again (its edit list
shows 4 s of a group of 6 s: the pictures before the cut are decoded at
every loop but never shown). The assembled page loads each as a chosen file
is loaded and plays it with its live loop running, as in the program (its
preview drawn by the software renderer), and watches the pictures the
element presents (`requestVideoFrameCallback`) over LOOPS loops.

Prints per clip and condition: the median gap between two pictures
presented (the page's own frame rate bounds it), the longest gap at a loop
(from the last picture of a round to the first of the next) and the
longest elsewhere, and the median wall time a round took against its
length (what a loop costs). The conditions: two cores (the process pinned
to cores 0 and 1, which its web process inherits), quiet and with two busy
loops beside it on those cores (a DAW's share).

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-loop-seam.py [--loops N] [--busy 0,2] [--clip NAME]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from webkit_page import DEFAULT_PAGE, FILE_SCHEME, run_page

LOOPS = 5
NOISE = ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t", "-f", "lavfi", "-i", "sine=frequency=440"]
CLIPS = [
    {"name": "vp9-opus-4s.webm", "type": "video/webm", "seconds": 4,
     "make": [NOISE + ["-t", "4", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "6M", "-g", "60", "-c:a", "libopus"]]},
    {"name": "h264-bframes-4s.mp4", "type": "video/mp4", "seconds": 4,
     "make": [NOISE + ["-t", "4", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6M", "-g", "60", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"]]},
    # Keyframes every 6 s; cut at 2 s and 4 s kept: 60 pictures before the
    # first shown one at every loop.
    {"name": "h264-trimmed-4s.mp4", "type": "video/mp4", "seconds": 4, "source": "h264-g180.mp4",
     "make": [NOISE + ["-t", "8", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6M", "-g", "180", "-keyint_min", "180", "-sc_threshold", "0",
                       "-pix_fmt", "yuv420p", "-c:a", "aac"],
              ["-ss", "2", "-i", "{source}", "-t", "4", "-c", "copy"]]},
]
# Per clip, on a loaded two-core machine decoding in software.
LIMIT_SECONDS = 240

STEPS = """
(function (clip, loops, limitMs) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  (async function () {
    await wait(2000);
    const blob = await (await fetch(clip.url)).blob();
    const file = new File([blob], clip.name, { type: clip.type });
    await loadMediaCore(file);
    if (!media || media.kind !== "video") throw new Error(document.getElementById("status").textContent);
    const m = media;
    const el = m.el;
    // Each picture presented: when, and its time in the stream.
    const seen = [];
    const started = performance.now();
    await new Promise(function (resolve) {
      let rounds = 0;
      const look = function (now, frame) {
        const time = typeof videoTimeOf === "function" ? videoTimeOf(m, frame.mediaTime) : frame.mediaTime;
        const last = seen[seen.length - 1];
        if (last && time < last[1] - 0.5) rounds++;
        seen.push([performance.now(), time]);
        if (rounds > loops || performance.now() - started > limitMs) return resolve();
        el.requestVideoFrameCallback(look);
      };
      el.requestVideoFrameCallback(look);
    });
    const gaps = [];
    const seams = [];
    const rounds = [];
    let roundStart = null;
    for (let i = 1; i < seen.length; i++) {
      const gap = seen[i][0] - seen[i - 1][0];
      if (seen[i][1] < seen[i - 1][1] - 0.5) {
        seams.push(gap);
        if (roundStart !== null) rounds.push(seen[i][0] - roundStart);
        roundStart = seen[i][0];
      } else {
        gaps.push(gap);
      }
    }
    say("result", {
      pictures: seen.length, gaps: gaps, seams: seams, rounds: rounds, length: m.line ? m.line.length : null,
      sourceBuffers: m.sourceBuffers, error: el.error ? el.error.code : 0
    });
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(%s, %d, %d);
"""


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + args, check=True, timeout=600)


def make_clip(folder, clip):
    path = os.path.join(folder, clip["name"])
    source = os.path.join(folder, clip.get("source", clip["name"]))
    steps = clip["make"]
    if len(steps) == 1:
        ffmpeg(steps[0] + [path])
    else:
        ffmpeg(steps[0] + [source])
        ffmpeg([arg.replace("{source}", source) for arg in steps[1]] + [path])
    return path


def measure(html, clip, loops):
    state = {}

    def step(title):
        if not title.startswith("STEP "):
            return False
        key, value = json.loads(title[len("STEP "):])
        if key == "error":
            raise RuntimeError(f"{clip['name']}: {value}")
        state[key] = value
        return key == "result"

    served = {"name": clip["name"], "type": clip["type"], "url": f"{FILE_SCHEME}:///{clip['name']}"}
    if not run_page(html, STEPS % (json.dumps(served), loops, LIMIT_SECONDS * 1000), step, LIMIT_SECONDS + 60, {clip["name"]: clip["file"]}):
        raise RuntimeError(f"{clip['name']}: no result in time")
    return state["result"]


def busy_loops(count, cores):
    loops = []
    for _ in range(count):
        loops.append(subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=lambda: os.sched_setaffinity(0, cores)))
    return loops


def main():
    parser = argparse.ArgumentParser(description="How long a looping background video holds its picture at the loop, in WebKitGTK.")
    parser.add_argument("--loops", type=int, default=LOOPS)
    parser.add_argument("--busy", default="0,2", help="the numbers of busy loops to measure with, one condition each")
    parser.add_argument("--clip", action="append", help="only the clips whose name holds this")
    args = parser.parse_args()
    cores = {0, 1}
    os.sched_setaffinity(0, cores)
    with open(DEFAULT_PAGE, encoding="utf-8") as f:
        html = f.read()
    clips = [c for c in CLIPS if not args.clip or any(part in c["name"] for part in args.clip)]
    with tempfile.TemporaryDirectory() as folder:
        for clip in clips:
            clip["file"] = make_clip(folder, clip)
        print(f"{args.loops} loops of each clip, the page's live loop running, on cores {sorted(cores)}")
        print(f"  {'clip':<22} {'busy':>4} {'median gap':>10} {'at the loop (longest)':>22} {'elsewhere (longest)':>20} {'a round takes (median)':>23}")
        for count in [int(n) for n in args.busy.split(",")]:
            for clip in clips:
                loops = busy_loops(count, cores)
                try:
                    r = measure(html, clip, args.loops)
                finally:
                    for loop in loops:
                        loop.kill()
                        loop.wait()
                median = statistics.median(r["gaps"]) if r["gaps"] else 0
                seam = max(r["seams"]) if r["seams"] else float("nan")
                other = max(r["gaps"]) if r["gaps"] else 0
                rounds = statistics.median(r["rounds"]) / 1000 if r["rounds"] else float("nan")
                length = r["length"] or clip["seconds"]
                print(f"  {clip['name']:<22} {count:>4} {median:>7.0f} ms {seam:>19.0f} ms {other:>17.0f} ms "
                      f"{rounds:>10.2f} s of {length:.2f} s" + ("" if r["sourceBuffers"] else "  (object URL)") +
                      (f"  element error {r['error']}" if r["error"] else ""), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
