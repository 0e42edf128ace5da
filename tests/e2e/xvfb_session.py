"""A private Xvfb display for one test run, and PPM screenshots read back."""
import argparse
import os
import subprocess
import time

from busy_machine import pinned_to


class XvfbDisplay:
    """Starts Xvfb on a display number of its own choosing (-displayfd), so
    parallel runs never collide; stops it on exit."""

    def __init__(self, width=1024, height=768):
        self.size = f"{width}x{height}x24"
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not report a display number")
                number += chunk
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def environment(self, home):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env["HOME"] = home
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:" + path],
                       check=True, timeout=30)


def read_ppm(path):
    """Returns (width, height, pixel(x, y) -> (r, g, b)) for a binary PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    position += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position:]

    def pixel(x, y):
        offset = (y * width + x) * 3
        return tuple(pixels[offset:offset + 3])

    return width, height, pixel


def close_to(colour, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def browser_program_arguments():
    """The options of a runner of a web view program: the program, the helper
    it drives and the folder it may use as home."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    # The program takes its page script (written under the home) only by an
    # absolute path: a runner started by hand with relative ones would
    # otherwise watch a page that runs no script of its own.
    for key, value in vars(args).items():
        if isinstance(value, str) and os.path.exists(value):
            setattr(args, key, os.path.abspath(value))
    args.home = os.path.abspath(args.home)
    os.makedirs(args.home, exist_ok=True)
    return args


def standalone_program_arguments(*extra):
    """The options of a runner of the standalone program: the program, the
    folder it may use as home, and the runner's own required options `extra`."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--home", required=True)
    for option in extra:
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    # The program takes its page script (written under the home) only by an
    # absolute path: a runner started by hand with relative ones would
    # otherwise watch a page that runs no script of its own.
    for key, value in vars(args).items():
        if isinstance(value, str) and os.path.exists(value):
            setattr(args, key, os.path.abspath(value))
    args.home = os.path.abspath(args.home)
    os.makedirs(args.home, exist_ok=True)
    return args


class Checks:
    """Prints each check as "ok" or "FAIL" and remembers whether one failed."""

    def __init__(self):
        self.failed = False

    def __call__(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        self.failed |= not condition
        return condition


def end_program(app, grace=30):
    """Ends a program a test started: asked to terminate, killed after `grace` s."""
    if app.poll() is not None:
        return
    app.terminate()
    try:
        app.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()


def run_browser_program(args, display, work, extra_arguments, timeout):
    """Runs the program on `display` with a fresh profile folder in `work`."""
    command = [args.program, "--helper", args.helper, "--profile", os.path.join(work, "profile")] + extra_arguments
    return subprocess.run(command, env=display.environment(args.home), timeout=timeout).returncode


def process_table():
    """Every process as pid -> (name, parent pid)."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        table[int(entry)] = (stat[stat.index("(") + 1:stat.rindex(")")], int(stat[stat.rindex(")") + 2:].split()[1]))
    return table


def web_process_ids(root):
    """The WebKit web processes started below `root`."""
    table = process_table()
    found = []
    for pid, (name, parent) in table.items():
        while parent and parent != root:
            parent = table.get(parent, (None, 0))[1]
        if parent == root and name.startswith("WebKitWebProces"):
            found.append(pid)
    return found


def status_mb(pid, field):
    """A memory field of /proc/PID/status (VmRSS, VmHWM) in MB; 0 once the
    process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def web_process_memory(root):
    """Resident memory (MB) of the WebKit web processes started below `root`."""
    return sum(status_mb(pid, "VmRSS") for pid in web_process_ids(root))


def write_page_script(path, parts, prelude=""):
    """The script the test build serves with the page: `prelude`, then the
    files `parts` in order."""
    with open(path, "w") as out:
        out.write(prelude)
        for part in parts:
            with open(part) as f:
                out.write(f.read() + "\n")


class DrivenStandalone:
    """The standalone program started with `env` (on `cores` only, where
    given), its page driven by a test page script that reports through the
    console in lines starting with "korvanel-e2e: ". The web view writes the
    page's console to standard output while it traces, so the trace is
    switched on."""

    def __init__(self, program, env, home, cores=None):
        env = dict(env)
        env["KORVANEL_WEBVIEW_LOG"] = os.path.join(home, "webview.log")
        self.console = os.path.join(home, "console.txt")
        with open(self.console, "w") as out:
            self.app = subprocess.Popen([program], env=env, stdout=out, stderr=subprocess.STDOUT,
                                        preexec_fn=pinned_to(cores) if cores else None)

    def lines(self):
        """What the page script reported so far, without the prefix."""
        with open(self.console, errors="replace") as f:
            return [line.split("korvanel-e2e: ", 1)[1].strip() for line in f if "korvanel-e2e: " in line]

    def tail(self, characters):
        """The end of everything the program and the web view wrote."""
        with open(self.console, errors="replace") as f:
            return f.read()[-characters:]

    def own_output(self, characters):
        """The end of what the program, the web view and the page itself
        wrote, without the page script's reports (which would crowd out the
        page's own warnings and errors)."""
        with open(self.console, errors="replace") as f:
            return "".join(line for line in f if "korvanel-e2e: " not in line)[-characters:]

    def print_report(self):
        """What the page script reported, and the end of the program's and
        the page's own output: printed when a check failed."""
        print("     what the page reported:\n     " + "\n     ".join(self.lines()) + "\n     the program's and the page's own output:\n"
              + self.own_output(6000), flush=True)

    def running(self):
        return self.app.poll() is None

    def end(self):
        end_program(self.app)
