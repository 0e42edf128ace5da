#!/usr/bin/env python3
"""Runs the editor end-to-end program (the real editor, page and web view) on a
private Xvfb display with a fresh home folder; arguments it does not know are
handed on to the program."""
import argparse
import subprocess
import sys
import tempfile

from xvfb_session import XvfbDisplay


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--timeout", type=float, default=240, help="seconds the program may run")
    args, more = parser.parse_known_args()

    with tempfile.TemporaryDirectory() as home, XvfbDisplay(1600, 1000) as display:
        command = [args.program, "--screenshots", home + "/shots"] + more
        return subprocess.run(command, env=display.environment(home), timeout=args.timeout).returncode


if __name__ == "__main__":
    sys.exit(main())
