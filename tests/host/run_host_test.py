#!/usr/bin/env python3
"""Runs the host program's checks (HostTest.cpp) on a private Xvfb display.
The plug-in opens the display as soon as the host creates it (its message
thread does, as in a DAW), so the run gets one of its own: without DISPLAY
it would open :0, another run's display, and a display that goes away while
it is open ends the program that holds it."""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xvfb_session import XvfbDisplay  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    os.makedirs(args.home, exist_ok=True)

    with XvfbDisplay() as display:
        status = subprocess.run([args.program, args.bundle, args.catalogue], env=display.environment(args.home)).returncode
        if status < 0:
            print(f"FAIL: the host program was ended by signal {-status}", file=sys.stderr)
        return status


if __name__ == "__main__":
    sys.exit(main())
