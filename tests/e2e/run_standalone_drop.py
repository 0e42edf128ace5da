#!/usr/bin/env python3
"""Files dragged from another program onto the standalone program's picture,
with real X drags under Xvfb: a GTK drag source (drag_source.py) offers each
file as a URI list, as file managers do, and xdotool moves the pointer with
the button held. A script the test build serves with the page
(drop_driver.js) reports what the page shows.

- While a photo is dragged over the picture the screen shows its drop layer
  (the page says so, and a window screenshot shows the drop text); moving
  out of the window takes it away again.
- Dropped, the photo becomes the background (texture and screenshot) and is
  remembered with its path, as a file chosen in the dialog is.
- A dropped PDF leaves the background and asks for an image, GIF or video."""
import json
import os
import subprocess
import sys
import tempfile
import time

from jack_session import without_audio_device
from run_standalone_player import SIDEBAR_WIDTH, Window
from run_standalone_smoke import window_geometry
from xvfb_session import Checks, DrivenStandalone, XvfbDisplay, close_to, end_program, standalone_program_arguments, wait_for, write_page_script

HERE = os.path.dirname(os.path.abspath(__file__))
PLEASE = "Please drop an image, GIF or video (PNG, JPG, WebP, GIF, MP4, WebM)."
SOURCE_X, SOURCE_Y = 1700, 100          # the drag source's window, right of the program's
BUTTON = 100                            # height of each of its buttons
DEBIAN_PYTHON = "/usr/bin/python3"      # the interpreter that has GTK's bindings


def write_photo(path):
    """A camera-sized JPEG, red with grain, as a photo of a red wall."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "color=c=0xd01818:s=3000x2000,noise=alls=25:allf=t", "-frames:v", "1", "-q:v", "3", path],
                   check=True, timeout=120)


class Pointer:
    """xdotool on the test's display."""

    def __init__(self, env):
        self.env = env

    def __call__(self, *words):
        subprocess.run(["xdotool"] + [str(word) for word in words], env=self.env, check=True, timeout=30)

    def glide(self, start, end, steps=12):
        """Moves from `start` to `end` in steps, as a hand does."""
        for i in range(1, steps + 1):
            self("mousemove", round(start[0] + (end[0] - start[0]) * i / steps), round(start[1] + (end[1] - start[1]) * i / steps))
            time.sleep(0.08)

    def hover_until(self, at, condition, seconds):
        """Keeps nudging the pointer around `at` (a drag target hears of a
        drag only while the pointer moves) until `condition` holds."""
        deadline = time.monotonic() + seconds
        nudge = 0
        while time.monotonic() < deadline:
            if condition():
                return True
            nudge = 1 - nudge
            self("mousemove", at[0] + nudge, at[1] + nudge)
            time.sleep(0.25)
        return condition()


def main():
    args = standalone_program_arguments("--driver")
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display:
        photo = os.path.join(home, "red wall.jpg")
        document = os.path.join(home, "notes.pdf")
        driver = os.path.join(home, "driver.js")
        write_photo(photo)
        with open(document, "wb") as f:
            f.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n")
        write_page_script(driver, [os.path.join(HERE, "texture-sample.js"), os.path.abspath(args.driver)])
        env = without_audio_device(display.environment(home), home)
        env["KORVANEL_TEST_PAGE_SCRIPT"] = driver
        run = DrivenStandalone(args.program, env, home)
        source_log = os.path.join(home, "source.txt")
        source = None
        pointer = Pointer(env)

        def states():
            return [json.loads(line[len("state "):]) for line in run.lines() if line.startswith("state ")]

        def state():
            found = states()
            return found[-1] if found else None

        def ready_media():
            return [json.loads(line[len("mediaReady "):]) for line in run.lines() if line.startswith("mediaReady ")]

        def source_said(text):
            with open(source_log) as f:
                return text in f.read().split("\n")

        def button(index):
            return (SOURCE_X + 100, SOURCE_Y + BUTTON * index + BUTTON // 2)

        def explain():
            print("     " + "\n     ".join(run.lines()[-30:]) + "\n" + run.tail(3000), flush=True)

        try:
            # Deadlines are sized for a loaded two-core machine.
            if not check(wait_for(lambda: state() is not None or not run.running(), 300) and run.running(), "the page runs"):
                explain()
                return 1
            geometry = None
            if check(wait_for(lambda: window_geometry(display, env) is not None, 60), "the program's window shows"):
                pointer("search", "--name", "^Korvanel$", "windowmove", 0, 0)
                wait_for(lambda: (window_geometry(display, env) or (1, 1))[:2] == (0, 0), 30)
                geometry = window_geometry(display, env)
            if geometry is None:
                return 1
            x, y, width, height = geometry
            picture = (x + SIDEBAR_WIDTH + (width - SIDEBAR_WIDTH) // 2, y + height // 2)
            outside = (SOURCE_X - 60, y + height // 2)
            check(x + width < outside[0], f"the drag source sits beside the window ({geometry})")

            with open(source_log, "w") as out:
                source = subprocess.Popen([DEBIAN_PYTHON, os.path.join(HERE, "drag_source.py"), str(SOURCE_X), str(SOURCE_Y),
                                           "photo=" + photo, "document=" + document],
                                          env=env, stdout=out, stderr=subprocess.STDOUT)
            if not check(wait_for(lambda: source_said("ready"), 60), "the drag source shows"):
                return 1

            shot = os.path.join(home, "window.ppm")

            def drop_text_pixels():
                window = Window(display, shot, geometry).capture()
                cx, cy = picture[0] - x, picture[1] - y
                return sum(1 for py in range(cy - 20, cy + 20) for px in range(cx - 250, cx + 250, 2)
                           if close_to(window.pixel(px, py), (255, 255, 255), 30))

            before = drop_text_pixels()

            # The photo: over the picture, out of the window and back, dropped.
            pointer("mousemove", *button(0))
            pointer("mousedown", 1)
            pointer.glide(button(0), picture)
            shown = pointer.hover_until(picture, lambda: (state() or {}).get("dropping") is True, 60)
            check(shown, "dragging files over the picture shows the drop layer")
            # The layer darkens the picture under it, so only its text is white.
            during = 0

            def drop_text_shown():
                nonlocal during
                during = drop_text_pixels()
                return during > 100

            check(shown and wait_for(drop_text_shown, 60), f"the window shows the drop text ({during} white pixels, {before} before the drag)")
            pointer.glide(picture, outside, steps=6)
            check(pointer.hover_until(outside, lambda: (state() or {}).get("dropping") is False, 60),
                  "moving out of the window takes the drop layer away")
            pointer.glide(outside, picture, steps=6)
            check(pointer.hover_until(picture, lambda: (state() or {}).get("dropping") is True, 60), "back over the picture it shows again")
            pointer("mouseup", 1)
            check(wait_for(lambda: source_said("ended photo"), 60) and source_said("sent photo"), "the program took the photo's data")

            if not check(wait_for(lambda: ready_media() or not run.running(), 120) and ready_media(), "the dropped photo went into the background slot"):
                explain()
                return 1
            media = ready_media()[-1]["bg"]
            print(f"     {media}", flush=True)
            check(media["path"] == photo and media["name"] == "red wall.jpg" and media["mime"] == "image/jpeg"
                  and media["size"] == os.path.getsize(photo), "it is remembered with its path, as a chosen file is")
            shows = wait_for(lambda: (state() or {}).get("bgRev") == media["rev"] and state()["red"] and not state()["dropping"], 120)
            check(shows, f"the photo is the background ({state()})")
            centre = None

            def photo_shown():
                # The window shows what the page drew once the web view has composed it.
                nonlocal centre
                centre = Window(display, shot, geometry).capture().pixel(picture[0] - x, picture[1] - y)
                return centre[0] > 150 and centre[1] < 90 and centre[2] < 90

            check(wait_for(photo_shown, 60), f"the window shows it ({centre} at the picture's centre)")

            # The PDF: asked for a picture, and the photo stays.
            pointer("mousemove", *button(1))
            pointer("mousedown", 1)
            pointer.glide(button(1), picture)
            check(pointer.hover_until(picture, lambda: (state() or {}).get("dropping") is True, 60), "a PDF over the picture shows the drop layer too")
            pointer("mouseup", 1)
            check(wait_for(lambda: (state() or {}).get("status") == PLEASE, 60), f"a dropped PDF asks for an image, GIF or video ({state()})")
            final = state()
            check(final["bgRev"] == media["rev"] and final["red"] and not final["dropping"] and len(ready_media()) == 1,
                  "the background stays the photo")
        finally:
            if source is not None:
                end_program(source, grace=5)
            run.end()
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
