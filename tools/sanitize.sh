#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs it (the soak excepted: it measures time, and runs in the plain build),
# then the suites that drive the simulator under ThreadSanitizer.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing "${quarvzt_test_packages[@]}"

build="$QUARVZT_ROOT/build-sanitize"
cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVZT_SANITIZE=ON >/dev/null
cmake --build "$build" --parallel
cd "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$QUARVZT_ROOT/tools/lsan.supp"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" -LE soak

# The simulator runs a thread of its own beside the test's, and a session may
# run on one of its own for callers on others: ThreadSanitizer on the suites
# that drive them.
tsan="$QUARVZT_ROOT/build-tsan"
cmake -S "$QUARVZT_ROOT" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVZT_TSAN=ON >/dev/null
cmake --build "$tsan" --parallel --target tst_simulator tst_serialcomm tst_endtoend tst_sessionthread
cd "$tsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$QUARVZT_ROOT/tools/tsan.supp"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -R '^(tst_simulator|tst_serialcomm|tst_endtoend|tst_sessionthread)$'
