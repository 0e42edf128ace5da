#!/usr/bin/env python3
"""Smoke run of the real standalone program on a private Xvfb display: the
web view helper starts as its child, the page is asked for through the
resource scheme and finishes loading, the window shows the page's text and controls and a moving background, and
the program ends cleanly, taking the helper with it."""
import collections
import shutil
import os
import re
import signal
import subprocess
import sys
import tempfile

from xvfb_session import Checks, XvfbDisplay, close_to, process_table, read_ppm, standalone_program_arguments, wait_for


def children(pid):
    """The (pid, name) of each direct child of `pid`."""
    return [(child, name) for child, (name, parent) in process_table().items() if parent == pid]


def window_geometry(display, env):
    result = subprocess.run(["xdotool", "search", "--name", "^Korvanel$", "getwindowgeometry", "--shell"],
                            env=env, capture_output=True, text=True, timeout=10)
    values = dict(re.findall(r"^(\w+)=(\d+)$", result.stdout, re.MULTILINE))
    if not {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
        return None
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def main():
    args = standalone_program_arguments()
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display:
        log = os.path.join(home, "webview.log")
        env = display.environment(home)
        env["KORVANEL_WEBVIEW_LOG"] = log
        app = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def trace():
            return open(log).read() if os.path.exists(log) else ""

        try:
            # Deadlines are sized for a loaded two-core machine.
            loaded = wait_for(lambda: "finished juce://juce.backend/" in trace(), 120)
            check(re.search(r"^[0-9.]+ \d+ resource / 200 text/html; charset=utf-8 \d+$", trace(), re.MULTILINE) is not None,
                  "the page was asked for through the resource scheme and served")
            check(loaded, "the page under the resource root finished loading")
            check(any(name.startswith("korvanel-webvie") for _, name in children(app.pid)),
                  "the web view helper runs as the program's child")

            geometry = wait_for(lambda: window_geometry(display, env) is not None, 60) and window_geometry(display, env)
            if check(bool(geometry), "the program's window exists"):
                x, y, width, height = geometry
                shot = os.path.join(home, "screen.ppm")

                def editor_colours():
                    display.screenshot(shot)
                    _, _, pixel = read_ppm(shot)
                    # The page's header, sidebar and status line: text and
                    # controls give many colours where a blank or unpainted
                    # window gives one.
                    editor = [pixel(px, py) for px in range(x + 10, x + width - 10, 6)
                              for py in range(y + 40, y + height - 10, 6)]
                    return pixel, editor, collections.Counter(editor)

                wait_for(lambda: len(editor_colours()[2]) >= 16, 120)
                pixel, editor, colours = editor_colours()
                if os.environ.get("KORVANEL_KEEP_SCREENSHOT"):
                    shutil.copy(shot, os.environ["KORVANEL_KEEP_SCREENSHOT"])
                frame = pixel(x + width // 2, y + 2)
                print(f"     frame colour {frame}, {len(colours)} colours in the editor")
                check(len(colours) >= 16, "the editor shows the page, not a blank window")
                light = sum(count for colour, count in colours.items() if sum(colour) > 3 * 180)
                check(light > 0.002 * len(editor), "the page's light text and controls are drawn")

                # The preview in the middle of the main area: the background
                # picture is drawn (not black) and moves from one moment to
                # the next, as camera drift and base waves run all the time.
                def preview():
                    return [pixel(px, py) for px in range(x + width // 2 - 150, x + width // 2 + 350, 10)
                            for py in range(y + height // 2 - 100, y + height // 2 + 150, 10)]

                def picture_drawn():
                    nonlocal pixel
                    display.screenshot(shot)
                    _, _, pixel = read_ppm(shot)
                    return sum(1 for c in preview() if not close_to(c, (0, 0, 0), 24)) > 0.8 * len(preview())

                wait_for(picture_drawn, 120)
                first = preview()
                check(sum(1 for c in first if not close_to(c, (0, 0, 0), 24)) > 0.8 * len(first),
                      "the preview shows the background picture")
                # Software GL on a loaded machine may draw only a frame or two a
                # second, so the picture gets a few seconds to move.
                moved = 0

                def preview_moved():
                    nonlocal moved, pixel
                    display.screenshot(shot)
                    _, _, pixel = read_ppm(shot)
                    moved = sum(1 for a, b in zip(first, preview()) if not close_to(a, b, 16))
                    return moved > 0.1 * len(first)

                wait_for(preview_moved, 60)
                print(f"     {moved} of {len(first)} preview samples changed")
                check(moved > 0.1 * len(first), "the background moves")

            helpers = [pid for pid, name in children(app.pid) if name.startswith("korvanel-webvie")]
            app.send_signal(signal.SIGTERM)
            app.wait(timeout=20)
            check(wait_for(lambda: all(not os.path.exists(f"/proc/{pid}") for pid in helpers), 30),
                  "the helper ended with the program")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()

    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
