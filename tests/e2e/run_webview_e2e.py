#!/usr/bin/env python3
"""Runs the web view end-to-end program on a private Xvfb display and checks
its screenshot: the page's blue background and its red WebGL canvas must be
where the page puts them, so the window shows the drawn page and not a blank
or black one."""
import os
import sys
import tempfile

from xvfb_session import XvfbDisplay, browser_program_arguments, close_to, read_ppm, run_browser_program

PAGE_BLUE = (0x1E, 0x6F, 0xD9)
CANVAS_RED = (217, 46, 30)


def main():
    args = browser_program_arguments()

    with tempfile.TemporaryDirectory() as work, XvfbDisplay() as display:
        shot = os.path.join(work, "screen.ppm")
        failed = run_browser_program(args, display, work, ["--screenshot", shot], 120) != 0

        if os.path.exists(shot):
            width, height, pixel = read_ppm(shot)
            # The window sits at the top-left corner, 800 x 600; the canvas
            # covers 40..440 x 40..340 inside it.
            checks = [
                ("page background", (600, 450), PAGE_BLUE),
                ("page background near the bottom edge", (20, 590), PAGE_BLUE),
                ("WebGL canvas", (240, 190), CANVAS_RED),
                ("WebGL canvas corner", (45, 45), CANVAS_RED),
            ]
            for name, (x, y), expected in checks:
                colour = pixel(x, y)
                good = close_to(colour, expected)
                print(("ok   " if good else "FAIL ") + f"screenshot: {name} at {x},{y} is {colour}, expected {expected}")
                failed |= not good
        else:
            print("FAIL no screenshot")
            failed = True

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
