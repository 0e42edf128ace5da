#!/usr/bin/env python3
"""Runs the editor end-to-end program (the real editor, page and web view) on a
private Xvfb display with a fresh home folder, and fails when the page logs an
error to its console meanwhile."""
import argparse
import os
import subprocess
import sys
import tempfile

from xvfb_session import XvfbDisplay


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home, XvfbDisplay(1600, 1000) as display:
        command = [args.program, "--screenshots", home + "/shots"]
        env = display.environment(home)
        # With a trace file the web view writes the page's console to its
        # output ("CONSOLE ERROR …", "CONSOLE JS ERROR …"), which passes
        # through the program's.
        env["KORVANEL_WEBVIEW_LOG"] = os.path.join(home, "webview.log")
        run = subprocess.run(command, env=env, timeout=540, stdout=subprocess.PIPE, text=True, errors="replace")
        sys.stdout.write(run.stdout)
        errors = [line for line in run.stdout.splitlines() if "CONSOLE ERROR" in line or "CONSOLE JS ERROR" in line]
        print(("FAIL " if errors else "ok   ") + "the page logged no error" + "".join("\n     " + line for line in errors))
        return run.returncode or (1 if errors else 0)


if __name__ == "__main__":
    sys.exit(main())
