#!/usr/bin/env python3
"""Runs the drawing layers' end-to-end program (the real web view helper with
the assembled page) on a private Xvfb display with a fresh profile folder."""
import argparse
import os
import subprocess
import sys
import tempfile

from xvfb_session import XvfbDisplay


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--keep-shots", help="folder to copy the screenshots into")
    args = parser.parse_args()
    os.makedirs(args.home, exist_ok=True)

    with tempfile.TemporaryDirectory(dir=args.home) as work, XvfbDisplay(1024, 768) as display:
        shots = os.path.join(work, "shots")
        command = [args.program, "--helper", args.helper, "--profile", os.path.join(work, "profile"),
                   "--page", args.page, "--script", args.script, "--shots", shots]
        code = subprocess.run(command, env=display.environment(args.home), timeout=600).returncode
        if args.keep_shots and os.path.isdir(shots):
            os.makedirs(args.keep_shots, exist_ok=True)
            for name in os.listdir(shots):
                with open(os.path.join(shots, name), "rb") as source, open(os.path.join(args.keep_shots, name), "wb") as target:
                    target.write(source.read())
        return code


if __name__ == "__main__":
    sys.exit(main())
