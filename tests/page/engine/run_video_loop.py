#!/usr/bin/env python3
"""Background videos in the web view's own engine: the assembled page runs in
a WebKitGTK view (the settings of the editor's web view) on a private Xvfb
display, loads clips as a chosen file is loaded, and checks what the
background texture takes from the engine's player while each clip loops,
and what a render's seeks put there (video-loop-check.js). Each picture of a
clip tells its number in eight black or white blocks, so every check is
exact:

- an H.264 MP4 trimmed without encoding again inside a group of pictures
  with B-frames (ffmpeg -ss 0.6 -c copy): the pictures before the cut are
  decoded at every loop but never shown; the texture must never hold one,
  must hold the picture presented (or one a few before, where the page
  waits for its player) at every picture, round after round, and a seek
  to any media time (the first group of pictures too) must put exactly
  that picture there;
- H.264 with B-frames in Matroska, as browsers record it: the last pictures
  of each round must be its own, not the next round's first.

Each clip's player is then built again where it stands, as the page builds
a player that stood still for good: the texture must keep its picture until
the new player presents one, and the new player must loop as the first did.
Last, media times taken every 20 ms while it plays, as a recording takes
them, are rendered: each must put its own picture into the texture, the
same one for every frame of one time.

    run_video_loop.py --page build/generated/webui/index.html
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from xvfb_session import Checks, XvfbDisplay  # noqa: E402

LOOPS = 3
# Per clip, on a loaded two-core machine decoding in software.
WATCH_SECONDS = 240
# How far the texture may be behind the picture presented. Besides, the page
# leaves out the pictures near a round's end when the engine's clock may
# already stand past them, from as far before the end as the clock has
# lagged of late (up to half a second on a starved machine): there the
# texture may be that far behind the last picture before that margin.
BEHIND = 8
# And how far ahead: the page takes the element's picture in the element's
# own callback, and on a starved machine the player presents on by a few
# pictures before the callback runs.
AHEAD = 6


def numbered(seconds, rate):
    """A lavfi source of 64 x 32 pictures whose bits of N are eight blocks."""
    return ["-f", "lavfi", "-i", f"color=c=black:s=64x32:r={rate}:d={seconds},"
            "geq=lum='16+219*mod(floor(N/pow(2\\,floor(X/8)))\\,2)':cb=128:cr=128"]


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(arguments), check=True, timeout=300)


def shown_numbers(path):
    """The numbers of the pictures ffmpeg shows of the file, in order."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], capture_output=True, check=True, timeout=120).stdout
    size = 64 * 32
    return [sum(1 << bit for bit in range(8) if raw[start + 16 * 64 + bit * 8 + 4] > 128) for start in range(0, len(raw), size)]


def make_clips(folder):
    h264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "4", "-bf", "2", "-sc_threshold", "0"]
    source = os.path.join(folder, "source.mp4")
    ffmpeg(*numbered(2, 30), *h264, "-g", "30", "-keyint_min", "30", source)
    trimmed = os.path.join(folder, "trimmed.mp4")
    ffmpeg("-ss", "0.6", "-i", source, "-c", "copy", trimmed)
    recorded = os.path.join(folder, "recorded.mkv")
    ffmpeg(*numbered(2, 25), *h264, "-g", "25", "-keyint_min", "25", recorded)
    return [
        {"name": "trimmed.mp4", "path": trimmed, "type": "video/mp4", "rate": 30, "seekTimes": [0, 0.1, 0.3, 0.5, 1.0, 1.35, 0]},
        {"name": "recorded.mkv", "path": recorded, "type": "video/x-matroska", "rate": 25, "seekTimes": [0, 0.5, 1.96, 1.0]},
    ]


def run_in_webkit(page, clips, display):
    os.environ["DISPLAY"] = display
    sys.path.insert(0, os.path.join(HERE, "..", "bench"))
    from webkit_page import FILE_SCHEME, run_page  # noqa: E402  (needs the display)
    with open(page, encoding="utf-8") as f:
        html = f.read()
    with open(os.path.join(HERE, "video-loop-check.js"), encoding="utf-8") as f:
        check = f.read()
    settings = {"loops": LOOPS, "watchMs": WATCH_SECONDS * 1000,
                "clips": [{"name": c["name"], "type": c["type"], "url": f"{FILE_SCHEME}:///{c['name']}", "seekTimes": c["seekTimes"]} for c in clips]}
    script = f"window.korvanelVideoLoop = {json.dumps(settings)};\n{check}"
    parts = []
    outcome = {}

    def on_title(title):
        if title.startswith("PART "):
            parts.append(title[len("PART "):])
        elif title == "DONE":
            outcome["results"] = json.loads("".join(parts))
            return True
        elif title.startswith("FAILED "):
            outcome["error"] = title[len("FAILED "):]
            return True
        return False

    in_time = run_page(html, script, on_title, 2 * WATCH_SECONDS * len(clips) + 300, {c["name"]: c["path"] for c in clips})
    if not in_time:
        outcome["error"] = "no result in time"
    return outcome


def judge_watch(check, clip, result, seen, what):
    """The checks of the pictures `seen` while the player looped."""
    shown = clip["shown"]
    count = len(shown)
    name = f"{clip['name']}{what}"

    def expected(time):
        return shown[min(count - 1, max(0, int((time - result["start"] + 0.0001) * clip["rate"])))]

    loops = sum(1 for a, b in zip(seen, seen[1:]) if b["time"] < a["time"] - 0.3)
    check(loops >= LOOPS, f"{name} looped {LOOPS} times ({loops}, {len(seen)} pictures)")
    hidden = [s for s in seen if s["texture"] not in shown]
    check(not hidden, f"{name}: the texture never holds a picture the clip does not show ({len(hidden)} times, such as {hidden[:3]})")
    off = []
    held_from = None
    for s in seen:
        # The margin may have been wider when the texture took its picture.
        held_from = s["heldFrom"] if held_from is None else min(held_from, s["heldFrom"])
        if not s["shown"] or s["texture"] not in shown:
            continue
        # The element may have gone on to the next picture by the time the
        # page takes its picture.
        behind = (shown.index(expected(s["time"])) - shown.index(s["texture"]) + AHEAD) % count - AHEAD
        held = max(0, shown.index(expected(s["time"])) - shown.index(expected(held_from)))
        if behind > BEHIND + held:
            off.append([round(s["time"], 4), expected(s["time"]), s["texture"]])
    check(not off, f"{name}: the texture holds the picture presented or one just before it ([time, presented, texture]: {off[:5]})")
    moved = len({s["texture"] for s in seen})
    check(moved >= count // 2, f"{name}: the texture moves ({moved} of {count} pictures seen there)")
    return loops


def judge(check, clip, result):
    shown = clip["shown"]
    count = len(shown)
    first = shown[0]
    name = clip["name"]

    def expected(time):
        return shown[min(count - 1, max(0, int((time - result["start"] + 0.0001) * clip["rate"])))]

    check(result["sourceBuffers"], f"{name} is fed through a MediaSource")
    loops = judge_watch(check, clip, result, result["seen"], "")
    wrong = [[s["time"], expected(s["time"]), s["texture"]] for s in result["seeks"]
             if s["texture"] != shown[min(count - 1, int((s["time"] + 0.0001) * clip["rate"]))]]
    check(not wrong, f"{name}: a render's seek shows the picture of its media time ([time, wanted, texture]: {wrong})" +
          (f"; the seeks: {result['seeks']}" if wrong else ""))

    rebuilt = result["rebuilt"]
    check(rebuilt["oldReleased"] and rebuilt["keptAfter"] == rebuilt["kept"],
          f"{name}: built again at {rebuilt['stood']:.3f} s, the old player released and the texture keeping picture {rebuilt['kept']} "
          f"({rebuilt['keptAfter']})")
    judge_watch(check, clip, result, rebuilt["seen"], " built again")
    check("could not be loaded" not in result["status"], f"{name} was never refused (the status line says {result['status']!r})")

    # Recorded times are pictures' own: picture round(time x rate) of those shown.
    rendered = result["rendered"]
    own = [[r["time"], shown[min(count - 1, round(r["time"] * clip["rate"]))], r["texture"]] for r in rendered
           if r["texture"] != shown[min(count - 1, round(r["time"] * clip["rate"]))]]
    groups = {}
    for r in rendered:
        groups.setdefault(r["time"], set()).add(r["texture"])
    mixed = {round(t, 4): sorted(v) for t, v in groups.items() if len(v) > 1}
    check(not own and not mixed, f"{name}: a render of {len(rendered)} recorded frames ({len(groups)} media times) shows each time's "
          f"own picture ([time, wanted, texture]: {own[:5]}), one for every frame of a time ({mixed})")
    print(f"  {name}: {len(result['seen'])} pictures in {result['seconds']:.1f} s, {loops} loops, numbers {first}..{shown[-1]}; "
          f"built again, {len(rebuilt['seen'])} pictures", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--page", required=True)
    args = parser.parse_args()
    check = Checks()
    with tempfile.TemporaryDirectory() as folder, XvfbDisplay(1600, 1000) as display:
        clips = make_clips(folder)
        for clip in clips:
            clip["shown"] = shown_numbers(clip["path"])
        trimmed = clips[0]["shown"]
        check(trimmed == list(range(18, 60)), f"ffmpeg shows pictures 18 to 59 of trimmed.mp4 ({trimmed[:3]} .. {trimmed[-3:]})")
        check(clips[1]["shown"] == list(range(50)), "ffmpeg shows every picture of recorded.mkv")
        if check.failed:
            return 1
        outcome = run_in_webkit(args.page, clips, display.display)
        if not check("results" in outcome, f"the page checked every clip ({outcome.get('error')})"):
            return 1
        for clip, result in zip(clips, outcome["results"]):
            judge(check, clip, result)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
