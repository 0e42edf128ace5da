#!/usr/bin/env python3
"""Runs the web view benchmark on a private Xvfb display and prints its figures."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xvfb_session import XvfbDisplay, browser_program_arguments, run_browser_program  # noqa: E402


def main():
    args = browser_program_arguments()

    with tempfile.TemporaryDirectory() as work, XvfbDisplay() as display:
        return run_browser_program(args, display, work, [], 600)


if __name__ == "__main__":
    sys.exit(main())
