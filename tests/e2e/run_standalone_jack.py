#!/usr/bin/env python3
"""The standalone program plays through JACK: with a private JACK server
(dummy backend) running and JACK chosen in its settings, the program opens
the server as a client named after itself and connects its outputs to the
system playback ports."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from jack_session import JackServer, write_standalone_settings
from xvfb_session import XvfbDisplay, wait_for


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    os.makedirs(args.home, exist_ok=True)

    with tempfile.TemporaryDirectory(dir=args.home) as home, XvfbDisplay() as display, JackServer() as jack:
        write_standalone_settings(home, jack)
        env = jack.environment(display.environment(home))
        app = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def connected():
                listing = jack.ports(connections=True)
                # `jack_lsp -c`: a port, then its connections indented below it.
                return re.search(r"^Korvanel:out_1\n(?:\s+\S+\n)*\s+system:playback_1$", listing, re.MULTILINE)

            if not wait_for(lambda: connected() or app.poll() is not None, 120) or app.poll() is not None:
                print("FAIL waited 120 s for the program's JACK output to reach system:playback_1; ports:\n"
                      + jack.ports(connections=True), flush=True)
                return 1
            print("ok   the program plays through the JACK server", flush=True)
        finally:
            app.terminate()
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
