#!/usr/bin/env bash
# tools/check-pipes.sh judged against pipelines run for real: a writer of a
# text far larger than any pipe and any reader's buffer, into each reader,
# under pipefail. Every reader the check flags must fail such a pipeline, and
# every reader it lets pass must take the whole text and succeed.
#
#   tests/check-pipes-test.sh PATH-TO-check-pipes.sh
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# About 10 MiB written in one go: a reader that leaves early (whatever it
# buffers first, as mawk does 4 KiB) leaves megabytes unwritten behind a full
# 64 KiB pipe, so the writer meets SIGPIPE however the scheduler runs the two.
seq 1 400000 | sed 's/.*/line & of the help/' >"$work/help"
export help="$work/help"
writer() { cat "$help"; }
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
        echo "FAIL: | $reader is flagged, but the writer's pipeline passed: the row shows nothing"
        failed=1
    elif [ "$want" -eq 0 ] && [ "$ran" -ne 0 ]; then
        echo "FAIL: | $reader is let pass, but the writer's pipeline failed with $ran"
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
