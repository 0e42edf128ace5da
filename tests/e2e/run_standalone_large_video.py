#!/usr/bin/env python3
"""A background video of over 300 MB chosen in the native dialog of the real
standalone program, under Xvfb without an audio device. The native side
holds the file; the page reads it from there a slice at a time and keeps
only a window of it in the web view's MediaSource, so the web process must
not grow by the file's size: at its peak (the kernel's high-water mark,
reset just before the choice) it may hold at most MEMORY_LIMIT_MB more
than before. The video must load and show PLAY_SECONDS of its pictures.
The page script is standalone_large_video_driver.js."""
import json
import math
import os
import subprocess
import sys
import tempfile
import time

from jack_session import without_audio_device, write_dialog_answers
from xvfb_session import (Checks, DrivenStandalone, XvfbDisplay, standalone_program_arguments, status_mb, wait_for, web_process_ids,
                          write_page_script)

TARGET_BYTES = 320 * 1000 * 1000
MEMORY_LIMIT_MB = 350
PLAY_SECONDS = 20
# The time from the choice to the moving picture and PLAY_SECONDS of it, on
# a loaded two-core machine.
WATCH_SECONDS = 300
# The page has drawn this many frames over at least this long before it is
# ready (the web process has grown to what the page needs, shaders and
# textures: over 200 MB in the first seconds), then waits this long before
# it chooses: the test sets its memory mark meanwhile.
SETTLE_FRAMES = 40
SETTLE_SECONDS = 15
WAIT_SECONDS = 5


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y"] + list(arguments), check=True, timeout=900)


def write_large_mp4(home):
    """Ten seconds of 1280 x 720 noise at 40 Mbit/s with AAC sound, repeated
    without encoding again to over TARGET_BYTES, its index at the end as
    cameras write it."""
    once = os.path.join(home, "once.mp4")
    path = os.path.join(home, "large.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30,noise=alls=40:allf=t", "-f", "lavfi", "-i", "sine=frequency=330",
           "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "40M", "-maxrate", "40M", "-bufsize", "40M", "-g", "60",
           "-pix_fmt", "yuv420p", "-c:a", "aac", once)
    ffmpeg("-stream_loop", str(math.ceil(TARGET_BYTES / os.path.getsize(once)) - 1), "-i", once, "-c", "copy", path)
    os.remove(once)
    return path


def main():
    args = standalone_program_arguments("--driver")
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display:
        video = write_large_mp4(home)
        size = os.path.getsize(video)
        if not check(size > 300 * 1000 * 1000, f"large.mp4 is over 300 MB ({size / 1e6:.0f} MB)"):
            return 1
        driver = os.path.join(home, "driver.js")
        answers = os.path.join(home, "answers.txt")
        settings = {"name": "large.mp4", "settleFrames": SETTLE_FRAMES, "settleSeconds": SETTLE_SECONDS, "waitSeconds": WAIT_SECONDS,
                    "playSeconds": PLAY_SECONDS, "watchSeconds": WATCH_SECONDS}
        write_page_script(driver, [os.path.abspath(args.driver)], prelude=f"var korvanelLargeVideo = {json.dumps(settings)};\n")
        write_dialog_answers(answers, {"Choose a background image or video": video})
        env = without_audio_device(display.environment(home), home)
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home)

        def report():
            found = [json.loads(line[len("video "):]) for line in run.lines() if line.startswith("video ")]
            return found[-1] if found else None

        try:
            # The page's start and settling on a loaded two-core machine.
            if not check(wait_for(lambda: "ready" in run.lines() or not run.running(), 600) and run.running(), "the page is ready"):
                return 1
            pids = web_process_ids(run.app.pid)
            if not check(len(pids) > 0, "the web process runs"):
                return 1
            for pid in pids:
                with open(f"/proc/{pid}/clear_refs", "w") as f:
                    f.write("5")
            # The mark: the most the web process held between "ready" and the choice.
            before = 0.0
            while "chose the background" not in run.lines() and run.running():
                before = max(before, sum(status_mb(pid, "VmRSS") for pid in pids))
                time.sleep(0.25)
            if not check(wait_for(lambda: report() or not run.running(), WATCH_SECONDS + 120) and run.running(), "the video was chosen and watched"):
                return 1
            seen = report()
            peak = sum(status_mb(pid, "VmHWM") for pid in pids)
            print(f"     {json.dumps(seen)}; web process {before:.0f} MB before, {peak:.0f} MB at its peak", flush=True)
            check(seen["status"].startswith("Loaded: large.mp4 "), f"large.mp4 from the native dialog is the background ({seen['status']!r})")
            check(seen["sourceBuffers"], "large.mp4 was fed through a MediaSource")
            check(not seen.get("timedOut") and seen["played"] >= PLAY_SECONDS,
                  f"large.mp4 showed {PLAY_SECONDS} s of its pictures ({seen['played']:.1f} s, {seen['secondsToLoad']} s to load)")
            check(peak - before <= MEMORY_LIMIT_MB,
                  f"the web process grew by at most {MEMORY_LIMIT_MB} MB for a {size / 1e6:.0f} MB video ({peak - before:.0f} MB)")
        finally:
            run.end()
        if check.failed:
            run.print_report()
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
