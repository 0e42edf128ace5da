#!/usr/bin/env python3
"""The standalone program's player box in the real web view: with a private
JACK server and the test build's dialog answers, a click on the player box's
open button loads a generated audio file, a click on its play button plays
it, and the box's time text and slider move while it plays and stand still
when it is paused again. While it plays, the play button shows the pause
symbol drawn as two bars (not the box with a code point that stands for a
glyph no font has). The info bar's frame-rate meter shows a reading.

The page is looked at through screenshots of the window: the player box
sits at the top of the sidebar, its two buttons are the first button
outlines below the header."""
import array
import math
import os
import subprocess
import sys
import tempfile
import wave

from jack_session import JackServer, write_dialog_answers, write_standalone_settings
from run_standalone_smoke import window_geometry
from xvfb_session import (Checks, XvfbDisplay, close_to, end_program, read_ppm, standalone_program_arguments,
                          wait_for)

BUTTON_BORDER = (51, 51, 51)       # the theme's button outline, #333
LINE = (34, 34, 34)                # the theme's lines, #222
PLAYER_BOX = (17, 17, 17)          # the player box's background, #111
DIMMED_BORDER = (30, 30, 30)       # a disabled button's outline on the box
SIDEBAR_WIDTH = 294


def write_test_tone(path, seconds=60, rate=48000):
    """A mono WAV: a 55 Hz tone with a short thump every half second, long
    enough to be still playing when a slow machine has looked at it."""
    samples = array.array("h")
    for i in range(seconds * rate):
        t = i / rate
        thump = math.exp(-40 * (t % 0.5)) * math.sin(2 * math.pi * 60 * t)
        samples.append(int((0.3 * math.sin(2 * math.pi * 55 * t) + 0.6 * thump) * 32000))
    if sys.byteorder != "little":
        samples.byteswap()
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


class Window:
    """Screenshots of the program's window, read in window coordinates."""

    def __init__(self, display, shot, geometry):
        self.display = display
        self.shot = shot
        self.x, self.y, self.width, self.height = geometry
        self.pixel = None

    def capture(self):
        self.display.screenshot(self.shot)
        _, _, pixel = read_ppm(self.shot)
        self.pixel = lambda x, y: pixel(self.x + x, self.y + y)
        return self

    def header_bottom(self):
        """The row of the line under the page's header: the first row that is
        the theme's line colour across most of the window."""
        for y in range(20, self.height // 2):
            samples = [self.pixel(x, y) for x in range(40, self.width - 40, 8)]
            if sum(1 for c in samples if close_to(c, LINE, 6)) > 0.9 * len(samples):
                return y
        return None

    def runs(self, y, x0, x1, colour, tolerance=6):
        """Horizontal runs of pixels of `colour` in row y: [(start, end)]."""
        found = []
        start = None
        for x in range(x0, x1):
            on = close_to(self.pixel(x, y), colour, tolerance)
            if on and start is None:
                start = x
            if not on and start is not None:
                found.append((start, x))
                start = None
        if start is not None:
            found.append((start, x1))
        return found

    def player_buttons(self):
        """Centres of the open and play buttons: under the header, a button
        outline 100 to 200 pixels wide, a short gap of the box's background
        and a second outline 25 to 60 pixels wide (the play button, dimmed
        while it is disabled). The preset bar below has no such row."""
        top = self.header_bottom()
        if top is None:
            return None
        for y in range(top + 5, top + 200):
            for start, end in self.runs(y, 8, SIDEBAR_WIDTH - 20, BUTTON_BORDER):
                if not 100 <= end - start <= 200:
                    continue
                gap = self.runs(y, end, min(end + 16, SIDEBAR_WIDTH), PLAYER_BOX, 4)
                if not gap or gap[0][0] != end or not 4 <= gap[0][1] - end <= 12:
                    continue
                play_start = gap[0][1]
                play = [r for colour in (BUTTON_BORDER, DIMMED_BORDER)
                        for r in self.runs(y, play_start, min(play_start + 70, SIDEBAR_WIDTH), colour, 4) if r[0] == play_start]
                if play and 25 <= play[0][1] - play[0][0] <= 60:
                    return ((start + end) // 2, y + 16), ((play[0][0] + play[0][1]) // 2, y + 16)
        return None

    def region(self, x0, y0, x1, y1):
        return [self.pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)]

    def meter_width(self, top):
        """Width of the text at the right end of the info bar: scanned from
        the right edge leftwards until a long gap of background."""
        columns = []
        for x in range(self.width - 20, self.width // 2, -1):
            lit = any(sum(self.pixel(x, y)) > 3 * 100 for y in range(top + 15, top + 45))
            columns.append(lit)
        lit_at = [i for i, lit in enumerate(columns) if lit]
        if not lit_at:
            return 0
        first = lit_at[0]
        last = first
        for i in lit_at[1:]:
            if i - last > 20:
                break
            last = i
        return last - first


def pause_bars(window, centre):
    """Whether the button at `centre` shows two solid vertical bars: the lit
    columns of its face form exactly two runs of similar width with a gap
    between them, and each bar is lit over most of its height. The box a
    missing glyph gets is lit along its top and bottom edges across the
    whole width, with digits inside, so it never passes. Returns (verdict,
    what was seen)."""
    x0, x1 = centre[0] - 12, centre[0] + 12
    y0, y1 = centre[1] - 12, centre[1] + 12

    def lit(x, y):
        return min(window.pixel(x, y)) > 150

    rows = [y for y in range(y0, y1) if any(lit(x, y) for x in range(x0, x1))]
    if not rows:
        return False, "nothing lit"
    columns = [x for x in range(x0, x1) if sum(1 for y in rows if lit(x, y)) >= 0.8 * len(rows)]
    touched = [x for x in range(x0, x1) if any(lit(x, y) for y in rows)]
    bars = []
    for x in columns:
        if bars and x == bars[-1][1]:
            bars[-1][1] = x + 1
        else:
            bars.append([x, x + 1])
    seen = f"{len(rows)} lit rows, solid columns {bars}, lit columns {touched[:1]}..{touched[-1:]}"
    if len(bars) != 2 or len(rows) < 6:
        return False, seen
    widths = [end - start for start, end in bars]
    gap = bars[1][0] - bars[0][1]
    # Nothing lit outside the bars but their anti-aliased edges.
    stray = [x for x in touched if not bars[0][0] - 1 <= x <= bars[0][1] and not bars[1][0] - 1 <= x <= bars[1][1]]
    return max(widths) <= 2 * min(widths) and gap >= 1 and not stray, seen


def changed(a, b, pixels):
    """More than `pixels` pixels of two captures of one region differ."""
    return sum(1 for p, q in zip(a, b) if not close_to(p, q, 40)) > pixels


def main():
    args = standalone_program_arguments()
    check = Checks()

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay(1920, 1080) as display, JackServer() as jack:
        tone = os.path.join(home, "test tone.wav")
        write_test_tone(tone)
        answers = os.path.join(home, "dialog-answers.txt")
        write_dialog_answers(answers, {"Choose an audio file": tone})
        write_standalone_settings(home, jack)
        log = os.path.join(home, "webview.log")
        env = jack.environment(display.environment(home))
        env["KORVANEL_TEST_DIALOG_ANSWERS"] = answers
        env["KORVANEL_WEBVIEW_LOG"] = log
        app = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def click(point):
            subprocess.run(["xdotool", "mousemove", str(window.x + point[0]), str(window.y + point[1]), "click", "1"],
                           env=env, check=True, timeout=20)

        try:
            # Deadlines are sized for a loaded two-core machine.
            loaded = wait_for(lambda: os.path.exists(log) and "finished juce://juce.backend/" in open(log).read(), 120)
            if not check(loaded, "the page finished loading in the standalone program"):
                return 1
            if not check(wait_for(lambda: window_geometry(display, env) is not None, 60), "the program's window exists"):
                return 1
            window = Window(display, os.path.join(home, "screen.ppm"), window_geometry(display, env))

            buttons = None

            def player_shown():
                nonlocal buttons
                buttons = window.capture().player_buttons()
                return buttons is not None

            if not check(wait_for(player_shown, 120), "the player box shows its open and play buttons at the top of the sidebar"):
                return 1
            (open_at, play_at) = buttons
            top = window.header_bottom()
            print(f"     open button at {open_at}, play button at {play_at}, header ends at row {top}", flush=True)

            meter = 0

            def meter_reads():
                nonlocal meter
                meter = window.capture().meter_width(top)
                return meter > 110

            # "Preview: — fps" is about 70 pixels wide; a reading with the
            # video's rate ("Preview: 3 fps · Video: 60 fps") about twice that.
            wait_for(meter_reads, 60)
            check(meter > 110, f"the frame-rate meter shows a reading ({meter} pixels of text)")

            # The file name line under the buttons (the buttons themselves
            # change when the pointer is over them).
            name_line = (20, open_at[1] + 20, SIDEBAR_WIDTH - 20, open_at[1] + 44)
            empty = window.capture().region(*name_line)
            click(open_at)
            check(wait_for(lambda: changed(empty, window.capture().region(*name_line), 30), 60),
                  "opening through the dialog shows the file's name in the player box")

            # The slider and time rows, below the buttons and the file name.
            track = (20, open_at[1] + 48, SIDEBAR_WIDTH - 20, open_at[1] + 115)
            click(play_at)
            captures = [window.capture().region(*track)]

            def moved():
                # Several changes of the time text and the slider in a row.
                now = window.capture().region(*track)
                if changed(captures[-1], now, 30):
                    captures.append(now)
                return len(captures) >= 4

            check(wait_for(moved, 90), "while the file plays, the player box's time text and slider move")

            # The pointer leaves the button, whose look changes under it.
            subprocess.run(["xdotool", "mousemove", str(window.x + SIDEBAR_WIDTH + 200), str(window.y + 400)],
                           env=env, check=True, timeout=20)
            seen = ""

            def pause_shown():
                nonlocal seen
                verdict, seen = pause_bars(window.capture(), play_at)
                return verdict

            check(wait_for(pause_shown, 60), f"while it plays, the play button shows the pause symbol as two bars ({seen})")

            click(play_at)
            alike = [window.capture().region(*track)]

            def stands_still():
                # Paused: four screenshots in a row show the same rows.
                now = window.capture().region(*track)
                if changed(alike[-1], now, 30):
                    alike.clear()
                alike.append(now)
                return len(alike) >= 4

            check(wait_for(stands_still, 60), "paused again, the player box's time text and slider stand still")
        finally:
            end_program(app)

    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
