"""What the suites share: quarvzt-sim on a pseudo-terminal."""
import os
import subprocess
import threading
import time

import pytest

SIM = os.environ.get("QUARVZT_SIM", "quarvzt-sim")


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
