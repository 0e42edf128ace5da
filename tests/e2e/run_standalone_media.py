#!/usr/bin/env python3
"""The standalone program without a running audio device, in the real web
view under Xvfb: no JACK server to find, and ALSA without a configuration,
so no card, as on a machine without a sound card. A script the test build
serves with the page (standalone_media_driver.js) acts as the user:

- it opens an audio file and presses play: the player box must not show
  itself playing (the button stays "▶", the time stays at 0:00) and must
  say that no audio output runs and where to choose one, which the window
  shows in the box's warning colour;
- it chooses a background video in the native dialog (an H.264 MP4 with a
  sound track and its index at the end, larger than 2 MiB, as cameras
  write them) and watches it for six seconds with the transport stopped:
  new pictures must keep reaching the background texture in the last three."""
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


def write_clip(path):
    """Twelve seconds of a moving test picture with noise and a tone, twice
    as long as the watch, H.264 at 2.5 Mbit/s (about 3.5 MB) and AAC, the
    index written last."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30,noise=alls=20:allf=t",
                    "-f", "lavfi", "-i", "sine=frequency=330", "-t", "12",
                    "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2500k", "-maxrate", "2500k", "-bufsize", "1M",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path],
                   check=True, timeout=600)


def main():
    args = standalone_program_arguments("--driver")
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display:
        tone = os.path.join(home, "tone.wav")
        clip = os.path.join(home, "background.mp4")
        driver = os.path.join(home, "driver.js")
        answers = os.path.join(home, "answers.txt")
        write_test_tone(tone, seconds=10)
        write_clip(clip)
        check(os.path.getsize(clip) > 2 * 1024 * 1024, f"the clip is larger than 2 MiB ({os.path.getsize(clip)} bytes)")
        write_page_script(driver, [os.path.join(HERE, "texture-sample.js"), os.path.abspath(args.driver)])
        write_dialog_answers(answers, {"Choose an audio file": tone, "Choose a background image or video": clip})
        env = without_audio_device(display.environment(home), home)
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home)

        def reported(prefix):
            found = [json.loads(line[len(prefix):]) for line in run.lines() if line.startswith(prefix)]
            return found[-1] if found else None

        def waited(prefix, seconds, what):
            if check(wait_for(lambda: reported(prefix) or not run.running(), seconds) and run.running(), what):
                return reported(prefix)
            print("     " + "\n     ".join(run.lines()) + "\n" + run.tail(4000), flush=True)
            return None

        try:
            # Deadlines are sized for a loaded two-core machine: the page load,
            # the start of the media player and six seconds of watching.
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

            video = waited("video ", 600, "the background video was chosen and watched")
            if video is None:
                return 1
            print(f"     {video}", flush=True)
            check(video["status"].startswith("Loaded: background.mp4 "), "the video from the native dialog is the background")
            check(video["transportStopped"], "the transport stood still meanwhile")
            check(video["error"] == 0, "the video element reports no error")
            check(video["sourceBuffers"] is True, "the web view was fed the video through a MediaSource")
            check(video["lateMediaTimes"] >= 3 and video["lateTextures"] >= 3,
                  f"the video keeps moving: {video['lateMediaTimes']} media times and {video['lateTextures']} textures "
                  f"in the last 3 of {video['seconds']:.1f} s")
        finally:
            run.end()
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
