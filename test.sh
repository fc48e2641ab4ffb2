#!/usr/bin/env bash
# Builds everything and runs every test headless: the suites, the soak, then
# each fuzzer for a bounded time. Ends with one line that says whether all
# passed; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
started=$(date +%s)
passed=0
failed=0

verdict() {
    local took=$(( $(date +%s) - started ))
    echo "test.sh: $1 ($((took / 60)) min $((took % 60)) s)"
    echo "test.sh: $passed passed, $failed failed"
}
# Runs ctest with its arguments; counts the suites it passed and failed.
suites() {
    local log="$QUARVZT_BUILD/ctest-$1.log"
    shift
    local rc=0
    (cd "$QUARVZT_BUILD" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure "$@") | tee "$log" || rc=$?
    local line
    line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [[ "$line" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=$((failed + BASH_REMATCH[1]))
        passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    elif [ "$rc" -ne 0 ]; then
        failed=$((failed + 1))
    fi
    return "$rc"
}

quarvzt_install_missing "${quarvzt_test_packages[@]}" "${quarvzt_fuzz_packages[@]}"
mkdir -p "$QUARVZT_BUILD"
echo "Building the programs and the tests (log: $QUARVZT_BUILD/build.log) ..."
if ! quarvzt_build >"$QUARVZT_BUILD/build.log" 2>&1; then
    grep -m 20 -B 2 -A 12 -E 'error|FAILED' "$QUARVZT_BUILD/build.log" || tail -n 40 "$QUARVZT_BUILD/build.log"
    failed=1
    verdict "FAILED: the build"
    exit 1
fi

# The suites mostly wait on ports and timers: twice as many at once as there
# are cores (four at least).
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 4 ] || jobs=4
echo "Running the suites, all but the soak ..."
suites quick -LE soak -j "$jobs" || { verdict "FAILED: a suite"; exit 1; }

# The fuzzers, which only compute, run beside the soak, which mostly waits;
# they yield to it (nice), and their output follows the soak's.
fuzz_log="$QUARVZT_BUILD/fuzz.log"
echo "Running the soak (10,000 auto-repeat cycles, then 30 s of slave transmit requests at line rate) beside the fuzzers (about $(( ${FUZZ_SECONDS:-30} * 5 / 60 + 1 )) minutes), about five minutes ..."
set -m # a process group of their own, ended whole if this script ends first
nice -n 10 tools/fuzz.sh >"$fuzz_log" 2>&1 &
set +m
fuzzer=$!
trap 'kill -- "-$fuzzer" 2>/dev/null || true' EXIT
soaked=0
suites soak -L soak || soaked=$?
fuzzed=0
wait "$fuzzer" || fuzzed=$?
trap - EXIT
cat "$fuzz_log"
[ "$soaked" -eq 0 ] || { verdict "FAILED: the soak"; exit 1; }
if [ "$fuzzed" -ne 0 ]; then
    failed=$((failed + 1))
    verdict "FAILED: a fuzzer"
    exit 1
fi
passed=$((passed + 3))
verdict "everything passed"
