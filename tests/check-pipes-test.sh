#!/usr/bin/env bash
# tools/check-pipes.sh judged against pipelines run for real: a slow writer of
# a pager-sized text (as python3's help() is) into each reader, under
# pipefail. Every reader the check flags must fail such a pipeline, and every
# reader it lets pass must take the whole text and succeed.
#
#   tests/check-pipes-test.sh PATH-TO-check-pipes.sh
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A few lines at once, then a pause long enough for an early reader to be
# gone even on a machine busy with other suites (half a second was not, on
# two cores), then the rest of a help text.
writer() {
    for i in 1 2 3 4 5; do echo "line $i of the help"; done
    sleep 2
    for i in $(seq 6 400); do echo "line $i of the help"; done
}
export -f writer

# reader | flagged (1) or not (0)
rows=(
    "head -n 3|1"
    "grep -q help|1"
    "grep -m 1 help|1"
    "grep -c -q help|1"
    "sed 3q|1"
    "awk 'NR == 3 {exit}'|1"
    "read -r first|1"
    "sed -n 1,3p|0"
    "awk 'NR <= 3'|0"
    "grep -c help|0"
    "grep -v nothing|0"
    "tail -n 1|0"
)
failed=0
for row in "${rows[@]}"; do
    reader=${row%|*}
    want=${row##*|}
    printf '#!/usr/bin/env bash\nset -euo pipefail\nwriter | %s\n' "$reader" >"$work/script.sh"
    flagged=0
    "$check" "$work/script.sh" >"$work/found" || flagged=1
    # The output is captured, not sent to /dev/null: GNU grep stops at the
    # first match when it writes to /dev/null.
    ran=0
    bash -c "set -o pipefail; out=\$(writer | $reader)" 2>/dev/null || ran=$?
    if [ "$flagged" -ne "$want" ]; then
        echo "FAIL: | $reader: the check flagged it: $flagged, wanted $want ($(cat "$work/found"))"
        failed=1
    elif [ "$want" -eq 1 ] && [ "$ran" -eq 0 ]; then
        echo "FAIL: | $reader is flagged, but the slow writer's pipeline passed: the row shows nothing"
        failed=1
    elif [ "$want" -eq 0 ] && [ "$ran" -ne 0 ]; then
        echo "FAIL: | $reader is let pass, but the slow writer's pipeline failed with $ran"
        failed=1
    else
        echo "PASS: | $reader: flagged $flagged, the pipeline's exit $ran"
    fi
done
# A || is not a pipe, and a comment is not code.
printf '#!/usr/bin/env bash\ntrue || head -n 1 file\n# writer %s head -n 3\n' '|' >"$work/script.sh"
if ! "$check" "$work/script.sh"; then echo "FAIL: || or a comment flagged"; failed=1; fi
# A reader on the line after a continued one is seen with its pipe.
printf '#!/usr/bin/env bash\nwriter \\\n    %s head -n 3\n' '|' >"$work/script.sh"
if "$check" "$work/script.sh" >/dev/null; then echo "FAIL: a reader after a continued line was missed"; failed=1; fi
exit "$failed"
