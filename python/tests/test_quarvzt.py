"""The quarvzt module against the simulated bus inside it ("sim") and, where
the adapter must say something the simulated bus does not, against
quarvzt-sim on a pseudo-terminal."""
import itertools
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import quarvzt


def until_logged(sim, found, what):
    """Waits until found(sim.log) holds: the simulator is another process."""
    deadline = time.monotonic() + 5
    while not found(sim.log):
        assert time.monotonic() < deadline, f"{what} did not reach the simulator within 5 s: {sim.log[-5:]}"
        time.sleep(0.005)


def test_master_operations_on_the_simulated_bus():
    with quarvzt.Link("sim") as link:
        assert link.read(0x27) == b"\xff"
        link.write(0x27, b"\x5a")
        assert link.read(0x27, 2) == b"\x5a\x5a"
        assert link.write_read(0x50, b"\x10", 4) == b"\x10\x11\x12\x13"
        assert link.read(0x50, 0) == b"\x14\x15\x16\x17\x18\x19\x1a\x1b"  # the device's own length


def test_eight_bit_addresses_reach_the_same_devices():
    with quarvzt.Link("sim", 0x6E, eight_bit=True) as link:
        link.write(0x4E, b"\xa5")
        assert link.read(0x4E) == b"\xa5"
        assert link.detect() == [0x4E, 0x78, 0xA0, 0xEC]


def test_eight_bit_without_an_own_address_has_the_consoles():
    with quarvzt.Link("sim", eight_bit=True) as link:
        assert link.detect() == [0x4E, 0x78, 0xA0, 0xEC]
        assert link.read(0x4E) == b"\xff"


@pytest.mark.parametrize("make, message", [
    (lambda: quarvzt.Link("sim", 0x6F, eight_bit=True), "own_address: an address in the adapter's 8-bit form is even"),
    (lambda: quarvzt.Link("sim", 0x100, eight_bit=True), "own_address: an address in the adapter's 8-bit form"),
    (lambda: quarvzt.Link("sim", 0x80), "own_address: a 7-bit address is 0x00 to 0x7F"),
    (lambda: quarvzt.Link("sim", 0), "own_address may not be 0"),
    (lambda: quarvzt.Link(0), "port: 0 is not a port number"),
    (lambda: quarvzt.Link(""), "port: no port given"),
])
def test_bad_link_arguments_are_refused(make, message):
    with pytest.raises(ValueError, match=message):
        make()


def test_a_bool_is_no_port():
    # False, not True: were a bool taken as a number, True would open Comm
    # Port 1, which may be the machine's own console; False is no port at all.
    for make in (lambda: quarvzt.Link(False), lambda: quarvzt.SMBus(False)):
        with pytest.raises(TypeError, match="port: a port number, a device path"):
            make()


@pytest.mark.parametrize("call", [
    lambda l: l.read(0x4F),
    lambda l: l.write(0xFF, b"\x00"),
    lambda l: l.write_read(0x101, b"\x00", 1),
    lambda l: l.eeprom_read(-2),
])
def test_eight_bit_addresses_must_be_even_and_in_range(call):
    with quarvzt.Link("sim", eight_bit=True) as link:
        with pytest.raises(ValueError, match="8-bit form is even, 0x00 to 0xFE"):
            call(link)
        assert link.read(0x4E) == b"\xff"


@pytest.mark.parametrize("size, largest", [(256, 98), (512, 97)])
def test_the_largest_page_fits_one_write_with_its_offset(size, largest):
    with quarvzt.Link("sim") as link:
        with pytest.raises(ValueError, match=f"page: 1 to {largest} bytes"):
            link.eeprom_write(0x50, bytes(size), page=largest + 1, write_wait=0)
        if size == 256:
            image = bytes(range(256))[::-1]
            link.eeprom_write(0x50, image, page=largest, write_wait=0)
            assert link.eeprom_read(0x50) == image


def test_detect_finds_exactly_the_simulated_devices():
    with quarvzt.Link("sim") as link:
        assert link.detect() == [0x27, 0x3C, 0x50, 0x76]


def test_eeprom_file_round_trip_and_verify(tmp_path):
    image = bytes((i * 37 + 11) & 0xFF for i in range(256))
    path = tmp_path / "image.bin"
    path.write_bytes(image)
    with quarvzt.Link("sim") as link:
        link.eeprom_write(0x50, path.read_bytes(), page=16, write_wait=0.001)
        (tmp_path / "back.bin").write_bytes(link.eeprom_read(0x50))
        assert (tmp_path / "back.bin").read_bytes() == image
        assert link.eeprom_verify(0x50, image) is None
        changed = bytearray(image)
        changed[0x9C] ^= 0x40
        assert link.eeprom_verify(0x50, bytes(changed)) == 0x9C


def test_not_acknowledged():
    with quarvzt.Link("sim") as link:
        with pytest.raises(quarvzt.NotAcknowledged) as raised:
            link.read(0x30)
        assert raised.value.code == "/SNA"
        assert isinstance(raised.value, quarvzt.Error)


@pytest.mark.parametrize("retries, error", [(2, quarvzt.Busy), (1, quarvzt.ArbitrationLoss)])
def test_busy_and_arbitration_loss_after_the_retries(retries, error):
    # Every operation meets busy, then arbitration loss, in turn.
    with quarvzt.Link("sim", sim_contention=1, retries=retries) as link:
        started = time.monotonic()
        with pytest.raises(error) as raised:
            link.read(0x27)
        assert raised.value.retries == retries
        assert time.monotonic() - started >= 0.5 * retries
    with quarvzt.Link("sim", sim_contention=2) as link:
        assert link.read(0x27) == b"\xff"  # one retry, then success: nothing raised


@pytest.mark.parametrize("answer, error, code", [
    ("/I84", quarvzt.BusError, "/I84"),
    ("/I85", quarvzt.BusTimeOut, "/I85"),
    ("/I89", quarvzt.Refused, "/I89"),
    ("", quarvzt.AdapterTimeout, ""),
])
def test_bus_faults_and_silence(simulator, answer, error, code):
    sim = simulator("--answer", "/OCC", "--answer", answer)
    with quarvzt.Link(sim.device, timeout=0.3) as link:
        with pytest.raises(error) as raised:
            link.read(0x27)
        assert raised.value.code == code


def test_late_and_spare_answers_never_reach_a_later_operation(simulator):
    sim = simulator("--answer", "/OCC", "--answer", "")  # the first read's answer is lost
    with quarvzt.Link(sim.device, timeout=0.3) as link:
        with pytest.raises(quarvzt.AdapterTimeout):
            link.read(0x27)
        sim.say("/MRC~11")  # and comes after the time-out
        link.write(0x27, b"\x5a")
        assert link.read(0x27) == b"\x5a"
        with pytest.raises(quarvzt.NotAcknowledged):
            link.write_read(0x30, b"\0", 1)
        sim.say("/SNA")  # a second answer to the same exchange, as an adapter might send
        assert link.read(0x27) == b"\x5a"
        assert link.write_read(0x50, b"\x10", 2) == b"\x10\x11"


def test_a_paced_transmit_then_receive_to_nobody_leaves_nothing_behind():
    with quarvzt.Link("sim", sim_pace=True) as link:
        for _ in range(2):
            with pytest.raises(quarvzt.NotAcknowledged):
                link.write_read(0x30, b"\0", 1)
            assert link.read(0x27) == b"\xff"


@pytest.mark.parametrize("answer, error", [
    ("/MRC", quarvzt.WrongLength),
    ("/MRC~5A~5B", quarvzt.WrongLength),
    ("/MRC~-1", quarvzt.Refused),
    ("/MRC~ 5", quarvzt.Refused),
])
def test_malformed_answers_raise(simulator, answer, error):
    sim = simulator("--answer", "/OCC", "--answer", answer)
    with quarvzt.Link(sim.device, timeout=0.3) as link:
        with pytest.raises(error, match=answer):
            link.read(0x27)


def test_a_silent_adapter_fails_the_open(simulator):
    sim = simulator("--silent")
    with pytest.raises(quarvzt.AdapterTimeout, match="did not confirm the link"):
        quarvzt.Link(sim.device, timeout=0.3)


def test_port_missing_and_port_in_use(simulator):
    with pytest.raises(quarvzt.PortError, match="does not exist") as raised:
        quarvzt.Link("/dev/quarvzt-no-such-port")
    assert not isinstance(raised.value, quarvzt.PortInUse)
    sim = simulator()
    holder = subprocess.Popen([sys.executable, "-c",
                               "import quarvzt, sys, time\n"
                               f"link = quarvzt.Link({sim.device!r})\n"
                               "print('held', flush=True)\n"
                               "time.sleep(30)\n"],
                              stdout=subprocess.PIPE, text=True, env=os.environ)
    try:
        assert holder.stdout.readline().strip() == "held"
        with pytest.raises(quarvzt.PortInUse, match=f"process {holder.pid}"):
            quarvzt.Link(sim.device)
    finally:
        holder.kill()
        holder.wait()


def test_port_lost(simulator):
    sim = simulator()
    link = quarvzt.Link(sim.device)
    assert link.read(0x27) == b"\xff"
    sim.stop()
    with pytest.raises(quarvzt.PortLost):
        link.next_event(2.0)
    with pytest.raises(quarvzt.PortLost, match="went away"):
        link.read(0x27)
    link.close()


def test_slave_side_answers_requests_with_the_data_set_here(simulator):
    sim = simulator("--bus-events", "60")
    with quarvzt.Link(sim.device) as link:
        link.slave_data = b"\x0a\x0b"
        seen = {}
        deadline = time.monotonic() + 5
        for event in link.events(timeout=1.0):
            seen.setdefault(event.kind, event)
            if {"slave_receive", "general_call", "slave_transmit_request"} <= seen.keys() or time.monotonic() > deadline:
                break
        assert seen["slave_receive"].data == b"\x12\x34\x56"
        assert seen["slave_transmit_request"].data == b"\x0a\x0b"
        assert abs(seen["general_call"].time - time.time()) < 5
    until_logged(sim, lambda log: any("/S~0A~0B" in line for line in log), "the slave data")


def test_the_simulated_bus_master_inside_the_module():
    with quarvzt.Link("sim", sim_events=0.05) as link:
        link.slave_data = b"\x01"
        kinds = [e.kind for e in itertools.islice(link.events(timeout=0.5), 3)]
        assert kinds[:3] == ["slave_receive", "general_call", "slave_transmit_request"]


def test_context_manager_closes_the_link_when_the_block_raises():
    with pytest.raises(quarvzt.NotAcknowledged):
        with quarvzt.Link("sim") as link:
            link.read(0x30)
    assert link.closed
    with pytest.raises(quarvzt.PortError, match="closed"):
        link.read(0x27)


def test_waits_release_the_gil():
    count = 0
    stop = False

    def spin():
        nonlocal count
        while not stop:
            count += 1

    with quarvzt.Link("sim") as link:
        worker = threading.Thread(target=spin)
        worker.start()
        before = count
        link.next_event(0.3)
        during = count - before
        stop = True
        worker.join()
    assert during > 1000


@pytest.mark.parametrize("call, message", [
    (lambda l: l.read(0x80), "7-bit address"),
    (lambda l: l.read(0x27, 101), "count"),
    (lambda l: l.write(0x27, bytes(100)), "at most 99"),
    (lambda l: l.eeprom_write(0x50, bytes(256), page=99), "page"),
    (lambda l: l.eeprom_write(0x50, bytes(8), write_wait=float("nan")), "write_wait"),
    (lambda l: l.eeprom_write(0x50, bytes(8), write_wait=-1), "write_wait"),
    (lambda l: l.next_event(float("nan")), "timeout"),
    (lambda l: l.next_event(-1), "timeout"),
    (lambda l: l.next_event(float("inf")), "timeout"),
])
def test_bad_arguments_send_nothing(call, message):
    with quarvzt.Link("sim") as link:
        with pytest.raises(ValueError, match=message):
            call(link)
        assert link.read(0x27) == b"\xff"


@pytest.mark.parametrize("timeout", [-1, 0, float("nan"), float("inf"), 1e10])
def test_a_time_out_out_of_range_is_refused_before_the_port_is_touched(simulator, timeout):
    sim = simulator("--silent")
    started = time.monotonic()
    with pytest.raises(ValueError, match="timeout"):
        quarvzt.Link(sim.device, timeout=timeout)
    assert time.monotonic() - started < 1
    time.sleep(0.05)
    assert not [line for line in sim.log if line.startswith("<-")]


def test_the_event_queue_is_bounded_and_counts_what_it_dropped(simulator):
    sim = simulator("--bus-events", "1")
    link = quarvzt.Link(sim.device)
    # Events come while the reads wait; none is taken until the queue is full.
    deadline = time.monotonic() + 60
    while link.events_dropped == 0:
        assert time.monotonic() < deadline, "no event was dropped in 60 s of a flood"
        link.read(0x27)
    sim.stop()  # no more come: what waits is what was kept
    kept = 0
    with pytest.raises(quarvzt.PortLost):
        while link.next_event(1.0) is not None:
            kept += 1
    assert kept == 10000
    assert link.events_dropped > 0
    link.close()


def test_close_from_another_thread_ends_a_blocking_read(simulator):
    sim = simulator("--answer", "/OCC", "--answer", "")
    link = quarvzt.Link(sim.device, timeout=30)
    threading.Timer(0.3, link.close).start()
    started = time.monotonic()
    with pytest.raises(quarvzt.PortError, match="closed while the call waited"):
        link.read(0x27)
    assert time.monotonic() - started < 2
    assert link.closed
    with pytest.raises(quarvzt.PortError, match="closed"):
        link.read(0x27)


def test_the_last_reference_dropped_in_another_thread_closes_the_link(simulator):
    sim = simulator()
    holder = [quarvzt.Link(sim.device)]
    assert holder[0].read(0x27) == b"\xff"
    dropper = threading.Thread(target=holder.clear)
    dropper.start()
    dropper.join(10)
    assert not dropper.is_alive()
    until_logged(sim, lambda log: "<- /C<CR>" in log, "the close")
    assert sim.log[-1] == "<- /C<CR>"


@pytest.mark.parametrize("port", ["sim", "pty"])
def test_links_made_and_used_in_other_threads(simulator, port):
    device = simulator().device if port == "pty" else "sim"
    results, errors = [], []

    def work(link):
        try:
            for value in range(20):
                link.write(0x27, bytes([value]))
                results.append(link.read(0x27) == bytes([value]))
        except Exception as e:  # reported below, in the test's own thread
            errors.append(e)

    # Made in a thread of its own, used in another; then one link shared by four.
    made = []
    maker = threading.Thread(target=lambda: made.append(quarvzt.Link(device, timeout=2)))
    maker.start()
    maker.join()
    user = threading.Thread(target=work, args=(made[0],))
    user.start()
    user.join()
    assert not errors and len(results) == 20 and all(results)
    shared = made[0]
    counts = []

    def count_reads():
        try:
            counts.append(sum(1 for _ in range(50) if shared.read(0x27) is not None))
        except Exception as e:
            errors.append(e)

    workers = [threading.Thread(target=count_reads) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors and counts == [50] * 4
    shared.close()


def test_several_links_in_several_threads_at_once():
    errors = []

    def work(n):
        try:
            with quarvzt.Link("sim") as link:
                for i in range(100):
                    assert link.write_read(0x50, bytes([i]), 2) == bytes([i, (i + 1) & 0xFF])
        except Exception as e:
            errors.append(e)

    workers = [threading.Thread(target=work, args=(n,)) for n in range(6)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors


def test_help_names_everything():
    text = quarvzt.__doc__ + quarvzt.Link.__doc__
    for name in ("Link", "NotAcknowledged", "slave_data", "thread", "GIL"):
        assert name in text
