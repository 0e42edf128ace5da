#!/usr/bin/env python3
"""Background videos whose pictures must show at their own times, in the real
standalone program without an audio device, under Xvfb. Two clips of the
kinds users bring are chosen in turn in the native dialog, each over 2 MiB
and with a sound track:

- a VP9 WebM with Opus sound and one keyframe, whose picture times stall
  once for a tenth of a second after two seconds (as recordings of a busy
  screen or camera do);
- an H.264 MP4 with AAC sound trimmed without re-encoding, its cut inside a
  group of pictures: the file keeps the pictures from the keyframe before
  the cut and behind the trimmed end, and its edit list says which of them
  the clip shows.

Each clip is coloured in stretches (with noise, so that it is large), so a
sample of the background texture tells which stretch shows. The page script
(standalone_video_timing_driver.js) samples the texture while the clip plays
until it has seen every stretch in order twice round and the first one once
more, and counts the samples that show a colour the clip must never show:
the WebM must play past its stall and loop whole, the MP4 must show exactly
the pictures of its edit, and its media time must count from the edit's
first picture and stay within the edit. No sample may show a picture of no
colour of the clip (a picture decoded without its keyframe, at a loop).

Then an AV1 WebM, which the web view cannot play, is chosen twice, the page
in English and then in German: the status line must say so in the page's
language, soon. Last, a still picture chosen in German must replace that
text with its own."""
import json
import os
import struct
import subprocess
import sys
import tempfile

from jack_session import without_audio_device, write_dialog_answers
from xvfb_session import Checks, DrivenStandalone, XvfbDisplay, standalone_program_arguments, wait_for, write_page_script

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT, FPS = 640, 360, 30
PALETTE = {
    "red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0),
    "cyan": (0, 255, 255), "magenta": (255, 0, 255), "white": (255, 255, 255),
}
# A picture is of a colour when most of 25 pixels spread over it are within
# this of it in every channel: the noise moves a channel by up to 60, the
# colours differ by 255 in one channel at least. The page script judges the
# texture the same way.
TOLERANCE = 80
MOST = 13
LOOPS = 2                  # times round each clip before the watch ends
# The page script's deadline for that, per clip: a loaded two-core machine
# samples about once a second, misses stretches now and then and stops for
# seconds at a loop, so two loops whole can take a few minutes there.
WATCH_SECONDS = 300
MIB = 1024 * 1024

# The WebM's stretches in frames at 30 a second: the stall comes right after
# the first one (its 61st picture).
STALL_AFTER = 61
WEBM_STRETCHES = [("cyan", STALL_AFTER), ("magenta", 90), ("white", 90)]
# The MP4 before its trim: three seconds cut away, six kept, and more behind
# them that the trimmed edit leaves out.
EDIT_START, EDIT_SECONDS = 3, 6
MP4_STRETCHES = [("red", 90), ("blue", 60), ("green", 60), ("yellow", 60), ("red", 90)]


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(arguments), check=True, timeout=600)


def coloured_pictures(stretches):
    """A lavfi graph of whole pictures of one colour for so many frames each,
    in turn, with fresh noise on every picture."""
    parts = [f"color=c=0x{''.join(f'{c:02x}' for c in PALETTE[name])}:s={WIDTH}x{HEIGHT}:r={FPS},trim=end_frame={frames}[s{i}]"
             for i, (name, frames) in enumerate(stretches)]
    joined = "".join(f"[s{i}]" for i in range(len(stretches)))
    return ";".join(parts) + f";{joined}concat=n={len(stretches)}:v=1:a=0,noise=alls=20:allf=t,format=yuv420p"


def colour_of(pixels):
    for name, colour in PALETTE.items():
        if sum(1 for p in pixels if all(abs(a - b) <= TOLERANCE for a, b in zip(p, colour))) >= MOST:
            return name
    return None


def shown_colours(path, *input_options):
    """The colours of the pictures ffmpeg shows of the file, as runs [name,
    frames], judged at the same 25 points as the page script judges them;
    each picture once, as the file times it (no repeats to fill a stall)."""
    raw = subprocess.run(["ffmpeg", "-loglevel", "error"] + list(input_options) + ["-i", path, "-map", "0:v", "-vsync", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True, timeout=600).stdout
    frame = WIDTH * HEIGHT * 3
    points = [(int((y + 0.5) * HEIGHT / 5) * WIDTH + int((x + 0.5) * WIDTH / 5)) * 3 for y in range(5) for x in range(5)]
    runs = []
    for start in range(0, len(raw) - frame + 1, frame):
        name = colour_of([tuple(raw[start + p:start + p + 3]) for p in points])
        if runs and runs[-1][0] == name:
            runs[-1][1] += 1
        else:
            runs.append([name, 1])
    return runs


def video_packets(path):
    """The video packets as (presentation time, flags) in file order; ffprobe
    flags with D those the file's edit list leaves out."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True, timeout=120).stdout
    return [(float(pts), flags) for pts, flags in (line.split(",")[:2] for line in out.split())]


def codecs(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True, timeout=120).stdout
    return sorted(out.split())


def mp4_boxes(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, start)
        body = start + 8
        if size == 1:
            size = struct.unpack_from(">Q", data, start + 8)[0]
            body = start + 16
        elif size == 0:
            size = end - start
        yield kind.decode("latin-1"), body, start + size
        start += size


def mp4_box(data, box, *path):
    """The body and end of the box at `path` below `box`."""
    for kind in path:
        box = next(((body, end) for found, body, end in mp4_boxes(data, *box) if found == kind), None)
        if box is None:
            raise ValueError(f"no {kind} box")
    return box


def end_edits(path, seconds):
    """Ends the edit of every track `seconds` after its start, and the tracks
    and the movie with it, as an editor's trim that keeps the groups of
    pictures whole: the pictures behind the new end stay in the file, shown
    by nobody. The file's own sizes do not change."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    moov = mp4_box(data, (0, len(data)), "moov")

    def set_duration(box, v0, v1, value):
        wide = data[box[0]] == 1
        struct.pack_into(">Q" if wide else ">I", data, box[0] + (v1 if wide else v0), value)

    mvhd = mp4_box(data, moov, "mvhd")
    scale = struct.unpack_from(">I", data, mvhd[0] + (20 if data[mvhd[0]] == 1 else 12))[0]
    length = round(seconds * scale)
    set_duration(mvhd, 16, 24, length)
    for kind, body, end in mp4_boxes(data, *moov):
        if kind == "trak":
            set_duration(mp4_box(data, (body, end), "tkhd"), 20, 28, length)
            elst = mp4_box(data, (body, end), "edts", "elst")
            if struct.unpack_from(">I", data, elst[0] + 4)[0] != 1:
                raise ValueError("an edit list of more than one edit")
            set_duration(elst, 8, 8, length)
    with open(path, "wb") as f:
        f.write(data)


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


def write_trimmed_mp4(home, check):
    """trimmed.mp4: H.264 at 4 Mbit/s with a keyframe every 20 s and AAC
    sound, cut at 3 s without re-encoding and its edit ended 6 s later."""
    source = os.path.join(home, "source.mp4")
    path = os.path.join(home, "trimmed.mp4")
    seconds = sum(frames for _, frames in MP4_STRETCHES) / FPS
    ffmpeg("-f", "lavfi", "-i", coloured_pictures(MP4_STRETCHES), "-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}",
           "-c:v", "libx264", "-preset", "veryfast", "-b:v", "4000k", "-maxrate", "4000k", "-bufsize", "2M",
           "-g", "600", "-keyint_min", "600", "-sc_threshold", "0", "-c:a", "aac", source)
    # Cut a second longer than kept, so that pictures behind the edit's end
    # stay in the file; the edit itself then ends at 6 s.
    ffmpeg("-ss", str(EDIT_START), "-i", source, "-t", str(EDIT_SECONDS + 1), "-c", "copy", path)
    end_edits(path, EDIT_SECONDS)

    check(os.path.getsize(path) > 2 * MIB, f"trimmed.mp4 is larger than 2 MiB ({os.path.getsize(path)} bytes)")
    check(codecs(path) == ["aac", "h264"], f"trimmed.mp4 holds H.264 and AAC ({codecs(path)})")
    packets = video_packets(path)
    shown = [pts for pts, flags in packets if "D" not in flags]
    lead_in = [pts for pts, flags in packets if "D" in flags and pts < 0]
    behind = [pts for pts, flags in packets if "D" in flags and pts >= EDIT_SECONDS]
    check(len(shown) == EDIT_SECONDS * FPS and len(lead_in) == EDIT_START * FPS and len(behind) >= FPS // 2,
          f"trimmed.mp4 holds {len(lead_in)} pictures before its edit, {len(shown)} in it and {len(behind)} behind it")
    check(not any("K" in flags for _, flags in packets if "D" not in flags) and "K" in packets[0][1],
          "the edit starts inside the group of pictures of the file's first keyframe")
    runs = shown_colours(path)
    check(runs == [["blue", 60], ["green", 60], ["yellow", 60]], f"ffmpeg shows trimmed.mp4's edit as {runs}")
    runs = shown_colours(path, "-ignore_editlist", "1")
    check([name for name, _ in runs] == [name for name, _ in MP4_STRETCHES], f"trimmed.mp4 holds {runs} without its edit")
    return path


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


def main():
    args = standalone_program_arguments("--driver")
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display:
        clips = [
            {"name": "stall.webm", "path": write_stall_webm(home, check),
             "shows": [name for name, _ in WEBM_STRETCHES], "never": [], "mediaTimes": None},
            {"name": "trimmed.mp4", "path": write_trimmed_mp4(home, check),
             "shows": ["blue", "green", "yellow"], "never": ["red"], "mediaTimes": [0, EDIT_SECONDS]},
            {"name": "av1.webm", "path": write_av1_webm(home, "av1.webm"), "refused": True, "language": "en"},
            {"name": "av1-de.webm", "path": write_av1_webm(home, "av1-de.webm"), "refused": True, "language": "de"},
            {"name": "still.png", "path": write_still_png(home), "picture": "magenta", "language": "de"},
        ]
        if check.failed:
            return 1
        driver = os.path.join(home, "driver.js")
        answers = os.path.join(home, "answers.txt")
        settings = {"palette": PALETTE, "tolerance": TOLERANCE, "most": MOST, "loops": LOOPS, "watchSeconds": WATCH_SECONDS,
                    "clips": [{key: value for key, value in clip.items() if key != "path"} for clip in clips]}
        write_page_script(driver, [os.path.join(HERE, "texture-sample.js"), os.path.abspath(args.driver)],
                          prelude=f"var korvanelVideoTiming = {json.dumps(settings)};\n")
        write_dialog_answers(answers, {"Choose a background image or video": [clip["path"] for clip in clips]})
        env = without_audio_device(display.environment(home), home)
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home)

        def report(name):
            found = [json.loads(line[len("video "):]) for line in run.lines() if line.startswith("video ")]
            found = [each for each in found if each.get("name") == name]
            return found[-1] if found else None

        try:
            for clip in clips:
                name = clip["name"]
                # The page load, the clip's way through the native side and
                # the watch, on a loaded two-core machine.
                if not check(wait_for(lambda: report(name) or not run.running(), 600) and run.running(), f"{name} was chosen and watched"):
                    break
                video = report(name)
                print(f"     {json.dumps(video)}", flush=True)
                if clip.get("refused"):
                    text = REFUSED[clip["language"]]
                    check(video["status"] == text, f"{name} is refused with {text!r} ({video['status']!r})")
                    check(video["seconds"] <= REFUSAL_SECONDS, f"{name} is refused within {REFUSAL_SECONDS} s ({video['seconds']:.1f} s)")
                    continue
                if clip.get("picture"):
                    check(video["status"] == f"Geladen: {name}", f"the status line says {name} loaded, in German ({video['status']!r})")
                    check(video["colour"] == clip["picture"], f"{name} is the background ({video['colour']})")
                    continue
                if not check(video["status"].startswith(f"Loaded: {name} "), f"{name} from the native dialog is the background"):
                    break
                check(video["sourceBuffers"] is True and video["error"] == 0,
                      f"{name} was fed through a MediaSource and plays without an error of the element")
                round_trip = " → ".join(clip["shows"] * LOOPS + clip["shows"][:1])
                check(video["complete"], f"{name} showed {round_trip} in this order within {video['seconds']:.0f} s "
                      f"({video['progress']} of {video['needed']} reached; colours as runs: {' '.join(video['runs'])})")
                check(video["seen"].get("other", 0) == 0,
                      f"{name} showed no picture of another colour, at its loops too ({video['seen'].get('other', 0)} of {video['samples']} "
                      f"samples did, such as {video['otherPixels']})")
                for colour in clip["never"]:
                    check(video["seen"].get(colour, 0) == 0,
                          f"{name} never showed {colour} in {video['samples']} samples ({video['seen'].get(colour, 0)} did, "
                          f"the first at media time {video['neverFirst']})")
                if clip["mediaTimes"]:
                    low, high = clip["mediaTimes"]
                    times = video["mediaTimes"]
                    check(times["min"] is not None and times["min"] >= low - 0.001 and times["max"] <= high + 0.001,
                          f"{name}'s media time stayed within [{low}, {high}] s ({times['min']} to {times['max']} s)")
        finally:
            run.end()
        if check.failed:
            run.print_report()
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
