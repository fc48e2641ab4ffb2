#!/usr/bin/env python3
"""The quarvzt module against the wire's own limit and pyserial.

Usage: PYTHONPATH=BUILD_DIR/python bench/bench-python.py BUILD_DIR [OPERATIONS]

1-byte reads from the simulated expander, the simulator paced at 19200 baud:
the wire's limit (the host's "/D4E<CR>/R1<CR>" and the answer "/MRC~FF<CR>"
at 10 bits a byte); the module over a pseudo-terminal to quarvzt-sim --pace;
a plain pyserial implementation of the same protocol on the same simulator;
and the module on its own simulated bus (Link("sim", sim_pace=True)), where
no latency but the module's is added.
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
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
