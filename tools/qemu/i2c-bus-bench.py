"""The bus that quarvzt-i2c serve makes, against the same reads without it:
one read byte data (a write of the register, then a read of one byte) by
i2cget in a loop and by smbus2 through /dev/i2c-N, beside quarvzt-i2c repeat
get and the quarvzt module on the port itself, and the wire's limit for that
operation at 19200 baud. Run in the emulated machine of rig.sh; prints figures.

    python3 i2c-bus-bench.py --tool PATH --serve-log FILE PORT
"""
import argparse
import re
import signal
import subprocess
import time

import quarvzt
from smbus2 import SMBus

BYTE_S = 10 / 19200  # a byte on the wire: start, 8 data bits, stop
WIRE = b"/DA0\r/*T~10\r/R1\r" + b"/MRC~10\r"
COUNT = 200


def rate(count, call):
    call()
    start = time.perf_counter()
    for _ in range(count):
        call()
    return count / (time.perf_counter() - start)


def tool_rate(tool, port):
    out = subprocess.run([tool, "--port", port, "repeat", "get", "0x50", "0x10", "--count", str(COUNT),
                          "--period", "0"], capture_output=True, text=True, check=True).stdout
    median = float(re.search(r"period median ([0-9.]+)", out).group(1))
    return 1000.0 / median


def serve(tool, port, log):
    server = subprocess.Popen([tool, "--port", port, "serve"], stderr=open(log, "w"))
    for _ in range(300):
        with open(log) as f:
            m = re.search(r"serve: /dev/i2c-([0-9]+) is the bus", f.read())
        if m:
            return server, int(m.group(1))
        if server.poll() is not None:
            break
        time.sleep(0.1)
    server.kill()
    raise SystemExit("the server did not start: " + open(log).read())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--serve-log", required=True)
    p.add_argument("port")
    a = p.parse_args()

    rows = [("quarvzt-i2c repeat get, on the port", tool_rate(a.tool, a.port))]
    with quarvzt.Link(a.port) as link:
        rows.append(("quarvzt module write_read, on the port", rate(COUNT, lambda: link.write_read(0x50, b"\x10", 1))))
    server, n = serve(a.tool, a.port, a.serve_log)
    try:
        with SMBus(n) as bus:
            rows.append((f"smbus2 read_byte_data, /dev/i2c-{n}", rate(COUNT, lambda: bus.read_byte_data(0x50, 0x10))))
        i2cget = ["i2cget", "-y", str(n), "0x50", "0x10"]
        rows.append((f"i2cget in a loop, /dev/i2c-{n}",
                     rate(COUNT // 10, lambda: subprocess.run(i2cget, check=True, stdout=subprocess.DEVNULL, timeout=60))))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(10)

    limit = 1.0 / (len(WIRE) * BYTE_S)
    print("i2c-bus bench: read byte data at 0x50 (the rig's simulator and QEMU's ports do not pace bytes:")
    print("i2c-bus bench: the figures are the host's and the guest's costs; the limit is a real wire's)")
    print(f"i2c-bus bench: {'':44} {'reads a second':>14} {'ms each':>8} {'of the limit':>13}")
    print(f"i2c-bus bench: {'wire limit at 19200 baud':44} {limit:14.1f} {1000 / limit:8.2f} {'':>13}")
    for what, r in rows:
        print(f"i2c-bus bench: {what:44} {r:14.1f} {1000 / r:8.2f} {100 * r / limit:12.1f}%")
    added = 1000 / rows[2][1] - 1000 / rows[1][1]
    print(f"i2c-bus bench: the bus adds {added:.2f} ms an operation to the module's on the same port "
          f"({100 * added / (1000 / limit):.1f}% of the wire's {1000 / limit:.2f} ms)")


if __name__ == "__main__":
    main()
