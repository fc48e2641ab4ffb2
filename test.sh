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

echo "Running the suites, all but the soak ..."
suites quick -LE soak -j "$(nproc)" || { verdict "FAILED: a suite"; exit 1; }

echo "Running the soak: 10,000 auto-repeat cycles, then 30 s of slave transmit requests at line rate (about five minutes) ..."
suites soak -L soak || { verdict "FAILED: the soak"; exit 1; }

echo "Running the fuzzers (about $(( ${FUZZ_SECONDS:-30} * 5 / 60 + 1 )) minutes) ..."
fuzzed=0
tools/fuzz.sh || fuzzed=$?
if [ "$fuzzed" -ne 0 ]; then
    failed=$((failed + 1))
    verdict "FAILED: a fuzzer"
    exit 1
fi
passed=$((passed + 3))
verdict "everything passed"
