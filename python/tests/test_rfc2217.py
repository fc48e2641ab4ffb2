"""The module across the network: quarvzt-sim behind Debian's ser2net on
loopback, reached as rfc2217://127.0.0.1:PORT."""
import errno
import socket
import subprocess
import time

import pytest

import quarvzt
from programs import program


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """From the kernel's table: connecting to find out would take ser2net's one client."""
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(f[1] == wanted and f[3] == "0A" for f in (line.split() for line in table) if len(f) > 3)


class Ser2net:
    def __init__(self, device, folder, port=None):
        self.port = port or free_port()
        conf = folder / f"ser2net-{self.port}.yaml"
        conf.write_text("connection: &bench\n"
                        f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                        f"  connector: serialdev,{device},19200n81,local,xonxoff\n")
        self.process = subprocess.Popen([program("ser2net"), "-n", "-d", "-c", str(conf)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 5
        while not listening(self.port):
            assert self.process.poll() is None, "ser2net ended at once"
            assert time.monotonic() < deadline, "ser2net did not listen within 5 s"
            time.sleep(0.02)
        self.url = f"rfc2217://127.0.0.1:{self.port}"

    def stop(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def bench(simulator, tmp_path):
    sim = simulator()
    server = Ser2net(sim.device, tmp_path)
    yield server
    server.stop()


def test_ser2net_is_found_off_a_users_path(simulator, tmp_path, monkeypatch):
    """Debian puts ser2net in /usr/sbin, which a user's PATH leaves out."""
    monkeypatch.setenv("PATH", "/usr/local/bin:/usr/bin:/bin")
    server = Ser2net(simulator().device, tmp_path)
    try:
        with quarvzt.Link(server.url) as link:
            assert link.read(0x27) == b"\xff"
    finally:
        server.stop()


def test_a_missing_program_is_named_as_missing():
    with pytest.raises(pytest.fail.Exception, match="^no-such-quarvzt-program is missing: "):
        program("no-such-quarvzt-program")


def test_operations_and_their_outcomes(bench):
    with quarvzt.Link(bench.url) as link:
        assert link.read(0x27) == b"\xff"
        link.write(0x50, b"\x10\xff\x00\xff")  # Telnet's 255 out...
        assert link.write_read(0x50, b"\x10", 3) == b"\xff\x00\xff"  # ...and in
        with pytest.raises(quarvzt.NotAcknowledged) as raised:
            link.read(0x30)
        assert raised.value.code == "/SNA"
        assert raised.value.errno == errno.ENXIO


def test_a_refused_connection_fails_the_open_with_its_errno():
    url = f"rfc2217://127.0.0.1:{free_port()}"
    started = time.monotonic()
    with pytest.raises(quarvzt.PortError, match="the host refused the connection") as raised:
        quarvzt.Link(url)
    assert raised.value.errno == errno.ECONNREFUSED
    assert url in str(raised.value)
    assert time.monotonic() - started < 1


def test_a_second_client_is_refused_by_ser2net(bench):
    with quarvzt.Link(bench.url) as first:
        with pytest.raises(quarvzt.PortInUse, match="in use by another client") as raised:
            quarvzt.Link(bench.url)
        assert raised.value.errno == errno.EBUSY
        assert first.read(0x27) == b"\xff"


@pytest.mark.parametrize("url", [
    "rfc2217://127.0.0.1",
    "rfc2217://127.0.0.1:7201/dev/ttyUSB0",
    "rfc2217://127.0.0.1:7201?ign_set_control",
    "rfc2217://:7201",
])
def test_a_url_that_is_not_a_port_is_refused_before_anything_is_sent(url):
    with pytest.raises(ValueError, match="is not a port across the network"):
        quarvzt.Link(url)


def test_the_connection_dropped_is_a_lost_port(bench, tmp_path):
    link = quarvzt.Link(bench.url)
    assert link.read(0x27) == b"\xff"
    bench.stop()
    with pytest.raises(quarvzt.PortLost, match=bench.url):
        link.read(0x27)
    link.close()
    # Back on the same address: a new link opens.
    again = Ser2net(_device_of(tmp_path, bench.port), tmp_path, bench.port)
    try:
        with quarvzt.Link(again.url) as link:
            assert link.read(0x27) == b"\xff"
    finally:
        again.stop()


def _device_of(folder, port):
    conf = (folder / f"ser2net-{port}.yaml").read_text()
    return conf.split("serialdev,", 1)[1].split(",", 1)[0]
