"""A private JACK server with the dummy backend for one test run, and the
standalone program's settings that make it play through that server.

These machines have no sound card: a run of the standalone program that needs
real audio callbacks (the file player, a recording) starts its own server.
Parallel runs never share one: each takes the first name of a small pool
that no running server holds."""
import fcntl
import os
import subprocess
import tempfile
import uuid

from xvfb_session import wait_for

CLIENT_TIMEOUT_MS = 10000

# JACK keeps its servers in a registry in /dev/shm that holds only eight. A
# server that ends without unregistering (killed, or stopped while a client
# hung) keeps its place there until a server of the same name starts again,
# so the names come from a fixed pool: a fresh name for every run would
# fill the registry after a few such ends and no server could start.
SERVER_NAMES = ["korvanel-test-%d" % n for n in range(6)]

# A run holds a lock on its server's name while the server runs: a jackd
# started under a name another run's server holds ends only after a while,
# and until then the other server answers for it.
LOCK_FOLDER = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()


class JackServer:
    """`jackd -d dummy` under the first name of SERVER_NAMES that no other
    run holds and that starts; `environment(env)` adds what a client needs
    to reach it. Stops the server on exit."""

    def __init__(self, rate=48000, period=256):
        self.name = None
        self.rate = rate
        self.period = period
        self.process = None
        self.log = None
        self.lock = None

    def environment(self, env):
        env = dict(env)
        env["JACK_DEFAULT_SERVER"] = self.name
        env["JACK_NO_AUDIO_RESERVATION"] = "1"
        env["JACK_NO_START_SERVER"] = "1"
        return env

    def ports(self, connections=False):
        """The server's ports (with `connections`, `jack_lsp -c` output)."""
        command = ["jack_lsp"] + (["-c"] if connections else [])
        result = subprocess.run(command, env=self.environment(os.environ), capture_output=True, text=True, timeout=20)
        return result.stdout if result.returncode == 0 else ""

    def __enter__(self):
        said = []
        for name in SERVER_NAMES:
            if not self._claim(name):
                said.append("%s: used by another run" % name)
                continue
            try:
                if self._start(name):
                    return self
            except BaseException:
                self._stop()
                raise
            # The server could not start under this name.
            said.append("%s: %s" % (name, self._ended()))
        raise RuntimeError("no JACK server with the dummy backend started (" + "; ".join(said) + ")")

    def _claim(self, name):
        """Whether this run now holds `name`: no other run holds its lock
        and no server answers under it."""
        self.name = name
        lock = open(os.path.join(LOCK_FOLDER, "korvanel-jack-%s.lock" % name), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            return False
        self.lock = lock
        if self.ports():
            self._release()
            return False
        return True

    def _release(self):
        if self.lock is not None:
            self.lock.close()
            self.lock = None

    def _start(self, name):
        """Whether the server started under `name` within 60 s; one that did
        not is stopped."""
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            # A client that misses its cycles on a loaded machine is dropped
            # after the client timeout (500 ms without real-time
            # scheduling): ten seconds keep a slow program connected.
            ["jackd", "--no-realtime", "-t", str(CLIENT_TIMEOUT_MS), "-n", name, "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
            env=self.environment(os.environ), stdout=self.log, stderr=subprocess.STDOUT)
        started = wait_for(lambda: "system:playback_1" in self.ports() or self.process.poll() is not None, 60)
        if started and self.process.poll() is None:
            return True
        return False

    def _ended(self):
        """Stops a server that did not start; what it said last."""
        status = self.process.poll()
        self._stop_server()
        self.log.seek(0)
        lines = self.log.read().decode(errors="replace").strip().splitlines()
        self.log.close()
        self.log = None
        self._release()
        return ("ended at once (status %s)" % status if status is not None else "not ready within 60 s") + \
            (", saying " + lines[-1].strip() if lines else "")

    def __exit__(self, *exc):
        self._stop()

    def _stop(self):
        self._stop_server()
        if self.log is not None:
            self.log.close()
            self.log = None
        self._release()

    def _stop_server(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def write_standalone_settings(home, jack):
    """Makes the standalone program in `home` open the JACK server's system
    ports at the server's rate (its settings file in the data folder)."""
    folder = os.path.join(home, ".config", "Korvanel")
    os.makedirs(folder, exist_ok=True)
    setup = ('<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system" '
             f'audioDeviceRate="{jack.rate}" audioDeviceBufferSize="{jack.period}"/>')
    with open(os.path.join(folder, "Korvanel.settings"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                f'  <VALUE name="audioSetup">\n    {setup}\n  </VALUE>\n'
                '  <VALUE name="shouldMuteInput" val="1"/>\n</PROPERTIES>\n')


def write_dialog_answers(path, answers):
    """Answers for the test build's file dialogs: dialog title -> full path,
    or a list of paths for the dialog's openings in turn (the last answers
    every later one)."""
    with open(path, "w") as f:
        for title, chosen in answers.items():
            for each in chosen if isinstance(chosen, list) else [chosen]:
                f.write(f"{title}={each}\n")


def without_audio_device(env, home):
    """`env` for a program that must find no audio device at all: no JACK
    server to reach or start, and ALSA without a configuration, so no card,
    as on a machine without a sound card."""
    env = dict(env)
    env["JACK_DEFAULT_SERVER"] = "korvanel-none-" + uuid.uuid4().hex[:12]
    env["JACK_NO_START_SERVER"] = "1"
    no_alsa = os.path.join(home, "no-alsa.conf")
    open(no_alsa, "w").close()
    env["ALSA_CONFIG_PATH"] = no_alsa
    return env
