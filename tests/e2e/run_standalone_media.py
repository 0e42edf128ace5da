#!/usr/bin/env python3
"""The standalone program without a running audio device, in the real web
view under Xvfb: no JACK server to find, and ALSA without a configuration,
so no card, as on a machine without a sound card. A script the test build
serves with the page (standalone_media_driver.js) acts as the user:

- it opens an audio file and presses play: the player box must not show
  itself playing (the button stays "▶", the time stays at 0:00) and must
  say that no audio output runs and where to choose one, which the window
  shows in the box's warning colour;
- it chooses background videos in the native dialog, one after the other,
  each larger than 2 MiB and with a sound track, and watches each with the
  transport stopped: once the video's own time has passed its first three
  seconds, new pictures must keep reaching the background texture for a
  second more of it. The watch goes by the pictures, however slowly a
  loaded machine shows them and however long a stalled player takes to be
  started again; only a background that stops for good runs out its
  deadline (five minutes).
  The videos are the kinds users have: an H.264 MP4 with its index at the
  end (as cameras write them), a VP9 WebM with Opus sound (what ffmpeg and
  browsers write for WebM) and an HEVC MP4 (what phones record)."""
import json
import os
import subprocess
import sys
import tempfile

from jack_session import without_audio_device, write_dialog_answers
from run_standalone_player import SIDEBAR_WIDTH, Window, write_test_tone
from run_standalone_smoke import window_geometry
from xvfb_session import Checks, DrivenStandalone, XvfbDisplay, close_to, standalone_program_arguments, wait_for, write_page_script

HERE = os.path.dirname(os.path.abspath(__file__))
NO_OUTPUT = "No audio output is running – choose one in Options → Audio/MIDI Settings."
WARNING = (255, 184, 107)          # the player box's warning text, #ffb86b


# Each clip: twelve seconds of a moving test picture with noise and a tone,
# twice as long as the watch, at about 2.5 Mbit/s (3 to 4 MB).
CLIPS = {
    # H.264 and AAC, the index written last.
    "background.mp4": ["-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-maxrate", "2500k", "-bufsize", "1M",
                       "-c:a", "aac"],
    # VP9 and Opus.
    "recording.webm": ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "2500k",
                       "-minrate", "2500k", "-maxrate", "2500k", "-c:a", "libopus"],
    # HEVC, tagged hvc1 as phones write it, and AAC.
    "phone.mp4": ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:bitrate=2500:vbv-maxrate=2500:vbv-bufsize=1000",
                  "-tag:v", "hvc1", "-c:a", "aac"],
}


def write_clip(path, codecs):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30,noise=alls=20:allf=t",
                    "-f", "lavfi", "-i", "sine=frequency=330", "-t", "12", "-pix_fmt", "yuv420p"] + codecs + ["-shortest", path],
                   check=True, timeout=600)


def main():
    args = standalone_program_arguments("--driver")
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display:
        tone = os.path.join(home, "tone.wav")
        clips = [os.path.join(home, name) for name in CLIPS]
        driver = os.path.join(home, "driver.js")
        answers = os.path.join(home, "answers.txt")
        write_test_tone(tone, seconds=10)
        for clip, codecs in zip(clips, CLIPS.values()):
            write_clip(clip, codecs)
            check(os.path.getsize(clip) > 2 * 1024 * 1024, f"{os.path.basename(clip)} is larger than 2 MiB ({os.path.getsize(clip)} bytes)")
        write_page_script(driver, [os.path.join(HERE, "texture-sample.js"), os.path.abspath(args.driver)],
                          prelude=f"var korvanelClips = {json.dumps(list(CLIPS))};\n")
        write_dialog_answers(answers, {"Choose an audio file": tone, "Choose a background image or video": clips})
        env = without_audio_device(display.environment(home), home)
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home)

        def reported(prefix, name=None):
            """The last report of a kind (of the video `name`)."""
            found = [json.loads(line[len(prefix):]) for line in run.lines() if line.startswith(prefix)]
            found = [each for each in found if name is None or each.get("name") == name]
            return found[-1] if found else None

        def waited(prefix, seconds, what, name=None):
            if check(wait_for(lambda: reported(prefix, name) or not run.running(), seconds) and run.running(), what):
                return reported(prefix, name)
            print("     " + "\n     ".join(run.lines()) + "\n" + run.tail(4000), flush=True)
            return None

        try:
            # Deadlines are sized for a loaded two-core machine: the page load,
            # the start of the media player and the watch.
            player = waited("player ", 300, "the page opened the audio file and pressed play")
            if player is None:
                return 1
            print(f"     {player}", flush=True)
            check(player.get("audioOutput") is False and player.get("audioPlaying") is False and player.get("playing") is False,
                  "the program reports no audio output and nothing playing")
            check(player["play"] == "▶" and player["time"].startswith("0:00 / "), "the player does not show itself playing")
            check(player["outputShown"] and player["outputText"] == NO_OUTPUT, "the player box says that no audio output runs")

            # The window shows what the page drew once the web view has composed it.
            shot = os.path.join(home, "window.ppm")
            warm = {"pixels": 0}

            def warning_shown():
                geometry = window_geometry(display, env)
                if geometry is None:
                    return False
                window = Window(display, shot, geometry).capture()
                warm["pixels"] = sum(1 for y in range(0, 600, 2) for x in range(0, SIDEBAR_WIDTH, 2)
                                     if close_to(window.pixel(x, y), WARNING, 40))
                return warm["pixels"] > 10

            check(wait_for(warning_shown, 120), f"the window shows the warning in the player box ({warm['pixels']} sampled pixels of its colour)")

            for name in CLIPS:
                video = waited("video ", 600, f"{name} was chosen and watched", name)
                if video is None:
                    return 1
                print(f"     {video}", flush=True)
                if not check(video["status"].startswith(f"Loaded: {name} "), f"{name} from the native dialog is the background"):
                    return 1
                check(video["transportStopped"], "the transport stood still meanwhile")
                check(video["error"] == 0, "the video element reports no error")
                check(video["sourceBuffers"] is True, "the web view was fed the video through a MediaSource")
                early = video.get("earlySeconds")
                check(video["lateMediaTimes"] >= 3 and video["lateTextures"] >= 3 and video["lateSeconds"] >= 1,
                      f"the video keeps moving: {video['lateMediaTimes']} new media times over {video['lateSeconds']:.2f} s "
                      f"and {video['lateTextures']} new textures after its first 3 s of pictures ("
                      + (f"reached after {early:.1f} s" if early is not None else "never reached")
                      + f"), watched {video['seconds']:.1f} s")
        finally:
            run.end()
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
