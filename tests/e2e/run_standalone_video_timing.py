#!/usr/bin/env python3
"""Background videos whose pictures must show at their own times, in the real
standalone program without an audio device, under Xvfb, the program pinned
to two cores. Clips of the kinds users bring are chosen in turn in the
native dialog, each over 2 MiB and with a sound track:

- a VP9 WebM with Opus sound and one keyframe, whose picture times stall
  once for a tenth of a second after two seconds (as recordings of a busy
  screen or camera do);
- an H.264 MP4 with AAC sound trimmed without re-encoding, its cut inside a
  group of pictures: the file keeps the pictures from the keyframe before
  the cut and behind the trimmed end, and its edit list says which of them
  the clip shows (video_clips.py);
- "the cut download": the first 60 % of a faststart H.264 MP4 with AAC
  sound, as a download that broke off leaves it.

The trimmed clip and the cut download are watched with two busy loops on
the program's two cores, as on a user's busy two-core machine, for two
and a half minutes each at least: a busy machine makes a video slow, never wrong and
never refused, and a player that stands still is started or built again
without a word. Half-way through each watch the page builds the clip's
player again, as it does for one that stood still for good: the clip must
go on showing its colours in order, never a picture cut away. Before that,
an AV1 WebM is chosen in the native dialog while the trimmed clip plays:
it is refused (its file now holds the native slot), the trimmed clip stays
the background, and its player built again afterwards still reads its own
file and goes on.

Each clip is coloured in stretches (with noise, so that it is large), so a
sample of the background texture tells which stretch shows. The page script
(standalone_video_timing_driver.js) samples the texture on every frame the
page draws and every picture the element presents while the clip plays,
until it has seen every stretch in order so many times round and the first
one once more, and counts the samples that show a colour the clip must
never show: the WebM must play past its stall and loop whole (twice); the
trimmed MP4 must show exactly the pictures of its edit for ten loops, not
one of the pictures cut away (not even for a frame), and its media time
must count from the edit's first picture and stay within the edit; the cut
download must become the background, move, play what it holds and go round
to its start again. No sample of the WebM or the trimmed MP4 may show a
picture of no colour of the clip (a picture decoded without its keyframe,
at a loop), and no clip may be refused.

Then an AV1 WebM, which the web view cannot play, is chosen twice, the page
in English and then in German: the status line must say so in the page's
language, soon. Last, a still picture chosen in German must replace that
text with its own."""
import json
import os
import sys
import tempfile
import time

from busy_machine import BusyLoops, two_cores
from jack_session import without_audio_device, write_dialog_answers
from video_clips import (EDIT_SECONDS, FPS, MIB, MOST, PALETTE, TOLERANCE, TRIMMED_HIDDEN, TRIMMED_SHOWS, codecs, coloured_pictures,
                         ffmpeg, mp4_boxes, shown_colours, video_packets, write_trimmed_mp4)
from xvfb_session import Checks, DrivenStandalone, XvfbDisplay, standalone_program_arguments, wait_for, write_page_script

HERE = os.path.dirname(os.path.abspath(__file__))
# How long the page may take from the report of one clip (or its own start)
# to the choice of the next and its way through the native side, on a
# loaded two-core machine, besides the clip's watch.
LOAD_SECONDS = 300
# The WebM: twice round, within a few minutes on a loaded two-core machine,
# which stops for seconds at a loop.
WEBM_LOOPS = 2
WEBM_WATCH_SECONDS = 300
# The trimmed clip: ten loops of three seconds with two busy loops beside
# the program, which on two cores slow its page and its decoder to a
# fraction of their pace and stop it for seconds at a loop; watched for
# two and a half minutes at least, long enough for its player to stand
# still now and then on such a machine and be started again.
TRIMMED_LOOPS = 10
TRIMMED_WATCH_SECONDS = 600
# The cut download: loaded, moving and once round with two busy loops
# beside the program, and watched as long as the trimmed clip.
CUT_WATCH_SECONDS = 600
BUSY_MIN_SECONDS = 150
# A machine busier still (a host and other programs beside those loops)
# makes a clip slower, not wrong: one whose colours still came in order
# within the last four minutes (longer than the page's longest wait before
# it builds a player that stands still again) is watched on past its
# deadline, up to fifteen minutes.
MOVING_SECONDS = 240
LONGEST_WATCH_SECONDS = 900
# When the player of a clip watched that long is built again, and when the
# file to be refused is chosen while the trimmed clip plays. That refusal
# comes on the loaded machine, which may take a few times as long as on a
# quiet one.
REBUILD_AFTER_SECONDS = 75
REFUSE_AFTER_SECONDS = 30
LOADED_REFUSAL_SECONDS = 90
# The whole run's waits end by then, short of the test's time limit of 40
# minutes, so that a clip that never reports is named and the program's
# output printed.
RUN_SECONDS = 2280

# The WebM's stretches in frames at 30 a second: the stall comes right after
# the first one (its 61st picture).
STALL_AFTER = 61
WEBM_STRETCHES = [("cyan", STALL_AFTER), ("magenta", 90), ("white", 90)]
# The cut download before its cut: ten seconds in stretches of 2.5 s, a
# keyframe every two seconds as streaming services write them; the cut
# ends inside the third stretch. Its colours are none of the trimmed
# clip's, which the texture holds when it is chosen.
CUT_STRETCHES = [("cyan", 75), ("magenta", 75), ("white", 75), ("yellow", 75)]
CUT_FRACTION = 0.6


def write_stall_webm(home, check):
    """stall.webm: VP9 at 4 Mbit/s with one keyframe and Opus sound; after its
    61st picture the picture times leap 103 ms instead of 33 ms."""
    plain = os.path.join(home, "plain.webm")
    path = os.path.join(home, "stall.webm")
    seconds = sum(frames for _, frames in WEBM_STRETCHES) / FPS
    ffmpeg("-f", "lavfi", "-i", coloured_pictures(WEBM_STRETCHES), "-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}",
           "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "4000k", "-minrate", "4000k", "-maxrate", "4000k",
           "-g", "1000", "-keyint_min", "1000", "-c:a", "libopus", plain)
    ffmpeg("-i", plain, "-c", "copy", "-bsf:v", f"setts=ts=N*33+if(gt(N\\,{STALL_AFTER - 1})\\,70\\,0)", path)

    check(os.path.getsize(path) > 2 * MIB, f"stall.webm is larger than 2 MiB ({os.path.getsize(path)} bytes)")
    check(codecs(path) == ["opus", "vp9"], f"stall.webm holds VP9 and Opus ({codecs(path)})")
    packets = video_packets(path)
    keys = [pts for pts, flags in packets if "K" in flags]
    check(len(keys) == 1, f"stall.webm has one keyframe only (at {keys})")
    steps = [round((b - a) * 1000) for (a, _), (b, _) in zip(packets, packets[1:])]
    stalls = [(i, step) for i, step in enumerate(steps) if step != 33]
    check(stalls == [(STALL_AFTER - 1, 103)], f"stall.webm's picture times step by 33 ms but once by 103 ms, after picture {STALL_AFTER} ({stalls})")
    runs = shown_colours(path)
    check(runs == [list(each) for each in WEBM_STRETCHES], f"ffmpeg shows stall.webm as {runs}")
    return path


def write_cut_download(home, check):
    """cut-download.mp4: the first CUT_FRACTION of the bytes of ten seconds of
    H.264 at 4 Mbit/s with AAC sound, its index first (faststart), as a
    download that broke off leaves it. Returns the path and the colours
    ffmpeg shows of what it holds, in order (those it holds for half a
    second at least)."""
    whole = os.path.join(home, "download.mp4")
    path = os.path.join(home, "cut-download.mp4")
    seconds = sum(frames for _, frames in CUT_STRETCHES) / FPS
    ffmpeg("-f", "lavfi", "-i", coloured_pictures(CUT_STRETCHES), "-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}",
           "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4000k", "-maxrate", "4000k", "-bufsize", "2M", "-g", "60",
           "-c:a", "aac", "-movflags", "+faststart", whole)
    with open(whole, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:int(len(data) * CUT_FRACTION)])

    check(os.path.getsize(path) > 2 * MIB, f"cut-download.mp4 is larger than 2 MiB ({os.path.getsize(path)} bytes)")
    check(codecs(path) == ["aac", "h264"], f"cut-download.mp4 holds H.264 and AAC ({codecs(path)})")
    with open(path, "rb") as f:
        data = f.read()
    boxes = [kind for kind, _, _ in mp4_boxes(data, 0, len(data))]
    check("moov" in boxes and "mdat" in boxes and boxes.index("moov") < boxes.index("mdat"),
          f"cut-download.mp4 has its index before its pictures ({boxes})")
    runs = shown_colours(path)
    held = [name for name, frames in runs if name and frames >= FPS // 2]
    names = [name for name, _ in CUT_STRETCHES]
    check(2 <= len(held) < len(names) and held == names[:len(held)],
          f"ffmpeg shows what cut-download.mp4 holds as {runs}: the first stretches of the whole, not all")
    return path, held


REFUSED = {
    "en": "Media could not be loaded: This video format cannot be played (use MP4/H.264 or WebM).",
    "de": "Medium konnte nicht geladen werden: Dieses Videoformat kann nicht abgespielt werden (MP4/H.264 oder WebM nutzen).",
}
# How long a refusal of a codec the engine says no to may take on a loaded
# two-core machine: the file's way through the native side, the page's look
# at its head, and the answer (about a second on a quiet machine).
REFUSAL_SECONDS = 30


def write_av1_webm(home, name):
    """Two seconds of AV1 with Opus sound in WebM, as ffmpeg writes it."""
    path = os.path.join(home, name)
    ffmpeg("-f", "lavfi", "-i", coloured_pictures([("green", 60)]), "-f", "lavfi", "-i", "sine=frequency=330:duration=2",
           "-c:v", "libsvtav1", "-preset", "12", "-c:a", "libopus", path)
    return path


def write_still_png(home):
    path = os.path.join(home, "still.png")
    ffmpeg("-f", "lavfi", "-i", f"color=c=0x{''.join(f'{c:02x}' for c in PALETTE['magenta'])}:s=320x180", "-frames:v", "1", path)
    return path


def clip_status(clip, video):
    """What the status line said of a watched clip: the refusal of a file
    chosen while it played comes after it."""
    return (video.get("loadStatus") if clip.get("refuseAfter") else video["status"]) or ""


def watched_checks(check, clip, video):
    """The checks of a clip watched while it played (see the top)."""
    name = clip["name"]
    status = clip_status(clip, video)
    if not check(status.startswith(f"Loaded: {name} ") and not video.get("refusal"),
                 f"{name} from the native dialog is the background and was never refused "
                 f"(status {status!r}; refused: {video.get('refusal')!r})"):
        return
    check(video["sourceBuffers"] is True and video["error"] == 0,
          f"{name} was fed through a MediaSource and plays without an error of the element")
    if clip.get("busy"):
        check(video["changeSeconds"] is not None and video["moveSeconds"] is not None,
              f"{name} moved under load: it said it loaded after {video['loadSeconds']} s, its texture changed after "
              f"{video['changeSeconds']} s and showed its second colour after {video['moveSeconds']} s of the choice")
    round_trip = " → ".join(clip["shows"] * clip["loops"] + clip["shows"][:1])
    if clip.get("minSeconds"):
        print(f"     {name} was watched for {video['seconds']:.0f} s: its player was nudged {video.get('nudges')} times and "
              f"built again {video.get('rebuilt')} times", flush=True)
    if clip.get("refuseAfter"):
        refused = video.get("midRefusal") or {}
        check(refused.get("status") == REFUSED["en"] and refused.get("stayed") is True
              and refused.get("seconds", LOADED_REFUSAL_SECONDS + 1) <= LOADED_REFUSAL_SECONDS,
              f"{clip['refuseName']} chosen while {name} played was refused within {LOADED_REFUSAL_SECONDS} s and {name} stayed "
              f"the background ({refused})")
    if clip.get("rebuildAfter"):
        check(video.get("rebuiltAfter") is not None and video.get("changesAfterRebuild", 0) >= len(clip["shows"]),
              f"{name} went on after its player was built again {video.get('rebuiltAfter')} s into the watch: "
              f"its colour changed {video.get('changesAfterRebuild')} times since")
    check(video["complete"], f"{name} showed {round_trip} in this order"
          + (f" and was watched for {clip['minSeconds']} s at least" if clip.get("minSeconds") else "") + f" within {video['seconds']:.0f} s "
          f"({video['progress']} of {video['needed']} reached, {video['loops']} loops; {video['samples']} samples of "
          f"{video['looks']['frame']} frames drawn and {video['looks']['picture']} pictures presented; colours as runs: "
          f"{' '.join(video['runs'])})")

    def flashes(colour):
        return json.dumps([each for each in video["flashes"] if each["colour"] == colour])

    if clip["whole"]:
        check(video["seen"].get("other", 0) == 0,
              f"{name} showed no picture of another colour, at its loops too ({video['seen'].get('other', 0)} of {video['samples']} "
              f"samples did, such as {video['otherPixels']}; first seen: {flashes('other')})")
    for colour in clip["never"]:
        check(video["seen"].get(colour, 0) == 0,
              f"{name} never showed {colour} in {video['samples']} samples over {video['loops']} loops "
              f"({video['seen'].get(colour, 0)} did, the first at media time {video['neverFirst']}; first seen: {flashes(colour)})")
    if clip["mediaTimes"]:
        low, high = clip["mediaTimes"]
        times = video["mediaTimes"]
        check(times["min"] is not None and times["min"] >= low - 0.001 and times["max"] <= high + 0.001,
              f"{name}'s media time stayed within [{low}, {high}] s ({times['min']} to {times['max']} s)")


def main():
    args = standalone_program_arguments("--driver")
    check = Checks()
    ends = time.monotonic() + RUN_SECONDS
    cores = two_cores()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display, BusyLoops(cores) as busy:
        cut_path, cut_held = write_cut_download(home, check)
        clips = [
            {"name": "stall.webm", "path": write_stall_webm(home, check), "shows": [name for name, _ in WEBM_STRETCHES],
             "loops": WEBM_LOOPS, "watchSeconds": WEBM_WATCH_SECONDS, "never": [], "whole": True, "mediaTimes": None},
            {"name": "trimmed.mp4", "path": write_trimmed_mp4(home, check), "shows": TRIMMED_SHOWS, "loops": TRIMMED_LOOPS,
             "watchSeconds": TRIMMED_WATCH_SECONDS, "never": [TRIMMED_HIDDEN], "whole": True, "mediaTimes": [0, EDIT_SECONDS], "busy": True,
             "minSeconds": BUSY_MIN_SECONDS, "rebuildAfter": REBUILD_AFTER_SECONDS, "movingSeconds": MOVING_SECONDS,
             "longestSeconds": LONGEST_WATCH_SECONDS, "refuseAfter": REFUSE_AFTER_SECONDS, "refuseName": "av1-mid.webm",
             "refusePath": write_av1_webm(home, "av1-mid.webm")},
            # A download cut inside a picture may end in a broken one.
            {"name": "cut-download.mp4", "path": cut_path, "shows": cut_held, "loops": 1, "watchSeconds": CUT_WATCH_SECONDS,
             "never": [], "whole": False, "mediaTimes": None, "busy": True, "minSeconds": BUSY_MIN_SECONDS,
             "rebuildAfter": REBUILD_AFTER_SECONDS, "movingSeconds": MOVING_SECONDS, "longestSeconds": LONGEST_WATCH_SECONDS},
            {"name": "av1.webm", "path": write_av1_webm(home, "av1.webm"), "refused": True, "language": "en"},
            {"name": "av1-de.webm", "path": write_av1_webm(home, "av1-de.webm"), "refused": True, "language": "de"},
            {"name": "still.png", "path": write_still_png(home), "picture": "magenta", "language": "de"},
        ]
        if check.failed:
            return 1
        driver = os.path.join(home, "driver.js")
        answers = os.path.join(home, "answers.txt")
        settings = {"palette": PALETTE, "tolerance": TOLERANCE, "most": MOST,
                    "clips": [{key: value for key, value in clip.items() if key not in ("path", "refusePath")} for clip in clips]}
        write_page_script(driver, [os.path.join(HERE, "texture-sample.js"), os.path.abspath(args.driver)],
                          prelude=f"var korvanelVideoTiming = {json.dumps(settings)};\n")
        write_dialog_answers(answers, {"Choose a background image or video": [
            path for clip in clips for path in [clip["path"], clip.get("refusePath")] if path]})
        env = without_audio_device(display.environment(home), home)
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home, cores)
        print(f"     the program runs on cores {sorted(cores)}", flush=True)

        def report(name):
            found = [json.loads(line[len("video "):]) for line in run.lines() if line.startswith("video ")]
            found = [each for each in found if each.get("name") == name]
            return found[-1] if found else None

        try:
            for clip in clips:
                name = clip["name"]
                # The busy loops start as the page reports the clip before (it
                # chooses this one at its next look) and end with this clip's
                # report.
                if clip.get("busy") and not busy.running():
                    busy.start()
                    print(f"     two busy loops run on cores {sorted(cores)} from the choice of {name}", flush=True)
                elif not clip.get("busy") and busy.running():
                    used = busy.stop()
                    print(f"     the busy loops ended before the choice of {name}, having used "
                          + " and ".join(f"{each:.0f}" for each in used) + " s of processor time", flush=True)
                wait = min(LOAD_SECONDS + clip.get("longestSeconds", clip.get("watchSeconds", 0)), ends - time.monotonic())
                if not check(wait_for(lambda: report(name) or not run.running(), wait)
                             and run.running(), f"{name} was chosen and watched"):
                    break
                video = report(name)
                print(f"     {json.dumps(video)}", flush=True)
                if clip.get("refused"):
                    text = REFUSED[clip["language"]]
                    check(video["status"] == text, f"{name} is refused with {text!r} ({video['status']!r})")
                    check(video["seconds"] <= REFUSAL_SECONDS, f"{name} is refused within {REFUSAL_SECONDS} s ({video['seconds']:.1f} s)")
                elif clip.get("picture"):
                    check(video["status"] == f"Geladen: {name}", f"the status line says {name} loaded, in German ({video['status']!r})")
                    check(video["colour"] == clip["picture"], f"{name} is the background ({video['colour']})")
                else:
                    watched_checks(check, clip, video)
                    if not clip_status(clip, video).startswith(f"Loaded: {name} "):
                        break
        finally:
            run.end()
        if check.failed:
            run.print_report()
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
