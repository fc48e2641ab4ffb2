"""What the suites share: quarvzt-sim on a pseudo-terminal, and an ordinary user."""
import grp
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pytest

SIM = os.environ.get("QUARVZT_SIM", "quarvzt-sim")

# The user a suite run as root runs programs as: nobody, in the group dialout
# (run as root, nothing that the kernel refuses only to others would show).
USER = 65534


def _dialout():
    try:
        return grp.getgrnam("dialout").gr_gid
    except KeyError:
        return 20


class OrdinaryUser:
    """An engineer at the bench: in dialout, not root. pythonpath: where that
    user finds the module."""

    def __init__(self, pythonpath=None):
        self.pythonpath = pythonpath

    def python(self, script, *args, timeout=60):
        """Runs the Python script with args as that user; gives the finished process."""
        env = dict(os.environ)
        if self.pythonpath:
            env["PYTHONPATH"] = self.pythonpath
        return subprocess.run(self.command([sys.executable, "-c", script, *args]), capture_output=True, text=True,
                              timeout=timeout, cwd="/", env=env)

    @staticmethod
    def command(argv):
        """argv as that user runs it: through setpriv when the suite runs as root."""
        if os.geteuid() != 0:
            return list(argv)
        gid = _dialout()
        return ["/usr/bin/setpriv", f"--reuid={USER}", f"--regid={gid}", f"--groups={gid}", "--", *argv]

    @staticmethod
    def prepare(device):
        """Sets device up as the system sets up a serial port, root:dialout 0660; run
        by a user outside dialout, it stays as that user's own."""
        gid = _dialout()
        if os.geteuid() == 0:
            os.chown(device, 0, gid)
        elif gid in os.getgroups() or os.getegid() == gid:
            os.chown(device, -1, gid)
        else:
            return
        os.chmod(device, 0o660)


class Simulator:
    """quarvzt-sim with its options; device is its pseudo-terminal."""

    def __init__(self, *options):
        self.process = subprocess.Popen([SIM, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        self.device = first.split(" on ", 1)[1].split()[0]
        self.log = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.log.append(line.strip())

    def say(self, line):
        """The adapter sends line, unasked; returns once it is on its way."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + 5
        while f"-> {line}<CR>" not in self.log:
            assert time.monotonic() < deadline, f"the simulator did not send {line}"
            time.sleep(0.005)

    def stop(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture
def simulator():
    made = []

    def make(*options):
        made.append(Simulator(*options))
        return made[-1]

    yield make
    for s in made:
        s.stop()


@pytest.fixture
def ordinary_user():
    if os.geteuid() != 0:
        yield OrdinaryUser()
        return
    # A copy of the module the user may read: the build folder may be one only root can enter.
    import quarvzt
    where = tempfile.mkdtemp(prefix="quarvzt-user-")
    try:
        shutil.copytree(os.path.dirname(quarvzt.__file__), os.path.join(where, "quarvzt"))
        for folder, _, files in os.walk(where):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        yield OrdinaryUser(where)
    finally:
        shutil.rmtree(where, ignore_errors=True)
