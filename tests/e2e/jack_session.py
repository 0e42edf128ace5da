"""A private JACK server with the dummy backend for one test run, and the
standalone program's settings that make it play through that server.

These machines have no sound card: a run of the standalone program that needs
real audio callbacks (the file player, a recording) starts its own server.
Each server gets a name of its own, so parallel runs never share one."""
import os
import subprocess
import tempfile
import uuid

from xvfb_session import wait_for

CLIENT_TIMEOUT_MS = 10000


class JackServer:
    """`jackd -d dummy` under a unique server name; `environment(env)` adds
    what a client needs to reach it. Stops the server on exit."""

    def __init__(self, rate=48000, period=256):
        self.name = "korvanel-" + uuid.uuid4().hex[:12]
        self.rate = rate
        self.period = period
        self.process = None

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
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            # A client that misses its cycles on a loaded machine is dropped
            # after the client timeout (500 ms without real-time
            # scheduling): ten seconds keep a slow program connected.
            ["jackd", "--no-realtime", "-t", str(CLIENT_TIMEOUT_MS), "-n", self.name, "-d", "dummy", "-r", str(self.rate), "-p", str(self.period)],
            env=self.environment(os.environ), stdout=self.log, stderr=subprocess.STDOUT)
        started = wait_for(lambda: "system:playback_1" in self.ports() or self.process.poll() is not None, 60)
        if not started or self.process.poll() is not None:
            ended = self.process.poll()
            self._stop()
            self.log.seek(0)
            said = self.log.read().decode(errors="replace").strip().splitlines()[-12:]
            self.log.close()
            # A server killed before it could unregister keeps its place in
            # JACK's registry of servers in /dev/shm, which holds only a few.
            raise RuntimeError(("the JACK server ended at once (status %s)" % ended if ended is not None
                                else "the JACK server with the dummy backend did not start within 60 s") + ": " + " / ".join(said))
        return self

    def __exit__(self, *exc):
        self._stop()
        self.log.close()

    def _stop(self):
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
