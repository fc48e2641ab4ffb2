#!/usr/bin/env python3
"""quarvzt-i2c against the wire's own limit and a plain serial script.

Usage: bench/bench-i2c.py BUILD_DIR [OPERATIONS]

Starts the simulator paced at 19200 baud (quarvzt-sim --pace) and measures,
one after the other on the same simulator:
  - the wire's limit: the bytes of one operation on the wire at 19200 baud
    (10 bits a byte), the host's command and the adapter's answer;
  - quarvzt-i2c repeating the operation with no wait between (repeat --period 0);
  - a plain serial script doing the same: this file's own loop over the
    device with termios, os.write and os.read, nothing else;
for a 1-byte read and an 8-byte write; then an EEPROM write of 256 bytes
against its wire time plus the write-cycle waits; many reads as a shell loop
of single calls and as one batch; and the tool's start-up.
"""
import json
import os
import select
import subprocess
import sys
import termios
import threading
import time

BYTE_S = 10 / 19200


def start_simulator(build):
    sim = subprocess.Popen([os.path.join(build, "sim", "quarvzt-sim"), "--pace"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    first = sim.stdout.readline()
    device = first.split(" on ", 1)[1].split()[0]
    # The simulator logs every command: drain it so it never waits on us.
    threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()
    return sim, device


def tool(build, device, args):
    return subprocess.run([os.path.join(build, "cli", "quarvzt-i2c"), "--port", device, *args],
                          capture_output=True, text=True)


def tool_rate(build, device, op_args, count, extra=()):
    start = time.monotonic()
    run = tool(build, device, [*extra, "--json", "repeat", *op_args, "--count", str(count), "--period", "0"])
    if run.returncode != 0:
        raise SystemExit("quarvzt-i2c failed: " + run.stderr)
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    ops = [line for line in lines if line["type"] == "operation"]
    summary = [line for line in lines if line["type"] == "summary"][0]
    # From the first operation's start to the last one's end, on the tool's own clock.
    span_ms = summary["period_ms"]["median"] * (len(ops) - 1) + ops[-1]["duration_ms"]
    period = summary["period_ms"]["median"]
    return 1000.0 / period, time.monotonic() - start, span_ms


class PlainPort:
    """The protocol as a plain script speaks it."""

    def __init__(self, device):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = termios.IXON | termios.IXOFF  # iflag
        attrs[1] = 0  # oflag
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[3] = 0  # lflag: raw
        attrs[4] = attrs[5] = termios.B19200
        attrs[6][termios.VMIN] = 1
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.pending = b""

    def send(self, text):
        os.write(self.fd, text)

    def line(self):
        while b"\r" not in self.pending:
            select.select([self.fd], [], [], 5)
            self.pending += os.read(self.fd, 256)
        line, self.pending = self.pending.split(b"\r", 1)
        return line

    def answer(self):
        while True:
            line = self.line()
            if line[:4] in (b"/MTC", b"/MRC", b"/SNA", b"/OCC", b"/CCC") or line.startswith(b"/I8"):
                return line

    def open_link(self):
        for _ in range(3):
            self.send(b"\x12")
        time.sleep(0.02)
        self.send(b"/I6E\r/O\r")
        return self.answer()

    def close(self):
        self.send(b"/C\r")
        self.answer()
        os.close(self.fd)


def plain_rate(device, commands, count):
    port = PlainPort(device)
    if port.open_link() != b"/OCC":
        raise SystemExit("the plain script got no open confirmation")
    start = time.monotonic()
    for _ in range(count):
        port.send(commands)
        port.answer()
    elapsed = time.monotonic() - start
    port.close()
    return count / elapsed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    sim, device = start_simulator(build)
    try:
        print(f"quarvzt-i2c benchmark: {count} operations each, simulator paced at 19200 baud, {os.cpu_count()} cores\n")
        print("over a pseudo-terminal to quarvzt-sim --pace (the simulator's own latency is in both):")
        print(f"{'operation':36} {'wire limit':>12} {'quarvzt-i2c':>22} {'plain script':>22}")
        cases = [
            ("1-byte read", ["get", "0x27"], b"/D4E\r/R1\r", len(b"/MRC~FF\r")),
            ("8-byte write", ["set", "0x27", "~00~01~02~03~04~05~06~07"], b"/D4E\r/T~00~01~02~03~04~05~06~07\r", len(b"/MTC\r")),
        ]
        rows = []
        for name, args, commands, answer in cases:
            limit = 1.0 / ((len(commands) + answer) * BYTE_S)
            rate, _, _ = tool_rate(build, device, args, count)
            plain = plain_rate(device, commands, count)
            print(f"{name:36} {limit:8.1f} /s  {rate:8.1f} /s ({rate / limit * 100:5.1f} %)  "
                  f"{plain:8.1f} /s ({plain / limit * 100:5.1f} %)")
            rows.append((name, limit, args))
        print("\non the simulated bus inside the tool (--port sim --sim-pace: no latency but the tool's):")
        for name, limit, args in rows:
            rate, _, _ = tool_rate(build, "sim", args, count, ["--sim-pace"])
            print(f"{name:36} {limit:8.1f} /s  {rate:8.1f} /s ({rate / limit * 100:5.1f} %)")
        print("\nthe same, recording every operation (--record FILE):")
        for name, limit, args in rows:
            for kind in ("pcapng", "vcd"):
                recording = os.path.join(build, "bench-recording." + kind)
                rate, _, _ = tool_rate(build, "sim", args, count, ["--sim-pace", "--record", recording])
                print(f"{name + ', ' + kind:36} {limit:8.1f} /s  {rate:8.1f} /s ({rate / limit * 100:5.1f} %)")
                os.remove(recording)
        print()

        # 256 bytes in 32 pages of 8, each a write of its offset and its bytes, then 5 ms.
        image = os.path.join(build, "bench-eeprom.bin")
        with open(image, "wb") as f:
            f.write(bytes(range(256)))
        page_bytes = len(b"/DA0\r/T\r") + 9 * 3 + len(b"/MTC\r")
        floor = 32 * (page_bytes * BYTE_S + 0.005)
        start = time.monotonic()
        run = tool(build, device, ["--json", "eeprom", "write", "0x50", image, "--page", "8", "--write-wait", "5"])
        if run.returncode != 0:
            raise SystemExit("eeprom write failed: " + run.stderr)
        whole = time.monotonic() - start
        ops = [json.loads(line) for line in run.stdout.splitlines()]
        stamps = [time.mktime(time.strptime(o["time"][:19], "%Y-%m-%dT%H:%M:%S")) + int(o["time"][20:23]) / 1000 for o in ops]
        span = stamps[-1] - stamps[0] + ops[0]["duration_ms"] / 1000
        print(f"{'eeprom write, 256 bytes, 8-byte pages':36} {floor * 1000:8.1f} ms  {span * 1000:8.1f} ms ({span / floor * 100:5.1f} %)"
              f"   whole run {whole * 1000:.0f} ms")

        # Many reads from a script: one call each, or one batch of them all.
        reads = max(count // 4, 10)
        read_bytes = len(b"/D4E\r/R1\r") + len(b"/MRC~FF\r")
        floor = reads * read_bytes * BYTE_S
        start = time.monotonic()
        for _ in range(reads):
            if tool(build, device, ["get", "0x27"]).returncode != 0:
                raise SystemExit("get failed")
        loop = time.monotonic() - start
        listing = os.path.join(build, "bench-batch.txt")
        with open(listing, "w") as f:
            f.write("get 0x27\n" * reads)
        start = time.monotonic()
        run = tool(build, device, ["batch", listing])
        if run.returncode != 0 or run.stdout.count("\n") != reads:
            raise SystemExit("batch failed: " + run.stderr)
        batch = time.monotonic() - start
        print(f"{f'{reads} 1-byte reads, a call each':36} {floor * 1000:8.1f} ms  {loop * 1000:8.1f} ms ({loop / floor * 100:5.1f} %)"
              f"   {reads / loop:.1f} /s")
        print(f"{f'{reads} 1-byte reads, one batch':36} {floor * 1000:8.1f} ms  {batch * 1000:8.1f} ms ({batch / floor * 100:5.1f} %)"
              f"   {reads / batch:.1f} /s")
        without = len(b"/R1\r") + len(b"/MRC~FF\r")
        print(f"{'  the wire without /D before each':36} {reads * without * BYTE_S * 1000:8.1f} ms"
              f"   ({read_bytes} bytes a read with it, {without} without: x{read_bytes / without:.2f})")

        starts = []
        for _ in range(20):
            t = time.monotonic()
            subprocess.run([os.path.join(build, "cli", "quarvzt-i2c"), "--help"], capture_output=True)
            starts.append((time.monotonic() - t) * 1000)
        starts.sort()
        print(f"{'process start and exit (--help)':36} {'':12} median {starts[len(starts) // 2]:.1f} ms, max {starts[-1]:.1f} ms")
    finally:
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    main()
