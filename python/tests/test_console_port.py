"""The system console's port is not opened by number: Link and SMBus refuse
it with PortError (errno EPERM) before anything is sent, and take it by its
device path; QUARVZT_PORT gives the port where none is named. Each run is a
python3 of its own in a mount namespace where quarvzt-sim's pseudo-terminal
is /dev/ttyS0 and the kernel's console, the machine's own left untouched."""
import errno
import json
import os
import subprocess
import sys
import time

import pytest

# Binds the console's files in the namespace, with a lock folder of its own
# (another suite may stand in a console at the same name), then runs the rest.
NAMESPACE_SCRIPT = """set -e
mount --bind "$1" /sys/class/tty/console/active
if [ -e /sys/class/tty/ttyS0/type ]; then mount --bind "$2" /sys/class/tty/ttyS0/type; fi
mount --bind "$3" /dev/ttyS0
if [ -d /run/lock ]; then mount -t tmpfs -o mode=1777 tmpfs /run/lock; fi
shift 3
exec "$@"
"""

# What the program inside says of its attempt: one JSON line.
ATTEMPT = """
import json, sys
import quarvzt
try:
    result = eval(sys.argv[1], {"quarvzt": quarvzt, "Link": quarvzt.Link, "SMBus": quarvzt.SMBus})
    print(json.dumps({"ok": True, "result": result}))
except Exception as e:
    print(json.dumps({"ok": False, "type": type(e).__name__, "errno": getattr(e, "errno", None), "message": str(e)}))
"""


def unshare_options():
    if os.geteuid() == 0:
        return ["--mount", "--propagation", "private"]
    return ["--user", "--map-root-user", "--mount"]


@pytest.fixture(scope="module")
def console_files(tmp_path_factory):
    """The console's files as the namespace gives them; skips where it cannot be made."""
    folder = tmp_path_factory.mktemp("console")
    active, uart = folder / "active", folder / "type"
    active.write_text("tty0 ttyS0\n")
    uart.write_text("4\n")
    for path in ("/dev/ttyS0", "/sys/class/tty/console/active"):
        if not os.path.exists(path):
            pytest.skip(f"{path} is not there to be stood in for")
    probe = subprocess.run(["unshare", *unshare_options(), "sh", "-c",
                            'mount --bind "$1" /sys/class/tty/console/active && cat /sys/class/tty/console/active',
                            "sh", str(active)], capture_output=True, text=True, timeout=10)
    if probe.returncode != 0 or probe.stdout != "tty0 ttyS0\n":
        pytest.skip(f"no mount namespace can be made here: {probe.stderr.strip()}")
    return active, uart


def attempt(console_files, device, expression, environment=None):
    """expression evaluated in a python3 in the namespace, device at /dev/ttyS0."""
    active, uart = console_files
    env = {k: v for k, v in os.environ.items() if k != "QUARVZT_PORT"}
    env.update(environment or {})
    run = subprocess.run(["unshare", *unshare_options(), "sh", "-c", NAMESPACE_SCRIPT, "sh", str(active), str(uart),
                          device, sys.executable, "-c", ATTEMPT, expression],
                         capture_output=True, text=True, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.strip().splitlines()[-1])


def commands(sim):
    """What reached the adapter so far, once the link it was opened for is closed."""
    deadline = time.monotonic() + 5
    while not sim.log or sim.log.count("<- /C<CR>") < sim.log.count("<- /O<CR>"):
        assert time.monotonic() < deadline, "the simulator did not see the link closed"
        time.sleep(0.005)
    return [line for line in sim.log if line.startswith("<- ")]


TAKE = "Link('/dev/ttyS0').read(0x27).hex()"


@pytest.fixture(scope="module")
def taken_alone(console_files):
    """What one read on /dev/ttyS0 sends, on a simulator of its own."""
    from conftest import Simulator
    sim = Simulator()
    try:
        assert attempt(console_files, sim.device, TAKE)["ok"]
        return commands(sim)
    finally:
        sim.stop()


REFUSED = "Comm Port 1 is /dev/ttyS0, the system console: it is not opened"


@pytest.mark.parametrize("expression, environment", [
    pytest.param("Link()", {}, id="Link() refused"),
    pytest.param("Link(1)", {}, id="Link(1) refused"),
    pytest.param("Link()", {"QUARVZT_PORT": "1"}, id="QUARVZT_PORT=1 refused"),
    pytest.param("Link(port=None)", {}, id="Link(None) refused"),
])
def test_link_refuses_the_console_by_number(console_files, taken_alone, simulator, expression, environment):
    sim = simulator()
    got = attempt(console_files, sim.device, expression, environment)
    assert (got["ok"], got["type"], got["errno"]) == (False, "PortError", errno.EPERM), got
    assert REFUSED in got["message"]
    assert "quarvzt-i2c ports lists the ports" in got["message"]
    assert "QUARVZT_PORT" in got["message"] and '"/dev/ttyS0"' in got["message"]
    if environment:
        assert got["message"].startswith("QUARVZT_PORT=1: ")
    # Nothing came before the read that takes the port by its device.
    assert attempt(console_files, sim.device, TAKE)["ok"]
    assert commands(sim) == taken_alone


@pytest.mark.parametrize("expression, environment", [
    pytest.param(TAKE, {}, id="Link('/dev/ttyS0') taken"),
    pytest.param("Link().read(0x27).hex()", {"QUARVZT_PORT": "/dev/ttyS0"}, id="QUARVZT_PORT=/dev/ttyS0 taken"),
    pytest.param(TAKE, {"QUARVZT_PORT": "1"}, id="a port named before QUARVZT_PORT"),
    pytest.param("SMBus('/dev/ttyS0').read_byte(0x27)", {}, id="SMBus('/dev/ttyS0') taken"),
])
def test_the_console_taken_by_its_device(console_files, taken_alone, simulator, expression, environment):
    sim = simulator()
    got = attempt(console_files, sim.device, expression, environment)
    assert got["ok"], got
    assert commands(sim) == taken_alone


@pytest.mark.parametrize("expression", [
    pytest.param("SMBus(1)", id="SMBus(1) refused"),
    pytest.param("SMBus().open()", id="SMBus().open() refused"),
])
def test_smbus_refuses_the_console_by_number(console_files, taken_alone, simulator, expression):
    sim = simulator()
    got = attempt(console_files, sim.device, expression)
    assert (got["ok"], got["type"], got["errno"]) == (False, "PermissionError", errno.EPERM), got
    assert REFUSED in got["message"]
    assert attempt(console_files, sim.device, TAKE)["ok"]
    assert commands(sim) == taken_alone


@pytest.mark.parametrize("value, kind, said", [
    pytest.param("junk", "PortError", "QUARVZT_PORT=junk: Could not open junk: the device does not exist", id="junk"),
    pytest.param("0", "ValueError", "QUARVZT_PORT: 0 is not a port number (1 to 99)", id="0"),
])
def test_quarvzt_port_invalid_names_the_variable(console_files, taken_alone, simulator, value, kind, said):
    sim = simulator()
    got = attempt(console_files, sim.device, "Link()", {"QUARVZT_PORT": value})
    assert (got["ok"], got["type"]) == (False, kind), got
    assert said in got["message"]
    assert attempt(console_files, sim.device, TAKE)["ok"]
    assert commands(sim) == taken_alone
