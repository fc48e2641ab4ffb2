#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from the seeds in fuzz/corpus. FUZZ_SECONDS sets the time for each
# (30 by default).
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing clang libclang-rt-dev

targets=(fuzz_receiver fuzz_dispatch fuzz_entrychecks)
build="$QUARVZT_ROOT/build-fuzz"
CC=clang CXX=clang++ cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVZT_FUZZ=ON >/dev/null
cmake --build "$build" --parallel --target "${targets[@]}"

export LSAN_OPTIONS="suppressions=$QUARVZT_ROOT/tools/lsan.supp"
export QT_QPA_PLATFORM=offscreen
seconds="${FUZZ_SECONDS:-30}"
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    log="$build/$target.log"
    if ! (cd "$build" && "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
            "$corpus" "$QUARVZT_ROOT/fuzz/corpus/$target" >"$log" 2>&1); then
        tail -n 40 "$log"
        echo "$target: FAILED (input saved in $build)"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: $runs inputs in ${seconds} s ($((runs / seconds)) a second), no fault"
done
