#!/usr/bin/env python3
"""Runs the host program's editor cycles (EditorCycles.cpp) on a private Xvfb
display with a scratch home: the helpers' trace goes to a file there and the
test build's page fetches the background slot once it has loaded. With
--load N, N busy processes run alongside (the benchmark's loaded machine)."""
import argparse
import multiprocessing
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from xvfb_session import XvfbDisplay  # noqa: E402


def busy():
    while True:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--cycles", type=int, default=24)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--timeout", type=int, default=800)
    args = parser.parse_args()

    load = [multiprocessing.Process(target=busy, daemon=True) for _ in range(args.load)]
    for process in load:
        process.start()

    try:
        with tempfile.TemporaryDirectory() as home, XvfbDisplay(1600, 1000) as display:
            env = display.environment(home)
            env["KORVANEL_WEBVIEW_LOG"] = os.path.join(home, "webview-trace.log")
            env["KORVANEL_TEST_PAGE_FETCH"] = "/userbg/1"
            command = [args.program, "--editor-cycles", args.bundle, str(args.cycles)]
            status = subprocess.run(command, env=env, timeout=args.timeout).returncode
            if status < 0:
                print(f"FAIL: the host program was ended by signal {-status}", file=sys.stderr)
            if status != 0 and os.path.exists(env["KORVANEL_WEBVIEW_LOG"]):
                # What the helpers did last tells where a failed run got stuck.
                with open(env["KORVANEL_WEBVIEW_LOG"], errors="replace") as trace:
                    lines = trace.readlines()
                print("last lines of the helpers' trace:\n" + "".join(lines[-60:]), file=sys.stderr)
            return status
    finally:
        for process in load:
            process.terminate()


if __name__ == "__main__":
    sys.exit(main())
