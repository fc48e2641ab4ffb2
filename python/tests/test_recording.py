"""Recordings from the module, as tshark reads them."""
import errno
import subprocess

import pytest

import quarvzt
from programs import program


def tshark_rows(path):
    """One line a packet: "write 0x50 10aa", "read 0x50 1011", "event 0x00000010"."""
    out = subprocess.run([program("tshark"), "-r", str(path), "-T", "fields", "-E", "separator=|", "-e", "i2c.event",
                          "-e", "i2c.addr", "-e", "i2c.flags", "-e", "data.data", "-e", "frame.comment"],
                         capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        event, addr, flags, data, comment = (line.split("|") + [""] * 5)[:5]
        row = f"event {event}" if event else \
            f"{'read' if int(flags, 16) & 1 else 'write'} {addr} {data[2:]}".strip()
        rows.append(row + (f" # {comment}" if comment else ""))
    return rows


def test_record_from_the_open_on(tmp_path):
    path = tmp_path / "run.pcapng"
    with quarvzt.Link("sim", record=str(path)) as link:
        assert link.recording == str(path)
        link.write(0x50, b"\x10\xaa")
        assert link.write_read(0x50, b"\x10", 1) == b"\xaa"
        with pytest.raises(quarvzt.NotAcknowledged):
            link.read(0x51)
        assert link.stop_recording() == 4  # records: the open, three operations
        assert link.recording is None
        link.read(0x50)  # not kept
    assert tshark_rows(path) == [
        "event 0x00000010 # the link is open on Comm Port 1, own address 0x37",
        "write 0x50 10aa",
        "write 0x50 10",
        "read 0x50 aa",
        "read 0x51 # not acknowledged (/SNA)",
    ]


def test_start_and_stop_while_open(tmp_path):
    first, second = tmp_path / "a.pcapng", tmp_path / "b.vcd"
    with quarvzt.Link("sim") as link:
        assert link.recording is None
        assert link.stop_recording() == 0
        link.start_recording(str(first))
        link.write(0x27, b"\x01")
        link.start_recording(str(second))  # in place of the first
        link.write(0x27, b"\x02")
        assert link.stop_recording() == 1
    assert tshark_rows(first) == ["write 0x27 01"]
    assert second.read_text().startswith("$version")


@pytest.mark.parametrize("name, error, code", [
    ("run.txt", ValueError, None),
    ("missing/run.pcapng", OSError, errno.ENOENT),
])
def test_a_file_that_cannot_be_a_recording(tmp_path, name, error, code):
    with pytest.raises(error) as raised:
        quarvzt.Link("sim", record=str(tmp_path / name))
    if code is not None:
        assert raised.value.errno == code
        assert raised.value.filename == str(tmp_path / name)
