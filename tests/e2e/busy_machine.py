"""A busy two-core machine for part of a test run, as users' machines are
while they work: the program under test is pinned to two cores (its
children, the web view helper and the web engine's processes, inherit
that), and two busy loops pinned to the same cores run beside it while a
check needs the load."""
import ctypes
import os
import signal
import subprocess

PR_SET_PDEATHSIG = 1


def two_cores():
    """Two of the cores this run may use: the whole machine on a two-core one."""
    return set(sorted(os.sched_getaffinity(0))[-2:])


def pinned_to(cores):
    """A preexec_fn that pins the started program (and so everything it
    starts, threads and children alike) to `cores` before it runs."""
    return lambda: os.sched_setaffinity(0, cores)


def cpu_seconds(pid):
    """The processor time a process used so far (user and system), in s."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def pinned_and_bound(cores):
    """A preexec_fn that pins a busy loop to `cores` and has the kernel end
    it with the test run, however the run ends (a time-out kills the runner
    without its clean-up)."""
    def prepare():
        os.sched_setaffinity(0, cores)
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    return prepare


class BusyLoops:
    """`count` shell loops that never wait, pinned to `cores`, from start()
    to stop(); stopped on leaving the `with` block whatever happened."""

    def __init__(self, cores, count=2):
        self.cores = cores
        self.count = count
        self.loops = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def running(self):
        return bool(self.loops)

    def start(self):
        if self.loops:
            return
        for _ in range(self.count):
            self.loops.append(subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=pinned_and_bound(self.cores),
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def stop(self):
        """Ends the loops; returns the processor seconds they used, each."""
        used = []
        for loop in self.loops:
            used.append(cpu_seconds(loop.pid))
            if loop.poll() is None:
                loop.send_signal(signal.SIGKILL)
            loop.wait()
        self.loops = []
        return used
