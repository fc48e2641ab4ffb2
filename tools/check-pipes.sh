#!/usr/bin/env bash
# Finds pipelines whose reader may stop before its writer has finished
# (| head, | grep -q, | grep -m, | sed 3q, | awk '... exit', | read): under
# pipefail the writer's SIGPIPE or EPIPE then fails the pipeline, or not,
# depending on which process the scheduler ran first. A reader that takes all
# of its input (sed -n 1,3p, awk without exit, a captured variable and a
# here-string) has no such race.
#
#   tools/check-pipes.sh [FILE...]    (the project's scripts when none are named)
#
# Prints each finding as FILE:LINE: TEXT and exits 1 when there is one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -eq 0 ]; then
    mapfile -t files < <(cd "$root" && find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune \
                             -o -type f \( -name '*.sh' -o -path ./.ci/run \) -print | sed 's|^\./||' | sort)
    set -- "${files[@]/#/$root/}"
fi

# The readers that may leave early, and the pipe (not ||) before one.
readers=('head\b' 'read\b'
         'grep[[:space:]]+([^|]*[[:space:]])?-([a-zA-Z]*[qlLm]|-quiet|-silent|-max-count|-files-with)'
         "sed\\b[^|]*([0-9/;{]|^)q([[:space:]};'\"]|\$)"
         'awk\b[^|]*\bexit\b')
early="(^|[^|])\\|[[:space:]]*($(IFS='|'; echo "${readers[*]}"))"
found=0
for f in "$@"; do
    # Lines are joined where a command goes on (a trailing \ or |), so a reader
    # on the next line is seen with its pipe; comments are left out.
    while IFS=$'\t' read -r line text; do
        echo "${f#"$root"/}:$line: $text"
        found=1
    done < <(awk '
        { sub(/^[[:space:]]*#.*/, "") }
        { if (held == "") at = NR; held = held (held == "" ? "" : " ") $0 }
        /\\[[:space:]]*$/ { sub(/\\[[:space:]]*$/, "", held); next }
        /(^|[^|])\|[[:space:]]*$/ { next }
        { print at "\t" held; held = "" }
        END { if (held != "") print at "\t" held }
    ' "$f" | grep -P "^[0-9]+\t.*$early" || true)
done
exit "$found"
