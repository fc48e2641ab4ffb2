#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# FUZZ_SECONDS sets the time for each (30 by default).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing clang libclang-rt-dev

build="$QUARVZT_ROOT/build-fuzz"
CC=clang CXX=clang++ cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVZT_FUZZ=ON >/dev/null
cmake --build "$build" --parallel --target fuzz_receiver fuzz_entrychecks

export LSAN_OPTIONS="suppressions=$QUARVZT_ROOT/tools/lsan.supp"
export QT_QPA_PLATFORM=offscreen
seconds="${FUZZ_SECONDS:-30}"
for target in fuzz_receiver fuzz_entrychecks; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    log="$build/$target.log"
    if ! (cd "$build" && "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"$log" 2>&1); then
        tail -n 40 "$log"
        echo "$target: FAILED (input saved in $build)"
        exit 1
    fi
    echo "$target: $(grep -E '^Done [0-9]+ runs' "$log")"
done
