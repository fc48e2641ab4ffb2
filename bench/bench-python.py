#!/usr/bin/env python3
"""The quarvzt module against the wire's own limit and pyserial.

Usage: PYTHONPATH=BUILD_DIR/python bench/bench-python.py BUILD_DIR [OPERATIONS]

1-byte reads from the simulated expander, the simulator paced at 19200 baud:
the wire's limit (the host's "/D4E<CR>/R1<CR>" and the answer "/MRC~FF<CR>"
at 10 bits a byte); the module over a pseudo-terminal to quarvzt-sim --pace;
a plain pyserial implementation of the same protocol on the same simulator;
and the module on its own simulated bus (Link("sim", sim_pace=True)), where
no latency but the module's is added.

Then smbus2's calls on quarvzt.SMBus, as sensor libraries make them, from the
BME280 at 0x76: read_byte_data (a register, then one byte) and
read_i2c_block_data of 8 bytes, each beside its wire limit and the module's
own write_read of the same bytes.
"""
import os
import subprocess
import sys
import threading
import time

import quarvzt
import serial

BYTE_S = 10 / 19200
LIMIT = 1.0 / (len(b"/D4E\r/R1\r/MRC~FF\r") * BYTE_S)


def start_simulator(build):
    sim = subprocess.Popen([os.path.join(build, "sim", "quarvzt-sim"), "--pace"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    device = sim.stdout.readline().split(" on ", 1)[1].split()[0]
    threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()
    return sim, device


def module_rate(count, *args, **kwargs):
    with quarvzt.Link(*args, **kwargs) as link:
        link.read(0x27)
        start = time.perf_counter()
        for _ in range(count):
            link.read(0x27)
        return count / (time.perf_counter() - start)


def wire_limit(host, answer):
    return 1.0 / (len(host + answer) * BYTE_S)


def call_rate(count, opened, call):
    with opened() as bus:
        call(bus)
        start = time.perf_counter()
        for _ in range(count):
            call(bus)
        return count / (time.perf_counter() - start)


def smbus_rows(count, port, **sim):
    byte_limit = wire_limit(b"/DEC\r/*T~D0\r/R1\r", b"/MRC~60\r")
    block_limit = wire_limit(b"/DEC\r/*T~88\r/R8\r", b"/MRC" + b"~00" * 8 + b"\r")
    return [
        ("read_byte_data", byte_limit,
         call_rate(count, lambda: quarvzt.SMBus(port, **sim), lambda b: b.read_byte_data(0x76, 0xD0)),
         call_rate(count, lambda: quarvzt.Link(port, **sim), lambda l: l.write_read(0x76, b"\xd0", 1))),
        ("read_i2c_block_data, 8 bytes", block_limit,
         call_rate(count, lambda: quarvzt.SMBus(port, **sim), lambda b: b.read_i2c_block_data(0x76, 0x88, 8)),
         call_rate(count, lambda: quarvzt.Link(port, **sim), lambda l: l.write_read(0x76, b"\x88", 8))),
    ]


def pyserial_rate(device, count):
    port = serial.Serial(device, 19200, xonxoff=True, timeout=5)

    def answer():
        while True:
            line = port.read_until(b"\r")
            if line[:4] in (b"/MRC", b"/SNA", b"/OCC", b"/CCC") or line.startswith(b"/I8"):
                return line

    port.write(b"\x12\x12\x12")
    port.flush()
    time.sleep(0.02)
    port.write(b"/I6E\r/O\r")
    answer()
    start = time.perf_counter()
    for _ in range(count):
        port.write(b"/D4E\r/R1\r")
        answer()
    rate = count / (time.perf_counter() - start)
    port.write(b"/C\r")
    answer()
    port.close()
    return rate


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    sim, device = start_simulator(build)
    try:
        print(f"quarvzt module benchmark: {count} 1-byte reads each, 19200 baud, {os.cpu_count()} cores\n")
        print(f"{'':44} {'reads a second':>16}  {'of the limit':>12}")
        rows = [
            ("wire limit", LIMIT),
            ("quarvzt, quarvzt-sim --pace on a pty", module_rate(count, device)),
            ("pyserial, the same simulator", pyserial_rate(device, count)),
            ("quarvzt, Link('sim', sim_pace=True)", module_rate(count, "sim", sim_pace=True)),
        ]
        for name, rate in rows:
            print(f"{name:44} {rate:12.1f} /s  {rate / LIMIT * 100:10.1f} %")
        for where, port, sim_settings in (("over a pty to quarvzt-sim --pace", device, {}),
                                          ("on SMBus('sim', sim_pace=True)", "sim", {"sim_pace": True})):
            print(f"\nquarvzt.SMBus, {where}: calls a second (of the wire limit)")
            print(f"{'':32} {'wire limit':>12} {'SMBus':>20} {'Link.write_read':>20}")
            for name, limit, smbus, link in smbus_rows(count, port, **sim_settings):
                print(f"{name:32} {limit:10.1f} /s {smbus:9.1f} /s ({smbus / limit * 100:5.1f} %)"
                      f" {link:9.1f} /s ({link / limit * 100:5.1f} %)")
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
