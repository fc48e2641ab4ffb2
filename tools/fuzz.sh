#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from the seeds in fuzz/corpus. FUZZ_SECONDS sets the time for each
# (30 by default); the window-free receive target, the fastest way to many
# adapter inputs, gets three times that.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
quarvzt_install_missing "${quarvzt_test_packages[@]}" "${quarvzt_fuzz_packages[@]}"

targets=(fuzz_receiver fuzz_dispatch fuzz_entrychecks)
build="$QUARVZT_ROOT/build-fuzz"
CC=clang CXX=clang++ cmake -S "$QUARVZT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVZT_FUZZ=ON >/dev/null
cmake --build "$build" --parallel --target "${targets[@]}" >"$build/build.log" 2>&1 \
    || { grep -m 20 -B 2 -A 12 -E 'error|FAILED' "$build/build.log" || tail -n 40 "$build/build.log"; exit 1; }

export LSAN_OPTIONS="suppressions=$QUARVZT_ROOT/tools/lsan.supp"
# ASan keeps 256 MiB of freed blocks by default to catch their reuse; that, not
# the target or the corpus, is what grows in a long run. A smaller quarantine
# still catches reuse soon after a free.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=64}"
export QT_QPA_PLATFORM=offscreen
seconds="${FUZZ_SECONDS:-30}"
# An adapter's answers are lines of a few hundred characters at most: inputs
# of a few lines each are long enough, and many more of them fit the time.
declare -A max_len=([fuzz_receiver]=1024 [fuzz_dispatch]=512 [fuzz_entrychecks]=4096)
declare -A share=([fuzz_receiver]=1 [fuzz_dispatch]=3 [fuzz_entrychecks]=1)
total=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    time=$((seconds * ${share[$target]}))
    log="$build/$target.log"
    if ! (cd "$build" && "$build/fuzz/$target" -max_total_time="$time" -max_len="${max_len[$target]}" -print_final_stats=1 \
            "$corpus" "$QUARVZT_ROOT/fuzz/corpus/$target" >"$log" 2>&1); then
        tail -n 40 "$log"
        echo "$target: FAILED (input saved in $build)"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: $runs inputs in ${time} s ($((runs / time)) a second), no fault"
    [ "$target" = fuzz_entrychecks ] || total=$((total + runs))
done
echo "adapter inputs through the receive path: $total"
