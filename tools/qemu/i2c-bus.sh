#!/usr/bin/env bash
# quarvzt-i2c serve on the kernel's own drivers, inside the emulated machine
# of rig.sh: the adapter on the FTDI cable (ttyUSB0) and on a UART (ttyS1)
# made /dev/i2c-N through CUSE, and unmodified i2c-tools and python3-smbus2
# on it, compared with what quarvzt-i2c says of the same bus. Asks the host
# for the cable pulled and the line held with "rig-request:" lines.
#   QUARVZT_BUILD=... QUARVZT_RIG_DIR=... i2c-bus.sh     (run by rig.sh, in the guest)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="$QUARVZT_BUILD/cli/quarvzt-i2c"
export PYTHONPATH="$QUARVZT_BUILD/python"
tmp=$(mktemp -d)
passed=0
failed=0
ok() { echo "i2c-bus: ok   $*"; passed=$((passed + 1)); }
bad() { echo "i2c-bus: FAIL $*"; failed=$((failed + 1)); }
# what, expected, actual
same() {
    if [ "$2" == "$3" ]; then ok "$1"; return; fi
    bad "$1"
    echo "$2" >"$tmp/expected" && echo "$3" >"$tmp/actual"
    diff "$tmp/expected" "$tmp/actual" | sed 's/^/    /'
}
request() { echo "rig-request: $*"; }
trimmed() { sed 's/ *$//'; }
# A dump's rows without their text column, which i2cdump writes in its own way.
hexpart() { cut -c1-52 | trimmed; }
ms() { echo $(($(date +%s%N) / 1000000)); }
# A client that hangs fails its check instead of the whole run.
for t in i2cdetect i2cdump i2cget i2cset i2ctransfer; do eval "$t() { timeout 60 /usr/sbin/$t \"\$@\"; }"; done

servers=()
# port, name for the logs, serve's options...; sets node and pid
serve() {
    local port=$1 name=$2
    shift 2
    "$tool" --port "$port" serve "$@" 2>"$tmp/$name.log" &
    pid=$!
    servers+=("$pid")
    node=""
    for _ in $(seq 300); do
        node=$(sed -n 's/^quarvzt-i2c: serve: \(\/dev\/i2c-[0-9]*\) is the bus.*/\1/p' "$tmp/$name.log")
        [ -n "$node" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$tmp/$name.log"
    return 1
}
# pid, node, signal: ends within a second with 130, the node gone
stop() {
    local p=$1 n=$2 sig=$3 begun rc
    begun=$(ms)
    kill -"$sig" "$p"
    wait "$p"
    rc=$?
    local took=$(($(ms) - begun))
    if [ "$rc" -eq 130 ] && [ "$took" -le 1000 ] && [ ! -e "$n" ]; then
        ok "SIG$sig ends the server in $took ms (exit $rc), $n is gone"
    else
        bad "SIG$sig: exit $rc after $took ms, $n $([ -e "$n" ] && echo "still there" || echo gone)"
    fi
}
cleanup() {
    for p in "${servers[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT

bus_number() { echo "${1#/dev/i2c-}"; }

# What quarvzt-i2c says of each bus, before a server holds its port.
for port in /dev/ttyUSB0 /dev/ttyS1; do
    label=$(basename "$port")
    # The other master's events, printed as they come ("00:00:37.724  slave
    # receive: ..."), are not the table's rows ("00: ", a space after the colon).
    "$tool" --port "$port" detect -y | grep -E '^( {5}0 |[0-7]0: )' | trimmed >"$tmp/detect-$label"
    "$tool" --port "$port" dump 0x50 | grep -E '^( {5}0 |[0-9a-f]0: )' | hexpart >"$tmp/dump-$label"
done
[ -s "$tmp/detect-ttyUSB0" ] && grep -q "^50: 50" "$tmp/detect-ttyUSB0" || bad "quarvzt-i2c detect on ttyUSB0 (nothing to compare with)"

# i2c-stub's bus is the kernel's: refused, before anything is sent, and passed over.
kernel_bus=$(ls /sys/bus/i2c/devices | grep -x 'i2c-[0-9]*' | sort -V | sed -n 1p)
if [ -n "$kernel_bus" ]; then
    k=${kernel_bus#i2c-}
    "$tool" --port /dev/ttyUSB0 serve --bus "$k" 2>"$tmp/kernel.log"
    same "a number a kernel bus has is refused with exit 6" \
        "6 quarvzt-i2c: serve: i2c-$k is taken: a kernel I2C bus has it (/sys/bus/i2c/devices/i2c-$k)" "$? $(cat "$tmp/kernel.log")"
else
    bad "no kernel I2C bus in the guest (i2c-stub)"
fi

if ! serve /dev/ttyUSB0 usb; then
    bad "the server on ttyUSB0 did not start"
    echo "i2c-bus: $passed passed, $failed failed"
    exit 1
fi
n=$(bus_number "$node")
[ "$node" != "/dev/$kernel_bus" ] && ok "the server on ttyUSB0 serves $node, beside the kernel's $kernel_bus" \
    || bad "the server took the kernel's $kernel_bus"
same "the node is root's and the group i2c's, mode 0660" "root:i2c 660 character special file" "$(stat -c '%U:%G %a %F' "$node")"

funcs=$(i2cdetect -F "$n")
for line in "I2C  *yes" "SMBus Quick Command  *yes" "SMBus Receive Byte  *yes" "SMBus Read Word  *yes" \
    "SMBus Process Call  *yes" "SMBus Block Write  *yes" "SMBus Block Read  *no" "SMBus Block Process Call  *no" \
    "SMBus PEC  *no" "I2C Block Read  *yes" "I2C Block Write  *yes"; do
    grep -q "^$line\$" <<<"$funcs" || bad "i2cdetect -F: no line \"$line\""
done
ok "i2cdetect -F claims what the adapter does, and nothing else"

i2cdetect -y "$n" | sed 's/^/    /'
same "i2cdetect -a -y over detect's range gives quarvzt-i2c detect's table" "$(cat "$tmp/detect-ttyUSB0")" \
    "$(i2cdetect -a -y "$n" 0x03 0x77 | trimmed)"
same "i2cdetect -r -y gives the same table" "$(cat "$tmp/detect-ttyUSB0")" "$(i2cdetect -a -r -y "$n" 0x03 0x77 | trimmed)"
found() { grep -o ' [0-7][0-9a-f]' | grep -v -- '--' | tr -d ' ' | sort | tr '\n' ' '; }
same "i2cdetect -y with its own range finds the same devices" "$(tail -n +2 "$tmp/detect-ttyUSB0" | cut -c4- | found)" \
    "$(i2cdetect -y "$n" | tail -n +2 | cut -c4- | found)"
same "i2cdump gives quarvzt-i2c dump's bytes" "$(cat "$tmp/dump-ttyUSB0")" "$(i2cdump -y "$n" 0x50 2>/dev/null | hexpart)"

i2cset -y "$n" 0x50 0x10 0xab && ok "i2cset writes" || bad "i2cset -y $n 0x50 0x10 0xab"
same "i2cget reads it back" "0xab" "$(i2cget -y "$n" 0x50 0x10)"
same "i2cget w reads a word, low byte first" "0x11ab" "$(i2cget -y "$n" 0x50 0x10 w)"
same "i2ctransfer: a write then a read" "0xab 0x11 0x12 0x13" "$(i2ctransfer -y "$n" w1@0x50 0x10 r4)"
same "i2ctransfer of three messages fails: the adapter cannot make them" \
    "Error: Sending messages failed: Operation not supported" "$(i2ctransfer -y "$n" w1@0x50 0x10 r1 r1 2>&1)"
same "i2cget at an address with no device: ENXIO" "Error: Read failed" "$(i2cget -y "$n" 0x51 0x00 2>&1)"

if timeout 120 python3 "$here/i2c-bus-smbus2.py" "$n" >"$tmp/smbus2.out" 2>&1; then ok "python3-smbus2: $(tail -1 "$tmp/smbus2.out")"; else bad "python3-smbus2"; fi
sed 's/^/    /' "$tmp/smbus2.out"

# The cable pulled while a client reads, and plugged in again.
timeout 120 python3 - "$n" >"$tmp/reader.out" 2>&1 <<'PY' &
import errno, sys, time
from smbus2 import SMBus
seen = []
end = time.monotonic() + 60
with SMBus(int(sys.argv[1])) as bus:
    while time.monotonic() < end:
        try:
            bus.read_byte_data(0x50, 0x10)
            outcome = "ok"
        except OSError as e:
            outcome = errno.errorcode.get(e.errno, str(e.errno))
        if not seen or seen[-1] != outcome:
            seen.append(outcome)
            print(outcome, flush=True)
        if seen[-3:] == ["ok", "ENODEV", "ok"]:
            break
print(" ".join(seen))
PY
reader=$!
for _ in $(seq 100); do grep -q "^ok" "$tmp/reader.out" && break; sleep 0.1; done
request unplug
for _ in $(seq 100); do grep -q "was lost" "$tmp/usb.log" && break; sleep 0.1; done
grep -q "serve: the port /dev/ttyUSB0 was lost (.*): every operation on $node fails with ENODEV" "$tmp/usb.log" \
    && ok "the server says the port is lost" || bad "no word of the port lost: $(cat "$tmp/usb.log")"
# Plugged in again once the reader has met the loss.
for _ in $(seq 100); do grep -q "^ENODEV" "$tmp/reader.out" && break; sleep 0.1; done
request plug
wait "$reader"
same "a reader sees ENODEV while the cable is out, and reads again once it is back" "ok ENODEV ok" "$(tail -1 "$tmp/reader.out")"
grep -q "serve: the port is back: $node works again" "$tmp/usb.log" && ok "the server says the port is back" \
    || bad "no word of the port back: $(cat "$tmp/usb.log")"

# A second server: refused the number that is taken, given the next one.
"$tool" --port /dev/ttyS1 serve --bus "$n" 2>"$tmp/second.log"
same "a second server on i2c-$n is refused with exit 6" \
    "6 quarvzt-i2c: serve: i2c-$n is taken: another program's device has it (/sys/class/cuse/i2c-$n)" \
    "$? $(cat "$tmp/second.log")"
usb_pid=$pid usb_node=$node
if serve /dev/ttyS1 uart; then
    uart_pid=$pid uart_node=$node
    m=$(bus_number "$node")
    [ "$m" -ne "$n" ] && ok "the server on ttyS1 takes another number: $node" || bad "two servers on $node"
    same "i2cdetect on the UART's bus gives its detect's table" "$(cat "$tmp/detect-ttyS1")" "$(i2cdetect -a -y "$m" 0x03 0x77 | trimmed)"

    # A client interrupted while its operation waits on a held line: the
    # operation runs to its end on the adapter, and the client gets its answer.
    cell() { awk -v row="$2" -v col="$3" '$1 == row ":" {print "0x" $(col + 2)}' "$tmp/dump-$1"; }
    request "xoff s1"
    sleep 1
    python3 - "$m" >"$tmp/held.out" 2>&1 <<'PY' &
import signal, sys, time
from smbus2 import SMBus
hits = []
signal.signal(signal.SIGINT, lambda *a: hits.append(1))
signal.alarm(60)  # a call that never returns ends the client
with SMBus(int(sys.argv[1])) as bus:
    print("calling", flush=True)
    began = time.monotonic()
    value = bus.read_byte_data(0x50, 0x11)
    held = "held" if time.monotonic() - began >= 1.0 else "not held"
    print(f"{value:#04x}, {held}, interrupted {len(hits)} time(s) during it")
PY
    client=$!
    for _ in $(seq 300); do grep -q "^calling" "$tmp/held.out" && break; sleep 0.1; done
    # Interrupted once it waits in its ioctl (16 on x86-64) on the bus's node.
    for _ in $(seq 300); do [ "$(cut -d ' ' -f 1 "/proc/$client/syscall" 2>/dev/null)" = 16 ] && break; sleep 0.01; done
    kill -INT "$client"
    sleep 1
    request "xon s1"
    wait "$client"
    same "a client interrupted during a held operation gets its whole answer" \
        "calling
$(cell ttyS1 10 1), held, interrupted 1 time(s) during it" "$(cat "$tmp/held.out")"
    same "and the bus goes on" "$(cell ttyS1 10 2)" "$(i2cget -y "$m" 0x50 0x12)"
    stop "$uart_pid" "$uart_node" INT
else
    bad "the server on ttyS1 did not start"
fi
stop "$usb_pid" "$usb_node" TERM

# What the bus did, as quarvzt-i2c sees it after the servers are gone.
same "quarvzt-i2c reads what smbus2 wrote through the bus" "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08" \
    "$("$tool" --port /dev/ttyUSB0 get 0x50 0x20 8 | grep '^0x')"

if [ "${QUARVZT_RIG_BENCH:-1}" = 1 ]; then
    python3 "$here/i2c-bus-bench.py" --tool "$tool" --serve-log "$tmp/bench.log" /dev/ttyUSB0 || bad "the benchmark"
fi
echo "i2c-bus: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
