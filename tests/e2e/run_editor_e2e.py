#!/usr/bin/env python3
"""Runs the editor end-to-end program (the real editor, page and web view) on a
private Xvfb display with a fresh home folder."""
import argparse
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
        return subprocess.run(command, env=display.environment(home), timeout=800).returncode


if __name__ == "__main__":
    sys.exit(main())
