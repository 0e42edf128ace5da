#!/usr/bin/env python3
"""The export the product exists for, end to end: the real standalone program
under Xvfb with the real web view, playing a generated drum track through a
private JACK server, records it, renders the video in the page at 720p and
30 fps and writes the MP4 with the real ffmpeg. The page is driven the way a
user does by a script the test build serves with it (export_driver.js); the
file dialogs are answered by the test build. The MP4 is checked with ffprobe:
H.264 and AAC, frame count and duration against the captured audio, pictures
that are not black and that change on the kicks.

With `--background gif` or `--background trimmed` the background is chosen
in the native dialog, the track has no kicks and what moves or recolours
the background is switched off. A GIF (write_stripe_gif.js) must animate
before anything plays, and the MP4 must show the GIF frames the live picture
logged, different ones 1 s apart. The trimmed clip (an H.264 MP4 whose first
pictures are cut away by its edit list, video_clips.py) must load and show
its colours live; the recording starts while it shows its last stretch, so
that the clip loops while it is recorded. It runs as on a user's busy
two-core machine: the program pinned to two cores with two busy loops
beside it, from the choice of the clip to the saved MP4. Every picture of
the clip tells its number, so the background changes picture every frame:
every frame of the MP4 must show the very picture of the media time the
recording logged for it (its colour and its number), none a picture cut
away, and frames logged with one media time (a video that stood while it
was recorded) must be the same picture."""
import bisect
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

from busy_machine import BusyLoops, two_cores
from jack_session import JackServer, write_dialog_answers, write_standalone_settings
from video_clips import (EDIT_SECONDS, EDIT_START, MOST, PALETTE, TOLERANCE, TRIMMED_HIDDEN, TRIMMED_SHOWS, as_runs, picture_colours,
                         picture_numbers, write_trimmed_mp4)
from xvfb_session import Checks, DrivenStandalone, XvfbDisplay, standalone_program_arguments, wait_for, write_page_script

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000
TRACK_SECONDS = 4.0
# The track under a background that only the medium moves: no kicks.
QUIET_TRACK_SECONDS = 3.5
# The trimmed clip's track is longer: its recording ends once it holds what
# is judged (the clip's loop, two of its colours and LEAST_PICTURES of its
# pictures) after at least the quiet track's length, however few frames a
# loaded machine draws, and at the track's end at the latest; one that holds
# no loop by then (the video stood while it was recorded, until its player
# was started or built again) is made again (export_driver.js).
TRIMMED_TRACK_SECONDS = 12.0
LEAST_PICTURES = 4
BEAT = 0.5                 # a kick every half second (120 BPM)
FIRST_KICK = 0.25
FPS = 30
THUMB = (64, 36)           # size of the pictures compared


def write_drum_track(path, seconds=TRACK_SECONDS, kicks=True):
    """Kicks (a falling sine with a fast decay) on every beat and quiet hats
    between them, stereo, 16 bits; without `kicks`, the hats alone."""
    frames = bytearray()
    noise = 12345
    for n in range(int(seconds * RATE)):
        t = n / RATE
        value = 0.0
        since = (t - FIRST_KICK) % BEAT if t >= FIRST_KICK else None
        if kicks and since is not None and since < 0.35:
            # The pitch falls from 150 Hz towards 45 Hz; its phase is the integral.
            phase = 2 * math.pi * (45 * since + 105 * 0.04 * (1 - math.exp(-since / 0.04)))
            value += 0.9 * math.exp(-since / 0.11) * math.sin(phase)
        hat = (t - FIRST_KICK - BEAT / 2) % BEAT if t >= FIRST_KICK + BEAT / 2 else None
        if hat is not None and hat < 0.03:
            noise = (1103515245 * noise + 12345) & 0x7FFFFFFF
            value += 0.08 * math.exp(-hat / 0.008) * (noise / 0x3FFFFFFF - 1)
        sample = max(-32767, min(32767, int(value * 32767)))
        frames += struct.pack("<hh", sample, sample)
    with wave.open(path, "wb") as f:
        f.setnchannels(2)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(bytes(frames))


def probe(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path],
                            capture_output=True, text=True, timeout=120)
    return json.loads(result.stdout or "{}")


def gray_frames(path, size=THUMB):
    """Every picture of the video, scaled down to `size`, as lists of luma values."""
    width, height = size
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", f"scale={width}:{height},format=gray",
                           "-f", "rawvideo", "-"], capture_output=True, timeout=300).stdout
    size = width * height
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def sound_onsets(path):
    """Times (s) at which the MP4's sound jumps from quiet to loud: the kicks."""
    rate = 8000
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", str(rate), "-f", "s16le", "-"],
                          capture_output=True, timeout=120).stdout
    samples = struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])
    window = rate // 100
    energy = [math.sqrt(sum(s * s for s in samples[i:i + window]) / window) for i in range(0, len(samples) - window, window)]
    loud = max(energy) if energy else 0
    onsets = []
    for i in range(1, len(energy)):
        if energy[i] > 0.3 * loud and energy[i - 1] <= 0.3 * loud and (not onsets or i / 100 - onsets[-1] > 0.25):
            onsets.append(i / 100)
    return onsets


def switch_time(a_t, b_t):
    """When the renderer switches from one logged entry to the next for
    values that never blend (the sampler's rule): entries further apart than
    0.25 s at the later one's own time, closer ones at their midpoint."""
    return b_t if b_t - a_t > 0.25 else (a_t + b_t) / 2


def check_kicks(check, progress, changes, onsets, frames):
    """The page's kick reactions, as logged, show in the video where the
    renderer switches to them, and follow a kick of the video's own sound.
    However few frames a loaded machine drew live, every logged kick counts;
    with a dense log, most of the track's kicks must have been logged."""
    logs = [json.loads(line[len("log "):]) for line in progress if line.startswith("log ")]
    log = logs[-1] if logs else []
    calm = sorted(changes[1:])[len(changes) // 2] if len(changes) > 1 else 0
    kicks = []
    for (a_t, a_kicks, _), (b_t, b_kicks, _) in zip(log, log[1:]):
        if b_kicks == a_kicks:
            continue
        switch = switch_time(a_t, b_t)
        first = math.ceil(switch * FPS - 1e-9)
        if first >= frames:
            continue
        near = changes[max(1, first - 1):first + 2]
        heard = [t for t in onsets if a_t - 0.35 <= t <= b_t]
        kicks.append((switch, max(near) if near else 0, heard))
    print(f"     {len(log)} frames logged live; kicks in the sound at " + ", ".join(f"{t:.2f}" for t in onsets)
          + f" s; median picture change {calm:.2f}; logged kicks (switch s, change): "
          + ", ".join(f"{s:.2f} {c:.1f}" for s, c, _ in kicks), flush=True)
    check(len(onsets) >= 5, "the kicks of the track are in the MP4's sound")
    check(len(kicks) >= 1, "the page reacted to kicks while recording")
    check(all(heard for _, _, heard in kicks), "every logged kick follows a kick of the video's sound")
    check(sum(1 for _, change, _ in kicks if change > 4 * calm + 2) >= 0.75 * len(kicks) if kicks else False,
          "the picture changes on the kicks")
    gaps = [b[0] - a[0] for a, b in zip(log, log[1:])]
    if gaps and max(gaps) < 0.2:
        check(len(kicks) >= 0.75 * len(onsets), "most kicks of the track were logged")
    else:
        print(f"     the live preview drew too few frames to expect every kick (longest gap {max(gaps or [0]):.2f} s)", flush=True)


class GifSchedule:
    """The GIF's frames as the page reads them, from the writer's
    [[index, seconds], ...]: which index shows at a media time."""

    def __init__(self, frames):
        self.starts, self.indices, self.total = [], [], 0.0
        for index, seconds in frames:
            self.starts.append(self.total)
            self.indices.append(index)
            self.total += seconds

    def index_at(self, media_time):
        return self.indices[bisect.bisect_right(self.starts, media_time % self.total + 1e-9) - 1]


def logged_entry_at(log, t):
    """The position in the log of the entry the renderer shows at time t for
    values that never blend."""
    k = 0
    while k + 1 < len(log) and log[k + 1][0] <= t:
        k += 1
    return k + 1 if k + 1 < len(log) and t >= switch_time(log[k][0], log[k + 1][0]) else k


def stripes_in(path):
    """The stripe GIF's index read off every picture of the video: five
    samples across the middle row of the picture, light for 1."""
    width, height = 160, 90
    found = []
    for picture in gray_frames(path, (width, height)):
        row = [picture[(height * 3 // 5) * width + x] for x in range(width)]
        bits = [1 if sum(row[int((s + 0.3) * width / 5):int((s + 0.7) * width / 5)]) / (0.4 * width / 5) > 128 else 0
                for s in range(5)]
        found.append(int("".join(map(str, bits)), 2))
    return found


def check_gif(check, progress, frames, output, schedule):
    """The GIF animated live before anything played, and the video shows the
    GIF frames the live picture logged: pictures 1 s apart show different
    ones, unless a loaded machine drew no live frame in that second (then
    the whole picture stands, as it did live). The GIF's clock moves with the
    page's frames, by the time between them up to 0.05 s (one GIF frame) per
    live frame: in a second with live frames it moves on 0.05 to 1 s, never a
    whole loop of 1.15 s."""
    live = [line for line in progress if line.startswith("background gif: ")]
    shown = int(live[-1].split()[2]) if live else 0
    check(shown >= 2 and live[-1].endswith("transport stopped"), "the GIF from the native dialog animates live with the transport stopped")
    logs = [json.loads(line[len("log "):]) for line in progress if line.startswith("log ")]
    log = logs[-1] if logs else []
    if not check(bool(log), "the live frames were logged"):
        return
    entries = [logged_entry_at(log, n / FPS) for n in range(frames)]
    expected = [schedule.index_at(log[k][2]) for k in entries]
    read = stripes_in(output)
    matching = sum(1 for a, b in zip(expected, read) if a == b)
    print(f"     GIF frames logged for the video: {expected[::FPS]}, read off the pictures: {read[::FPS]}", flush=True)
    check(matching >= 0.9 * frames, f"the video shows the logged GIF frames ({matching} of {frames} pictures)")
    starts = range(0, frames - FPS, FPS // 2)
    pairs = [(read[n], read[n + FPS]) for n in starts if entries[n] != entries[n + FPS]]
    check(bool(pairs) and all(a != b for a, b in pairs),
          f"pictures 1 s apart show different GIF frames ({len(pairs)} pairs; {len(starts) - len(pairs)} without a live frame between)")


# Two exported frames show one picture when they differ by less than this
# (mean absolute difference of the luma of a grid of pixels taken without
# blending): the encoder's own losses stay well below it, while two pictures
# of the clip differ by the noise on each.
SAME_PICTURE = 3.0


def luma_grids(path, size=(320, 180)):
    """Every picture of the video as the luma of a grid of pixels taken from
    it unblended (the clip's noise stays)."""
    width, height = size
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", f"scale={width}:{height}:flags=neighbor,format=gray",
                           "-f", "rawvideo", "-"], capture_output=True, timeout=300).stdout
    size = width * height
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def check_trimmed_frames(check, log, output, colours):
    """Frame by frame: each frame shows the picture of the media time the
    renderer takes from the log for it (the clip's pictures are 1/FPS apart
    from its edit's start): its colour (a colour a second) and its very
    picture, read off the number every picture of the clip tells; and
    frames of one media time are one picture."""
    times = [log[logged_entry_at(log, n / FPS)][2] for n in range(len(colours))]
    pictures = [min(EDIT_SECONDS * FPS - 1, max(0, round(t * FPS))) for t in times]
    wanted = [TRIMMED_SHOWS[k // FPS] for k in pictures]
    wrong = [(n, round(t, 4), want, got) for n, (t, want, got) in enumerate(zip(times, wanted, colours)) if got != want]
    check(not wrong, f"every frame shows the colour of its logged media time ({len(wrong)} of {len(colours)} do not, "
          f"[frame, media time, colour wanted, shown]: {wrong[:6]})")
    numbers = picture_numbers(output)
    wanted = [EDIT_START * FPS + k for k in pictures]
    wrong = [(n, round(t, 4), want, got) for n, (t, want, got) in enumerate(zip(times, wanted, numbers)) if got != want]
    print(f"     the MP4 shows {len(set(numbers))} different pictures of the clip, its frames' logged media times {len(set(times))}", flush=True)
    check(not wrong and len(numbers) == len(times), f"every frame shows the very picture of its logged media time, read off its number "
          f"({len(wrong)} of {len(numbers)} do not, [frame, media time, picture wanted, shown]: {wrong[:6]})")
    grids = luma_grids(output)
    same, other, differ = [], [], []
    for n in range(1, min(len(grids), len(times))):
        diff = sum(abs(a - b) for a, b in zip(grids[n], grids[n - 1])) / len(grids[n])
        if times[n] == times[n - 1]:
            same.append(diff)
            if diff >= SAME_PICTURE:
                differ.append((n, round(times[n], 4), round(diff, 2)))
        else:
            other.append(diff)
    print(f"     frames after one of the same media time differ by {max(same or [0]):.2f} at most ({len(same)} frames); "
          f"after another media time by {min(other or [0]):.2f} at least ({len(other)} frames)", flush=True)
    check(not differ, f"frames logged with one media time are one picture ({len(differ)} of {len(same)} differ from the one before, "
          f"[frame, media time, difference]: {differ[:6]})")


def check_trimmed(check, progress, output):
    """The trimmed clip loaded and showed its colours live, its media time
    went back to its start while recording (it looped), and every frame of
    the MP4 shows a picture of its edit: none cut away, more than one
    colour of it, each the one of its logged media time."""
    live = [line for line in progress if line.startswith("background trimmed: ")]
    check(bool(live), "the trimmed clip from the native dialog loaded and showed its colours live")
    logs = [json.loads(line[len("log "):]) for line in progress if line.startswith("log ")]
    # A loaded machine records few frames a second: the clip may loop
    # before the first, so the media time at the start counts too.
    starts = [float(line.rsplit(" ", 1)[1]) for line in progress if line.startswith("recording starts on ")]
    times = starts[-1:] + [entry[2] for entry in (logs[-1] if logs else [])]
    drops = sum(1 for a, b in zip(times, times[1:]) if b < a - 0.5)
    check(drops >= 1, f"the clip looped while recorded: its media time went back to its start {drops} times "
          f"(at the start and {len(times) - len(starts[-1:])} frames logged, media time {min(times or [0]):.2f} to {max(times or [0]):.2f} s)")
    colours = picture_colours(output)
    counts = {}
    for name in colours:
        counts[name or "other"] = counts.get(name or "other", 0) + 1
    print(f"     the MP4's frames by colour: {counts}; as runs: "
          + " ".join(f"{name or 'other'}×{count}" for name, count in as_runs(colours)), flush=True)
    check(counts.get(TRIMMED_HIDDEN, 0) == 0, f"no frame of the MP4 shows a picture cut away ({TRIMMED_HIDDEN}: "
          f"{counts.get(TRIMMED_HIDDEN, 0)} of {len(colours)}, the first at frame "
          f"{colours.index(TRIMMED_HIDDEN) if TRIMMED_HIDDEN in colours else None})")
    shown = [name for name in TRIMMED_SHOWS if counts.get(name)]
    check(len(shown) >= 2, f"the video moves in the MP4: it shows {shown} of {TRIMMED_SHOWS}")
    if logs and logs[-1]:
        check_trimmed_frames(check, logs[-1], output, colours)
    # The render's player never broke for good: the status line would say so.
    saved = [line for line in progress if line.startswith("saved: ")]
    check(bool(saved) and "stopped giving pictures" not in saved[-1], f"the render had every picture it asked for ({saved[-1:]})")


def main():
    args = standalone_program_arguments("--driver", "--background")
    background = args.background
    if background not in ("none", "gif", "trimmed"):
        raise SystemExit(f"--background none|gif|trimmed, not {background}")
    check = Checks()
    seconds = {"none": TRACK_SECONDS, "gif": QUIET_TRACK_SECONDS, "trimmed": TRIMMED_TRACK_SECONDS}[background]

    # The trimmed clip's export runs on a busy two-core machine.
    cores = two_cores() if background == "trimmed" else None
    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display, JackServer() as jack, \
            BusyLoops(cores or set()) as busy:
        track = os.path.join(home, "drums.wav")
        output = os.path.join(home, "export.mp4")
        answers = os.path.join(home, "answers.txt")
        driver = os.path.join(home, "driver.js")
        write_drum_track(track, seconds, kicks=background == "none")
        chosen = {"Choose an audio file": track, "Choose ffmpeg.exe": "/usr/bin/ffmpeg", "Save MP4": output}
        prelude = f"window.__exportBackground = {json.dumps(background)};\n"
        if background == "gif":
            gif = os.path.join(home, "stripes.gif")
            written = subprocess.run(["node", os.path.join(HERE, "write_stripe_gif.js"), gif],
                                     capture_output=True, text=True, check=True, timeout=120)
            schedule = GifSchedule(json.loads(written.stdout))
            chosen["Choose a background image or video"] = gif
        if background == "trimmed":
            chosen["Choose a background image or video"] = write_trimmed_mp4(home, check, numbered=True)
            if check.failed:
                return 1
            colours = {"name": "trimmed.mp4", "palette": PALETTE, "tolerance": TOLERANCE, "most": MOST, "shows": TRIMMED_SHOWS,
                       "editSeconds": EDIT_SECONDS, "fps": FPS, "leastSeconds": QUIET_TRACK_SECONDS - 0.4, "leastPictures": LEAST_PICTURES}
            prelude += f"window.__exportColours = {json.dumps(colours)};\n"
        write_page_script(driver, [os.path.join(HERE, "texture-sample.js"), os.path.abspath(args.driver)], prelude)
        write_dialog_answers(answers, chosen)
        write_standalone_settings(home, jack)
        env = jack.environment(display.environment(home))
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home, cores)
        if cores:
            busy.start()
            print(f"     the program and two busy loops run on cores {sorted(cores)}", flush=True)

        def finished():
            return any(line.startswith(("saved: ", "failed: ")) for line in run.lines()) or not run.running()

        try:
            # A loaded two-core machine: the page load, a software-drawn 720p
            # render of a few seconds and the encoder all take their time.
            wait_for(finished, 1500)
            progress = run.lines()
            print("     " + "\n     ".join(progress), flush=True)
            if not check(any(line.startswith("saved: ") for line in progress), "the page recorded, rendered and saved the MP4"):
                print(run.own_output(6000), flush=True)
                return 1
        finally:
            run.end()
            busy.stop()

        done = [json.loads(line[len("captureDone "):]) for line in progress if line.startswith("captureDone ")]
        captured = done[-1]["seconds"] if done else 0
        probed = probe(output)
        streams = {s.get("codec_type"): s for s in probed.get("streams", [])}
        video, audio = streams.get("video", {}), streams.get("audio", {})
        check(video.get("codec_name") == "h264" and audio.get("codec_name") == "aac", "H.264 picture and AAC sound")
        check((video.get("width"), video.get("height"), video.get("r_frame_rate")) == (1280, 720, "30/1"), "1280 x 720 at 30 fps")
        frames = int(video.get("nb_read_frames", 0))
        duration = float(probed.get("format", {}).get("duration", 0))
        print(f"     captured {captured:.3f} s of sound, {frames} frames, MP4 {duration:.3f} s", flush=True)
        # The trimmed clip's recording may end before the track does: then
        # it holds the track up to where it was stopped.
        stops = [float(line.split()[2]) for line in progress if line.startswith("stopped at ")]
        played = min(seconds, stops[-1]) if background == "trimmed" and stops else seconds
        check(captured > played - 1, f"the recording holds the played track ({played:.2f} s of it)")
        check(frames == round(duration * FPS), "frame count = round(duration x fps)")
        check(abs(frames / FPS - captured) <= 1 / FPS + 1e-6, "the picture lasts the captured sound, within one frame")
        check(abs(float(audio.get("duration", 0)) - frames / FPS) <= 0.05, "the sound lasts as long as the picture")

        pictures = gray_frames(output)
        check(len(pictures) == frames, f"{len(pictures)} pictures decoded")
        means = [sum(p) / len(p) for p in pictures]
        check(bool(means) and min(means) > 16, f"no picture is black (darkest mean luma {min(means or [0]):.1f})")
        if background == "gif":
            check_gif(check, progress, frames, output, schedule)
        elif background == "trimmed":
            check_trimmed(check, progress, output)
        else:
            changes = [0.0] + [sum(abs(a - b) for a, b in zip(pictures[i], pictures[i - 1])) / len(pictures[i])
                               for i in range(1, len(pictures))]
            check_kicks(check, progress, changes, sound_onsets(output), frames)
        if check.failed:
            print("     the program's and the page's own output:\n" + run.own_output(6000), flush=True)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
