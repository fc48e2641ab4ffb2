"""quarvzt.SMBus as code written for smbus2 uses it: every method's bytes on
the wire, result and errno against quarvzt-sim, and libraries that others
wrote (python3-bme280, python3-luma.core and python3-luma.oled from Debian),
unchanged, on the simulated bus inside the process and on quarvzt-sim."""
import errno
import os
import time

import pytest

import quarvzt
from quarvzt import SMBus, i2c_msg

SENSOR, DISPLAY, EEPROM, EXPANDER, NOBODY = 0x76, 0x3C, 0x50, 0x27, 0x30


def logged(sim, line, count):
    """Waits until the simulator has logged line count times."""
    deadline = time.monotonic() + 2
    while sim.log.count(line) < count:
        assert time.monotonic() < deadline, f"{line} did not reach the simulator"
        time.sleep(0.005)


def commands_of(sim, run):
    """What reached the adapter while run(bus) ran on a bus of its own, and its close."""
    opens, closes = sim.log.count("<- /O<CR>"), sim.log.count("<- /C<CR>")
    with SMBus(sim.device) as bus:
        logged(sim, "<- /O<CR>", opens + 1)  # the simulator's log may trail the open
        before = len(sim.log)
        result = run(bus)
    logged(sim, "<- /C<CR>", closes + 1)
    return result, [line[3:-4] for line in sim.log[before:] if line.startswith("<- /")]


def test_every_method_on_the_wire(simulator):
    """One row a method: the adapter's commands (after the open), what it gives back."""
    sim = simulator()
    write_then_read = (i2c_msg.write(EEPROM, [0x10]), i2c_msg.read(EEPROM, 3))
    read_alone = i2c_msg.read(EEPROM, 2)
    rows = [
        ("write_quick", lambda b: b.write_quick(EXPANDER), ["/D4E", "/T"], None),
        ("write_byte", lambda b: b.write_byte(EXPANDER, 0x5A), ["/D4E", "/T~5A"], None),
        ("read_byte", lambda b: b.read_byte(EXPANDER), ["/D4E", "/R1"], 0x5A),
        ("read_byte_data", lambda b: b.read_byte_data(SENSOR, 0xD0), ["/DEC", "/*T~D0", "/R1"], 0x60),
        ("write_byte_data", lambda b: b.write_byte_data(SENSOR, 0xF2, 0x01), ["/DEC", "/T~F2~01"], None),
        ("read_word_data", lambda b: b.read_word_data(SENSOR, 0x88), ["/DEC", "/*T~88", "/R2"], 27504),
        ("write_word_data", lambda b: b.write_word_data(EEPROM, 0x10, 0x1234), ["/DA0", "/T~10~34~12"], None),
        # The EEPROM's pointer goes on from the word written.
        ("process_call", lambda b: b.process_call(EEPROM, 0x20, 0xBEEF), ["/DA0", "/*T~20~EF~BE", "/R2"], 0x2322),
        ("write_block_data", lambda b: b.write_block_data(EEPROM, 0x30, [1, 2, 3]), ["/DA0", "/T~30~03~01~02~03"], None),
        ("read_i2c_block_data", lambda b: b.read_i2c_block_data(EEPROM, 0x30, 4), ["/DA0", "/*T~30", "/R4"], [3, 1, 2, 3]),
        ("write_i2c_block_data", lambda b: b.write_i2c_block_data(EEPROM, 0x40, [9, 8]), ["/DA0", "/T~40~09~08"], None),
        ("i2c_rdwr, a write then a read", lambda b: (b.i2c_rdwr(*write_then_read), list(write_then_read[1]))[1],
         ["/DA0", "/*T~10", "/R3"], [0x34, 0x12, 0x12]),
        ("i2c_rdwr, a read", lambda b: (b.i2c_rdwr(read_alone), bytes(read_alone))[1], ["/DA0", "/R2"], b"\x13\x14"),
    ]
    for name, run, wire, result in rows:
        got, sent = commands_of(sim, run)
        assert (sent[:-1], got) == (wire, result), name
        assert sent[-1] == "/C", name


@pytest.mark.parametrize("answer, wanted", [
    ("/SNA", errno.ENXIO),
    ("/I81", errno.EBUSY),
    ("/I83", errno.EAGAIN),
    ("/I84", errno.EIO),
    ("/I85", errno.ETIMEDOUT),
    ("/I89", errno.EINVAL),
    ("", errno.ETIMEDOUT),          # no answer at all
    ("/MRC~01~02", errno.EPROTO),   # two bytes for the one asked for
], ids=["not acknowledged", "busy", "arbitration loss", "bus error", "bus time-out", "refused",
        "adapter silent", "wrong length"])
def test_each_outcome_has_linux_errno(simulator, answer, wanted):
    sim = simulator("--answer", "/OCC", "--answer", answer)
    with SMBus(sim.device, retries=0, timeout=0.3) as bus:
        with pytest.raises(OSError) as raised:
            bus.read_byte(EXPANDER)
    assert raised.value.errno == wanted
    assert raised.value.strerror.startswith(os.strerror(wanted))
    assert isinstance(raised.value.__cause__, quarvzt.Error)


@pytest.mark.parametrize("run", [
    lambda b: b.read_block_data(EEPROM, 0),
    lambda b: b.block_process_call(EEPROM, 0, [1]),
    lambda b: b.i2c_rdwr(i2c_msg.write(EEPROM, [0]), i2c_msg.read(EEPROM, 1), i2c_msg.read(EEPROM, 1)),
    lambda b: b.i2c_rdwr(i2c_msg.write(EEPROM, [0]), i2c_msg.write(EEPROM, [1])),
    lambda b: b.i2c_rdwr(i2c_msg.write(EEPROM, [0]), i2c_msg.read(EXPANDER, 1)),
    lambda b: b.i2c_rdwr(i2c_msg.write(DISPLAY, bytes(100))),
    lambda b: b.i2c_rdwr(i2c_msg.read(EEPROM, 101)),
    lambda b: b.i2c_rdwr(i2c_msg.read(EEPROM, 0)),
    lambda b: b.i2c_rdwr(i2c_msg(EEPROM, 0x4000, b"\x00")),  # no start
    lambda b: b.enable_pec(True),
], ids=["block read", "block process call", "two reads after a write", "two writes", "a read of another address",
        "a write of 100 bytes", "a read of 101 bytes", "a read of none", "other flags", "packet error checking"])
def test_what_the_adapter_cannot_do_is_refused_unsent(simulator, run):
    sim = simulator()
    with SMBus(sim.device) as bus:
        logged(sim, "<- /O<CR>", 1)
        before = len(sim.log)
        with pytest.raises(OSError) as raised:
            run(bus)
        time.sleep(0.05)
        assert [line for line in sim.log[before:] if line.startswith("<- ")] == []
    assert raised.value.errno == errno.EOPNOTSUPP


def test_bus_as_smbus2_has_it():
    bus = SMBus()
    assert (bus.fd, bus.funcs, repr(bus)) == (None, 0, "quarvzt.SMBus(None, closed)")
    with pytest.raises(OSError) as raised:
        bus.read_byte(EXPANDER)
    assert raised.value.errno == errno.EBADF
    bus.open("sim")
    assert bus.funcs & 0x00080000 and not bus.funcs & 0x01000000  # read byte data; no block read
    assert repr(bus) == "quarvzt.SMBus('sim', open)"
    with pytest.raises(OSError) as raised:
        bus.i2c_rdwr(i2c_msg(0x3FF, 0x0010, b""))
    assert raised.value.errno == errno.EAFNOSUPPORT
    with pytest.raises(ValueError):
        bus.write_i2c_block_data(EEPROM, 0, list(range(33)))   # as smbus2: 32 at most
    with pytest.raises(ValueError):
        bus.write_byte(EXPANDER, 256)                           # never cut to a byte
    bus.close()
    with pytest.raises(OSError) as raised:
        SMBus(99)
    assert raised.value.errno == errno.ENOENT
    assert repr(i2c_msg.write(EEPROM, "ab")) == "i2c_msg(80, 0, b'ab')"


def test_an_absent_address_is_enxio_or_what_the_pi_gives():
    for nack, wanted in ((None, errno.ENXIO), (errno.EREMOTEIO, errno.EREMOTEIO)):
        with SMBus("sim", **({} if nack is None else {"nack_errno": nack})) as bus:
            with pytest.raises(OSError) as raised:
                bus.read_byte(NOBODY)
        assert raised.value.errno == wanted


# The climate a test sets, as (degrees C, hPa, %rH).
CLIMATE = (21.37, 987.65, 55.5)


def bme280_reading(bus):
    import bme280
    calibration = bme280.load_calibration_params(bus, SENSOR)
    return bme280.sample(bus, SENSOR, calibration)


def check_reading(reading):
    # Within the driver's rounding: a raw reading is a whole number.
    assert reading.temperature == pytest.approx(CLIMATE[0], abs=0.001)
    assert reading.pressure == pytest.approx(CLIMATE[1], abs=0.002)
    assert reading.humidity == pytest.approx(CLIMATE[2], abs=0.01)


def test_bme280_driver_reads_the_set_climate_on_the_simulated_bus():
    with SMBus("sim", sim_climate=CLIMATE) as bus:
        check_reading(bme280_reading(bus))


def test_bme280_driver_reads_the_set_climate_over_a_pty(simulator):
    sim = simulator("--climate", ",".join(map(str, CLIMATE)))
    with SMBus(sim.device) as bus:
        check_reading(bme280_reading(bus))
    # The forced-mode write, as the driver sends it: humidity x1, then T x1, P x1, forced.
    assert "<- /T~F2~01<CR>" in sim.log and "<- /T~F4~25<CR>" in sim.log


def draw_and_read_back(bus, picture):
    """Text and a line drawn through luma onto the display, and the display RAM as a picture."""
    from luma.core.interface.serial import i2c
    from luma.oled.device import ssd1306
    from PIL import Image, ImageChops, ImageDraw

    device = ssd1306(i2c(bus=bus, address=DISPLAY))
    drawn = Image.new("1", device.size)
    pen = ImageDraw.Draw(drawn)
    pen.text((8, 20), "Quarv/ZT 21.4 C", fill="white")
    pen.line((0, 63, 127, 0), fill="white")
    device.display(drawn)
    shown = Image.open(picture).convert("1")
    assert shown.size == drawn.size
    assert ImageChops.difference(shown, drawn).getbbox() is None, "the display RAM is not what luma drew"
    assert sum(shown.getdata()) // 255 > 100  # there is something to see


def test_luma_draws_on_the_simulated_display(tmp_path):
    picture = str(tmp_path / "display.pbm")
    with SMBus("sim", sim_display=picture) as bus:
        draw_and_read_back(bus, picture)


def test_luma_draws_on_the_display_over_a_pty(simulator, tmp_path):
    picture = str(tmp_path / "display.pbm")
    sim = simulator("--display-picture", picture)
    with SMBus(sim.device) as bus:
        draw_and_read_back(bus, picture)


def test_luma_finds_no_device_where_none_is():
    from luma.core.error import DeviceNotFoundError
    from luma.core.interface.serial import i2c
    from luma.oled.device import ssd1306

    # As on the Raspberry Pi, whose adapter luma was written for.
    with SMBus("sim", nack_errno=errno.EREMOTEIO) as bus:
        with pytest.raises(DeviceNotFoundError, match="0x3D"):
            ssd1306(i2c(bus=bus, address=0x3D))
    # As Linux's own adapters give it, luma passes the OSError on.
    with SMBus("sim") as bus:
        with pytest.raises(OSError) as raised:
            ssd1306(i2c(bus=bus, address=0x3D))
    assert raised.value.errno == errno.ENXIO and not isinstance(raised.value, DeviceNotFoundError)
