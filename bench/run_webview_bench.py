#!/usr/bin/env python3
"""Runs the bare WebKitGTK scheme benchmark and the web view benchmark, one
after the other on one private Xvfb display, and prints their figures."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xvfb_session import XvfbDisplay, browser_program_arguments, run_browser_program  # noqa: E402


def main():
    scheme_bench = None
    if "--scheme-bench" in sys.argv:
        at = sys.argv.index("--scheme-bench")
        scheme_bench = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    args = browser_program_arguments()

    with tempfile.TemporaryDirectory() as work, XvfbDisplay() as display:
        if scheme_bench is not None:
            status = subprocess.run([scheme_bench], env=display.environment(args.home), timeout=600).returncode
            if status != 0:
                return status
        return run_browser_program(args, display, work, [], 600)


if __name__ == "__main__":
    sys.exit(main())
