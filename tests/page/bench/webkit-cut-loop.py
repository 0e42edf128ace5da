#!/usr/bin/python3
"""Downloads of fragmented MP4 files cut short, looped in WebKitGTK, the
engine of the editor's web view on Linux (a check run by hand, not a test).
ffmpeg writes clips whose every picture tells its number in eight black or
white blocks, in fragments that split groups of B-frames (by duration, one
picture each) and on keyframes (H.264 and HEVC), and cuts each where the
page has to hold a picture through a hole the cut left (`fragment-cut-sweep.js`
finds such cuts by the thousand in the page's stand-in for the engine).
The assembled page loads each cut file as a chosen file is loaded and
watches the pictures its player presents (`requestVideoFrameCallback`,
each picture drawn to a canvas and its number read) for LOOPS rounds.

Prints per clip: the rounds seen, and for each full round the pictures
ffmpeg shows of the cut file that the player did not present, those it
presented that ffmpeg does not show, how far the presented pictures' times
lie from ffmpeg's, and the longest wait for a picture at the loop and
elsewhere (a hole the engine waited in would show there).

    xvfb-run -a -s "-screen 0 1600x1000x24" taskset -c 0,1 /usr/bin/python3 tests/page/bench/webkit-cut-loop.py [--loops N]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

from webkit_page import DEFAULT_PAGE, FILE_SCHEME, run_page

LOOPS = 4
LIMIT_SECONDS = 240


def numbered(seconds, rate):
    """A lavfi source of 64 x 32 pictures whose bits of N are eight blocks."""
    return ["-f", "lavfi", "-i", f"color=c=black:s=64x32:r={rate}:d={seconds},"
            "geq=lum='16+219*mod(floor(N/pow(2\\,floor(X/8)))\\,2)':cb=128:cr=128"]


X264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "4", "-bf", "3", "-b_strategy", "0", "-x264-params", "b-pyramid=normal",
        "-sc_threshold", "0"]
X265 = ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-x265-params", "log-level=none:bframes=4:b-pyramid=1:keyint=30:min-keyint=30:scenecut=0"]
# Each clip: how ffmpeg writes it, and where it is cut (a few bytes into the
# picture at a share of the file, or, "group", into the first picture of
# the first fragment past a third of the file that begins inside a group
# of pictures; None: not cut, to compare with).
CLIPS = [
    {"name": "h264-every-frame-whole.mp4", "make": X264 + ["-g", "30", "-movflags", "frag_every_frame+empty_moov"], "cut": None},
    # Fragments by size: each keyframe fills one of its own.
    {"name": "h264-by-size-whole.mp4", "make": X264 + ["-g", "30", "-movflags", "empty_moov", "-frag_size", "700"], "cut": None},
    # Trimmed inside a group of pictures (an edit list), in fragments by duration.
    {"name": "h264-trimmed-by-duration.mp4", "make": X264 + ["-g", "30"], "cut": 0.8,
     "trim": ["-ss", "0.5"], "fragments": ["-c", "copy", "-use_editlist", "1", "-movflags", "empty_moov+delay_moov", "-frag_duration", "300000"]},

    {"name": "h264-every-frame.mp4", "make": X264 + ["-g", "30", "-movflags", "frag_every_frame+empty_moov"], "cut": "group"},
    {"name": "h264-by-duration.mp4", "make": X264 + ["-g", "60", "-movflags", "empty_moov", "-frag_duration", "400000"], "cut": "group"},
    {"name": "h264-keyframes-63.mp4", "make": X264 + ["-g", "30", "-movflags", "frag_keyframe+empty_moov"], "cut": 0.63},
    {"name": "hevc-keyframes-38.mp4", "make": X265 + ["-movflags", "frag_keyframe+empty_moov"], "cut": 0.38},
]

STEPS = """
(function (clip, loops, limitMs) {
  const say = function (key, value) { document.title = "STEP " + JSON.stringify([key, value]); };
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  (async function () {
    await wait(1000);
    // The page's own frames stop, so that the player has the machine.
    window.__KorvanelFrameGate.schedule = function () { return 0; };
    const blob = await (await fetch(clip.url)).blob();
    await loadMediaCore(new File([blob], clip.name, { type: "video/mp4" }));
    if (!media || media.kind !== "video") throw new Error(document.getElementById("status").textContent);
    const m = media;
    const el = m.el;
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 32;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    const number = function () {
      context.drawImage(el, 0, 0, 64, 32);
      const row = context.getImageData(0, 16, 64, 1).data;
      let n = 0;
      for (let bit = 0; bit < 8; bit++) if (row[(bit * 8 + 4) * 4 + 1] > 128) n += 1 << bit;
      return n;
    };
    const seen = [];
    const ranges = [];
    const started = performance.now();
    await new Promise(function (resolve) {
      // A player that presents nothing ends the watch too.
      setTimeout(resolve, limitMs);
      let rounds = 0;
      const look = function (now, frame) {
        const time = videoTimeOf(m, frame.mediaTime);
        const last = seen[seen.length - 1];
        if (last && time < last[1] - 0.3) rounds++;
        seen.push([performance.now(), time, number(), videoShows(m, time)]);
        if (rounds === 1 && !ranges.length) {
          for (let i = 0; i < el.buffered.length; i++) ranges.push([el.buffered.start(i), el.buffered.end(i)]);
        }
        if (rounds > loops || performance.now() - started > limitMs) return resolve();
        el.requestVideoFrameCallback(look);
      };
      el.requestVideoFrameCallback(look);
    });
    const state = { status: document.getElementById("status").textContent, readyState: el.readyState, error: el.error && el.error.code, time: el.currentTime };
    const text = JSON.stringify({ start: m.start, fed: Boolean(m.sourceBuffers), seen: seen, ranges: ranges, state: state });
    for (let at = 0; at < text.length; at += 800) {
      document.title = "PART " + text.slice(at, at + 800);
      await wait(20);
    }
    document.title = "DONE";
  })().catch(function (error) { say("error", String(error && error.stack || error)); });
})
"""


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(arguments), check=True, timeout=300)


def probe_frames(path):
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts,pkt_pos,pkt_size:stream=time_base",
                                       "-of", "json", path], capture_output=True, check=True, timeout=120).stdout)
    num, den = (int(v) for v in probe["streams"][0]["time_base"].split("/"))
    return [(int(f["pts"]) * num / den, int(f["pkt_pos"]), int(f["pkt_size"])) for f in probe["frames"]]


def frames(path, whole):
    """ffmpeg's pictures of the cut file `path` in the order shown:
    [time, number, whole] (the numbers read off the pictures of the file
    before the cut, `whole`, which ffmpeg decodes to the end)."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", whole, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True, timeout=120).stdout
    numbers = {}
    for k, (_, pos, _) in enumerate(probe_frames(whole)):
        start = k * 64 * 32
        numbers[pos] = sum(1 << bit for bit in range(8) if raw[start + 16 * 64 + bit * 8 + 4] > 128)
    size = os.path.getsize(path)
    # Pictures before an edit list's start come out of a fragmented file before 0.
    return [[t, numbers[pos], pos + length <= size] for t, pos, length in probe_frames(path) if t >= 0]


def boxes(data):
    at, found = 0, []
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if length < 8:
            break
        found.append((data[at + 4:at + 8].decode("latin1"), at, at + length))
        at += length
    return found


def cut_point(path, how):
    """A few bytes into a picture: the one at that share of the file, or
    the first of a fragment that begins inside a group of pictures."""
    data = open(path, "rb").read()
    if how is None:
        return len(data)
    if isinstance(how, int):
        packets = json.loads(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos", "-of", "json", path],
                                            capture_output=True, check=True).stdout)["packets"]
        return int(packets[how]["pos"]) + 16
    packets = json.loads(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,pos,size", "-of", "json", path],
                                        capture_output=True, check=True).stdout)["packets"]
    if how != "group":
        at = int(len(data) * how)
        return int(next(p for p in packets if int(p["pos"]) + int(p["size"]) > at)["pos"]) + 16
    top = boxes(data)
    for i, (kind, start, end) in enumerate(top):
        if kind != "mdat" or start < len(data) // 3:
            continue
        inside = [p for p in packets if start <= int(p["pos"]) < end]
        earlier = [p for p in packets if int(p["pos"]) + int(p["size"]) <= top[i - 1][1]]
        if inside and earlier and int(inside[0]["pts"]) < max(int(p["pts"]) for p in earlier[-4:]):
            return int(inside[0]["pos"]) + 16
    raise RuntimeError("no fragment begins inside a group of pictures in " + path)


def consistent_misses(shown, result):
    """The pictures ffmpeg shows that no full round presented."""
    wanted = [n for _, n, whole in shown if whole]
    seen = result["seen"]
    seams = [k for k in range(1, len(seen)) if seen[k][1] < seen[k - 1][1] - 0.3]
    rounds = [{s[2] for s in seen[a:b] if s[3]} for a, b in zip(seams, seams[1:])]
    return [n for n in wanted if rounds and all(n not in r for r in rounds)], len(rounds)


def judge(clip, shown, result, verbose):
    rate = 30
    wanted = [f for f in shown if f[2]]
    first = wanted[0][0]
    times = {n: t - first for t, n, _ in wanted}
    seen = result["seen"]
    seams = [k for k in range(1, len(seen)) if seen[k][1] < seen[k - 1][1] - 0.3]
    print(f"  {clip['name']}: cut at {clip['at']} bytes; ffmpeg shows {len(wanted)} pictures whole ({wanted[0][1]}..{wanted[-1][1]}); "
          f"fed {result['fed']}; {len(seams)} loops; {len(seen)} pictures presented", flush=True)
    if not seams:
        print(f"    the player: {result['state']}", flush=True)
    if verbose:
        print("    ffmpeg's last: " + " ".join(f"{n}@{t - first:.3f}" for t, n, _ in wanted[-8:]), flush=True)
    for a, b in zip(seams, seams[1:]):
        rounds = seen[a:b]
        got = [s[2] for s in rounds if s[3]]
        missing = [n for n in times if n not in got]
        extra = sorted({n for n in got if n not in times})
        off = max((abs((s[1] - result["start"]) - times[s[2]]) for s in rounds if s[3] and s[2] in times), default=0)
        waits = [rounds[k][0] - rounds[k - 1][0] for k in range(1, len(rounds))]
        seam_wait = seen[b][0] - seen[b - 1][0] if b < len(seen) else 0
        print(f"    round: {len(got)} presented, missing {missing[:8]}{'...' if len(missing) > 8 else ''} ({len(missing)}), not ffmpeg's {extra[:8]}, "
              f"times off by up to {off * 1000:.1f} ms, longest wait {max(waits, default=0):.0f} ms, at the loop {seam_wait:.0f} ms", flush=True)
        if verbose:
            print("      last: " + " ".join(f"{s[2]}@{s[1] - result['start']:.3f}{'' if s[3] else '(hidden)'}" for s in rounds[-8:]), flush=True)
    return len(seams)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--loops", type=int, default=LOOPS)
    parser.add_argument("--page", default=DEFAULT_PAGE)
    parser.add_argument("--clip", help="only the clips whose name holds this")
    parser.add_argument("--verbose", action="store_true", help="the last pictures of each round too")
    parser.add_argument("--packets", help="A:B: the first clip cut a few bytes into each of its pictures A to B-1 (in decode order) "
                        "instead, each cut told by the pictures no round presented")
    args = parser.parse_args()
    with open(args.page, encoding="utf-8") as f:
        html = f.read()
    with tempfile.TemporaryDirectory() as folder:
        clips = [c for c in CLIPS if not args.clip or args.clip in c["name"]]
        if args.packets:
            low, high = (int(v) for v in args.packets.split(":"))
            clips = [dict(clips[0], cut=k) for k in range(low, high)]
        for clip in clips:
            whole = os.path.join(folder, "whole-" + clip["name"])
            ffmpeg(*numbered(4, 30), *clip["make"], whole)
            if "trim" in clip:
                source = whole
                whole = os.path.join(folder, "trimmed-" + clip["name"])
                ffmpeg(*clip["trim"], "-i", source, *clip["fragments"], whole)
            clip["at"] = cut_point(whole, clip["cut"])
            path = os.path.join(folder, clip["name"])
            with open(whole, "rb") as f, open(path, "wb") as out:
                out.write(f.read(clip["at"]))
            shown = frames(path, whole)
            outcome = {}
            parts = []

            def on_title(title):
                if title.startswith("PART "):
                    parts.append(title[len("PART "):])
                elif title == "DONE":
                    outcome["result"] = json.loads("".join(parts))
                    return True
                elif title.startswith("STEP "):
                    key, value = json.loads(title[len("STEP "):])
                    outcome[key] = value
                    return True
                return False

            settings = json.dumps({"name": clip["name"], "url": FILE_SCHEME + ":///" + clip["name"]})
            script = STEPS + f"({settings}, {args.loops}, {LIMIT_SECONDS * 1000});"
            run_page(html, script, on_title, LIMIT_SECONDS + 60, {clip["name"]: path})
            if "result" not in outcome:
                print(f"  {clip['name']}: {outcome.get('error', 'no result in time')}", flush=True)
                continue
            if args.packets:
                missed, rounds = consistent_misses(shown, outcome["result"])
                print(f"  {clip['name']} cut {clip['cut']}: {rounds} full rounds; never presented: {missed}; ffmpeg's last: "
                      + " ".join(str(n) for _, n, whole in shown[-6:] if whole), flush=True)
                if args.verbose:
                    print("    buffered in the second round: " + " ".join(f"[{a:.4f}, {b:.4f})" for a, b in outcome["result"]["ranges"]), flush=True)
            else:
                judge(clip, shown, outcome["result"], args.verbose)
    return 0


if __name__ == "__main__":
    sys.exit(main())
