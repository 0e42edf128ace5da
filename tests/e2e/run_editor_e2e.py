#!/usr/bin/env python3
"""Runs the editor end-to-end program (the real editor, page and web view) on a
private Xvfb display with a fresh home folder, and fails when the page logs an
error to its console meanwhile; arguments it does not know are handed on to
the program."""
import argparse
import os
import pty
import subprocess
import sys
import tempfile
import threading

from xvfb_session import XvfbDisplay


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--timeout", type=float, default=800, help="seconds the program may run")
    args, more = parser.parse_known_args()

    with tempfile.TemporaryDirectory() as home, XvfbDisplay(1600, 1000) as display:
        command = [args.program, "--screenshots", home + "/shots"] + more
        env = display.environment(home)
        # With a trace file the web view writes the page's console to its
        # output ("CONSOLE ERROR …", "CONSOLE JS ERROR …"). Its processes end
        # without flushing a pipe, so the output goes to a terminal, which
        # they write line by line.
        env["KORVANEL_WEBVIEW_LOG"] = os.path.join(home, "webview.log")
        output = run_on_terminal(command, env, args.timeout)
        errors = [line for line in output if "CONSOLE ERROR" in line or "CONSOLE JS ERROR" in line]
        print(("FAIL " if errors else "ok   ") + "the page logged no error" + "".join("\n     " + line for line in errors[:10])
              + (f"\n     … {len(errors)} in all" if len(errors) > 10 else ""))
        return run_on_terminal.returncode or (1 if errors else 0)


def run_on_terminal(command, env, timeout):
    """Runs `command` with its output on a new pseudo-terminal, echoing it;
    returns its lines (the exit status lands in run_on_terminal.returncode)."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    chunks = []

    def pump():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
            sys.stdout.buffer.write(data)
            sys.stdout.flush()

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    try:
        run_on_terminal.returncode = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        run_on_terminal.returncode = process.wait()
        print("FAIL the run did not end within", timeout, "s")
    # The terminal reports its end once the last process holding it is gone.
    reader.join(timeout=20)
    os.close(master)
    return b"".join(chunks).decode("utf-8", "replace").replace("\r\n", "\n").splitlines()

if __name__ == "__main__":
    sys.exit(main())
