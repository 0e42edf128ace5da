#!/usr/bin/python3
"""Background videos of about 500 MB in WebKitGTK, the engine of the
editor's web view on Linux (a benchmark run by hand, not a test). ffmpeg
writes ten seconds of 1280 x 720 noise at about 50 Mbit/s once, as H.264
with AAC sound and as VP9 with Opus sound (a keyframe every two seconds, as
cameras and screen recorders write them), and repeats it without encoding
again up to about 500 MB (--megabytes): an MP4 with its movie header first
(`faststart`) and a WebM. The clips are kept in a cache folder and written
only when it has none. The assembled page gets each clip the two ways a
background reaches it and plays it through its end and on from its start
again, with the live loop stopped so that the software renderer under Xvfb
leaves the machine to the decoder:

- chosen in the page: the file is fetched from the driver's scheme and made
  a File before the measurement (WebKit keeps a blob's bytes in the network
  process, not in the web process), then loaded as a chosen file is
  (`loadMediaCore`);
- from the native side (the dialog, a drop, a restored project): the page is
  told of the slot (`restoreUserMedia`) and reads the file from the slot's
  route a slice at a time, which the driver serves as the editor does.

Each run has a page (and web process) of its own. Prints, per clip, road
and run:

- the milliseconds from the call to the first picture presented (the first
  `requestVideoFrameCallback`) and to the background shown and moving;
- the web process's resident memory before the call, at its peak while the
  video plays through its end and loops (the kernel's high-water mark, reset
  before the call) and at the end;
- whether it looped: the pictures' time went back to the start and pictures
  kept coming after, up to AFTER_LOOP_SECONDS on;
- the longest pause between two pictures once playing, and the one at the
  loop; the media time the source buffers held at the most; the pictures
  the engine dropped; what the page said on the console while the video
  played; and how the other WebKit processes grew over the fetch of the
  input's blob.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 tests/page/bench/webkit-large-video.py [--runs N] [--cache DIR] [--clip NAME]
        [--road input|slot|both] [--megabytes N] [--cores N] [--busy N] [--trace]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

from webkit_page import DEFAULT_PAGE, FILE_SCHEME, go_on, run_page
from gi.repository import GLib  # noqa: E402  (versions chosen by webkit_page)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from xvfb_session import process_table, status_mb, web_process_ids  # noqa: E402

SOURCE = ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30,noise=alls=40:allf=t", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "10"]
KEYFRAMES = ["-g", "60"]
# The recipe is in each name: a cached clip of another recipe is not taken.
CLIPS = [
    {"name": "h264-aac-720p-50M-g60-{size}MB.mp4", "type": "video/mp4",
     "encode": ["-c:v", "libx264", "-preset", "veryfast", "-b:v", "50M", "-maxrate", "50M", "-bufsize", "50M", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-b:a", "128k"],
     "copy": ["-movflags", "+faststart"]},
    {"name": "vp9-opus-720p-50M-g60-{size}MB.webm", "type": "video/webm",
     "encode": ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "50M", "-c:a", "libopus"],
     "copy": []},
]
# Media seconds watched after the loop: pictures must keep coming that long.
AFTER_LOOP_SECONDS = 5
# What the page may take beyond one pass through the clip: the start, the
# loop and the seconds after it, on a loaded two-core machine.
SPARE_SECONDS = 120


def cache_folder(given):
    if given:
        return given
    home = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(home, "korvanel-bench")


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + args, check=True, timeout=1800)


def probe_seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         check=True, capture_output=True, text=True, timeout=120).stdout
    return float(out.strip())


def clip_file(folder, clip, megabytes):
    """The clip's file of about `megabytes` MB in the cache folder, written
    first when it is not there."""
    clip["name"] = clip["name"].format(size=megabytes)
    path = os.path.join(folder, clip["name"])
    if os.path.exists(path):
        return path
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=folder) as work:
        once = os.path.join(work, "once-" + clip["name"])
        ffmpeg(SOURCE + clip["encode"] + KEYFRAMES + ["-shortest", once])
        times = math.ceil(megabytes * 1000 * 1000 / os.path.getsize(once))
        # Written beside it and renamed: a run that stops halfway leaves no clip to take.
        whole = os.path.join(work, clip["name"])
        ffmpeg(["-stream_loop", str(times - 1), "-i", once, "-c", "copy"] + clip["copy"] + [whole])
        os.replace(whole, path)
    return path


def processes():
    """The WebKit processes started below this one: name -> [pid]."""
    table = process_table()
    root = os.getpid()
    found = {}
    for pid, (name, parent) in table.items():
        while parent and parent != root:
            parent = table.get(parent, (None, 0))[1]
        if parent == root and name.startswith("WebKit"):
            found.setdefault(name, []).append(pid)
    return found


def resident():
    """Resident memory (MB) of each kind of WebKit process, summed, and of
    this one, the UI process, which serves the file."""
    found = {name: sum(status_mb(pid, "VmRSS") for pid in pids) for name, pids in processes().items()}
    found["UI process"] = status_mb(os.getpid(), "VmRSS")
    return found


def web_memory(field):
    return sum(status_mb(pid, field) for pid in web_process_ids(os.getpid()))


def reset_web_peak():
    for pid in web_process_ids(os.getpid()):
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")


# Runs in the page once it has loaded. `ask` says where the page is and
# waits until the driver has read the memory there; `say` only tells. The
# pauses before the fetch and the measurement let the page's start and the
# fetch settle: nothing tells when the engine is done with them.
STEPS = """
(function (clip, limitMs, afterLoop) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const ask = function (key, value) {
    const go = new Promise(function (r) { window.__benchGo = r; });
    say(key, value);
    return go;
  };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  (async function () {
    await wait(1500);
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    await ask("fetching", null);
    // Chosen in the page: the file whole as a File. From the native side
    // (the dialog, a drop, a restored project): read from the slot a
    // slice at a time, the slot's route served by the driver.
    let file = null;
    if (clip.road === "input") {
      const blob = await (await fetch(clip.url)).blob();
      file = new File([blob], clip.name, { type: clip.type });
    } else {
      const pageFetch = window.fetch;
      window.fetch = function (url, init) {
        if (typeof url === "string" && url.indexOf("userbg/") === 0) url = clip.url + url.slice(url.indexOf("?") < 0 ? url.length : url.indexOf("?"));
        return pageFetch.call(window, url, init);
      };
    }
    await wait(1000);
    await ask("before", clip.size);

    const seen = {
      size: clip.size, firstMs: null, loadedMs: null, fed: false, frames: 0, top: 0, loopedMs: null, loopFrom: null, loopTo: null,
      loopGapMs: null, framesAfterLoop: 0, timeAfterLoop: 0, longestGapMs: 0, bufferedMost: 0, console: []
    };
    // What the page says about the video while it is watched. The page's
    // own functions are declared inside its start-up block, so they are
    // watched from outside: the console, the status line, and the video
    // element, caught as loadVideo makes it.
    const pageLog = { warn: console.warn, error: console.error, create: document.createElement };
    for (const kind of ["warn", "error"]) {
      console[kind] = function () {
        if (seen.console.length < 8) seen.console.push(kind + ": " + Array.from(arguments).map(function (a) { return a && a.message ? a.message : String(a); }).join(" "));
        return pageLog[kind].apply(console, arguments);
      };
    }
    let finish = null;
    const finished = new Promise(function (r) { finish = r; });
    let el = null;
    let last = 0;
    let lookedAt = 0;
    const watch = function (video) {
      el = video;
      const presented = function (now, frame) {
        const at = performance.now();
        const raw = frame && Number.isFinite(frame.mediaTime) ? frame.mediaTime : el.currentTime;
        // The element's time line goes on round after round: the stream's time.
        const time = window.media && media.el === el ? videoTimeOf(media, raw) : raw;
        if (seen.firstMs === null) {
          seen.firstMs = at - start;
          say("first", seen.firstMs);
        } else if (seen.loadedMs !== null && at - last > seen.longestGapMs) {
          seen.longestGapMs = at - last;
          seen.longestGapAt = Math.round(time * 10) / 10;
        }
        seen.frames++;
        if (seen.loopedMs === null) {
          if (time < seen.top - 1) {
            seen.loopedMs = at - start;
            seen.loopFrom = seen.top;
            seen.loopTo = time;
            seen.loopGapMs = at - last;
            say("loop", seen.loopedMs);
          } else {
            seen.top = Math.max(seen.top, time);
          }
        } else {
          seen.framesAfterLoop++;
          seen.timeAfterLoop = Math.max(seen.timeAfterLoop, time);
          if (seen.timeAfterLoop >= afterLoop) finish();
        }
        last = at;
        if (at - lookedAt > 1000) {
          lookedAt = at;
          // The engine counts its pictures anew after a seek, the loop's too.
          const quality = el.getVideoPlaybackQuality ? el.getVideoPlaybackQuality() : null;
          if (quality && seen.loopedMs === null) seen.beforeLoop = [quality.droppedVideoFrames, quality.totalVideoFrames];
          let held = 0;
          for (let i = 0; i < el.buffered.length; i++) held += el.buffered.end(i) - el.buffered.start(i);
          seen.bufferedMost = Math.max(seen.bufferedMost, held);
        }
        el.requestVideoFrameCallback(presented);
      };
      el.requestVideoFrameCallback(presented);
      el.addEventListener("error", function () { finish(); });
    };
    // The file's bytes read as the video plays, and where playback is,
    // told every few seconds so that the driver can set the memory beside them.
    const pageReadSlice = readSlice;
    let readBytes = 0;
    readSlice = async function (file, from, to) {
      const bytes = await pageReadSlice(file, from, to);
      readBytes += bytes.length;
      return bytes;
    };
    const ticker = setInterval(function () {
      say("tick", [Math.round(performance.now() - start), el ? Math.round(el.currentTime * 10) / 10 : null, readBytes]);
    }, 5000);
    document.createElement = function (tag) {
      const made = pageLog.create.apply(document, arguments);
      if (!el && String(tag).toLowerCase() === "video") watch(made);
      return made;
    };
    const start = performance.now();
    try {
      if (file) {
        await loadMediaCore(file);
      } else {
        await restoreUserMedia({ bg: { rev: 1, mime: clip.type, name: clip.name, size: clip.size } }, true);
        while (!(media && media.kind === "video") && !/could not/.test(document.getElementById("status").textContent) &&
          performance.now() - start < limitMs) await wait(50);
      }
      seen.loadedMs = performance.now() - start;
      document.createElement = pageLog.create;
      seen.fed = Boolean(el && media && media.el === el && media.sourceBuffers);
      if (seen.fed) {
        seen.duration = el.duration;
        const timer = setTimeout(finish, Math.max(0, limitMs - (performance.now() - start)));
        await finished;
        clearTimeout(timer);
        seen.currentTime = el.currentTime;
        seen.error = el.error ? el.error.code + " " + el.error.message : null;
        const quality = el.getVideoPlaybackQuality ? el.getVideoPlaybackQuality() : null;
        seen.afterLoop = quality ? [quality.droppedVideoFrames, quality.totalVideoFrames] : null;
        const ranges = [];
        for (let i = 0; i < el.buffered.length; i++) ranges.push([el.buffered.start(i), el.buffered.end(i)].map(function (t) { return Math.round(t * 10) / 10; }));
        seen.buffered = ranges;
      }
    } finally {
      clearInterval(ticker);
      readSlice = pageReadSlice;
      seen.readBytes = readBytes;
      document.createElement = pageLog.create;
      seen.status = document.getElementById("status").textContent;
      console.warn = pageLog.warn;
      console.error = pageLog.error;
    }
    say("result", seen);
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})(%s, %d, %d);
"""


def measure(html, clip, seconds):
    """One run of `clip` (of `seconds`) in a page of its own."""
    state = {"samples": [], "marks": {}, "ticks": []}

    def sample():
        state["samples"].append(web_memory("VmRSS"))
        return True

    def step(title):
        if not title.startswith("STEP "):
            return False
        key, value = json.loads(title[len("STEP "):])
        if key == "fetching":
            state["unfetched"] = resident()
            go_on()
        elif key == "before":
            state["fetched"] = resident()
            state["before"] = web_memory("VmRSS")
            reset_web_peak()
            state["sampler"] = GLib.timeout_add(1000, sample)
            go_on()
        elif key in ("first", "loop"):
            state["marks"][key] = web_memory("VmRSS")
        elif key == "tick":
            state["ticks"].append(value + [web_memory("VmRSS")])
        elif key == "result":
            value.update(before=state["before"], peak=web_memory("VmHWM"), after=web_memory("VmRSS"),
                         sampledMost=max(state["samples"] or [0]), marks=state["marks"], ticks=state["ticks"],
                         unfetched=state["unfetched"], fetched=state["fetched"], ended=resident())
            state["result"] = value
            return True
        else:
            raise RuntimeError(f"{clip['name']}: {value}")
        return False

    served = {"name": clip["name"], "type": clip["type"], "url": f"{FILE_SCHEME}:///{clip['name']}", "size": clip["size"], "road": clip["road"]}
    limit = seconds + SPARE_SECONDS
    try:
        in_time = run_page(html, STEPS % (json.dumps(served), limit * 1000, AFTER_LOOP_SECONDS), step, limit + 60, {clip["name"]: clip["file"]})
    finally:
        if "sampler" in state:
            GLib.source_remove(state["sampler"])
    if not in_time or "result" not in state:
        raise RuntimeError(f"{clip['name']}: no result in time")
    return state["result"]


def growth(run, name):
    return run["fetched"].get(name, 0) - run["unfetched"].get(name, 0)


def print_runs(clip, runs, trace):
    print(f"{clip['name']} ({clip['size'] / 1048576:.0f} MiB, {clip['seconds']:.0f} s):")
    header = ("run", "first picture", "moving", "looped", "loop", "pictures", "after loop", "longest gap", "at loop", "buffered",
              "MB before", "peak", "at end")
    widths = (3, 13, 8, 8, 13, 8, 10, 11, 7, 8, 9, 12, 6)
    print("  " + "  ".join(h.rjust(w) for h, w in zip(header, widths)))
    for k, r in enumerate(runs):
        looped = r.get("loopedMs") is not None and r.get("framesAfterLoop", 0) > 0 and r.get("timeAfterLoop", 0) >= AFTER_LOOP_SECONDS \
            and not r.get("error")
        row = (
            str(k + 1),
            f"{r['firstMs']:.0f} ms" if r.get("firstMs") is not None else "none",
            f"{r['loadedMs']:.0f} ms",
            f"{r['loopedMs'] / 1000:.1f} s" if r.get("loopedMs") is not None else "no",
            f"{r['loopFrom']:.1f}->{r['loopTo']:.1f} s" if r.get("loopedMs") is not None else "-",
            str(r["frames"]),
            f"{r['framesAfterLoop']} ({r['timeAfterLoop']:.1f} s)" if r.get("loopedMs") is not None else "-",
            f"{r['longestGapMs']:.0f} ms",
            f"{r['loopGapMs']:.0f} ms" if r.get("loopGapMs") is not None else "-",
            f"{r.get('bufferedMost', 0):.1f} s",
            f"{r['before']:.0f}",
            f"{r['peak']:.0f} (+{r['peak'] - r['before']:.0f})",
            f"{r['after']:.0f}",
        )
        print("  " + "  ".join(v.rjust(w) for v, w in zip(row, widths)) + ("  looped" if looped else "  DID NOT LOOP AND GO ON"))
        if not r["fed"] or r.get("error"):
            print(f"       fed through a MediaSource {r['fed']}, element error {r.get('error')}; the status line: {r.get('status')}")
        marks = ", ".join(f"{key} {mb:.0f} MB" for key, mb in r["marks"].items())
        print(f"       longest gap at {r.get('longestGapAt')} s; dropped/presented before the loop {r.get('beforeLoop')}, after it {r.get('afterLoop')}; "
              f"buffered at the end {r.get('buffered')}")
        print(f"       web process at the first picture and the loop: {marks}; sampled each second, at most {r['sampledMost']:.0f} MB; "
              f"the file read as it played: {r['readBytes'] / 1048576:.0f} MiB")
        print("       over the fetch (the blob): " + ", ".join(f"{name} {growth(r, name):+.0f} MB" for name in sorted(r["fetched"])) +
              "; at the end: " + ", ".join(f"{name} {mb:.0f} MB" for name, mb in sorted(r["ended"].items())))
        if trace:
            for ms, at, read, rss in r["ticks"]:
                print(f"         {ms / 1000:6.1f} s: playing at {at} s, {read / 1048576:5.0f} MiB read, web process {rss:5.0f} MB")
        for line in r.get("console", []):
            print("       console " + line)
    firsts = [r["firstMs"] for r in runs if r.get("firstMs") is not None]
    if len(runs) > 1 and firsts:
        print(f"  median: first picture {median(firsts):.0f} ms, peak +{median([r['peak'] - r['before'] for r in runs]):.0f} MB")


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def main():
    parser = argparse.ArgumentParser(description="Background videos of about 500 MB in WebKitGTK.")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--cache", help="folder of the clips, written there when missing (default ~/.cache/korvanel-bench)")
    parser.add_argument("--clip", action="append", help="only the clips whose name holds this")
    parser.add_argument("--trace", action="store_true", help="the web process's memory every five seconds beside playback and the bytes read")
    parser.add_argument("--road", choices=["input", "slot", "both"], default="both",
                        help="chosen in the page (the file whole), from the native side (read from the slot a slice at a time), or both")
    parser.add_argument("--megabytes", type=int, default=500, help="the clips' size (about)")
    parser.add_argument("--cores", type=int, default=0, help="run on this many cores (0: all), the web process with it")
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside it on those cores (a DAW's share)")
    args = parser.parse_args()
    with open(DEFAULT_PAGE, encoding="utf-8") as f:
        html = f.read()
    folder = cache_folder(args.cache)
    clips = [c for c in CLIPS if not args.clip or any(part in c["name"] for part in args.clip)]
    started = time.time()
    for clip in clips:
        clip["file"] = clip_file(folder, clip, args.megabytes)
        clip["size"] = os.path.getsize(clip["file"])
        clip["seconds"] = probe_seconds(clip["file"])
    print(f"clips in {folder} ({time.time() - started:.0f} s); {args.runs} run(s) each in WebKitGTK", flush=True)
    roads = ["input", "slot"] if args.road == "both" else [args.road]
    if args.cores:
        os.sched_setaffinity(0, set(range(args.cores)))
    cores = os.sched_getaffinity(0)
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=lambda: os.sched_setaffinity(0, cores)) for _ in range(args.busy)]
    print(f"on {len(cores)} cores with {args.busy} busy loops beside it", flush=True)
    try:
        measure_roads(html, clips, roads, args)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    return 0


def measure_roads(html, clips, roads, args):
    for clip in clips:
        for road in roads:
            clip["road"] = road
            runs = [measure(html, clip, clip["seconds"]) for _ in range(args.runs)]
            print(f"the {'input in the page' if road == 'input' else 'native side, a slice at a time'}:")
            print_runs(clip, runs, args.trace)
            sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
