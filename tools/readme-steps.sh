#!/usr/bin/env bash
# How each of the README's commands is run, for tools/readme-commands.py,
# which puts the commands after this. Run by a user from the clone's folder,
# in one shell, so what a command sets (PATH) holds for those after it.
set -uo pipefail
logs="$HOME/readme-logs"
mkdir -p "$logs"
failures=0
runs=0
elsewhere=0
background=()

say() { echo "readme: $*"; }
fail() { echo "readme: FAILED: $*"; failures=$((failures + 1)); }
# Sets the caller's log to a file of its own: not in $(...), whose subshell
# would leave the count as it was and give every step the same file.
next_log() { runs=$((runs + 1)); log="$logs/$runs.log"; }
# How a child that has ended ended, from wait's status.
how_ended() { # status
    if [ "$1" -gt 128 ]; then echo "killed by SIG$(kill -l $(($1 - 128)))"; else echo "exit $1"; fi
}

# Starts a command in a process group of its own; its pid in $started.
start() { # log, command
    setsid bash -c "$2" >"$1" 2>&1 </dev/null &
    started=$!
}
# Waits up to $2 s for a line matching $3 in log $1 while pid $4 runs.
await() {
    local end=$((SECONDS + $2))
    while [ $SECONDS -lt "$end" ]; do
        grep -qE "$3" "$1" && return 0
        kill -0 "$4" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
# A desktop program is up and stays up, then SIGTERM ends it within 2 s.
up_then_ended() { # command, log, pid, what shows it is up (empty: only that it stays)
    if [ -n "$4" ] && ! await "$2" 3600 "$4" "$3"; then
        fail "$1: never came up"; sed -n 1,40p "$2"; return 1
    fi
    sleep 3
    if ! kill -0 "$3" 2>/dev/null; then
        local status=0
        wait "$3" 2>/dev/null || status=$?
        fail "$1: ended by itself ($(how_ended "$status"))"; sed -n 1,40p "$2"; return 1
    fi
    kill -TERM -- "-$3"
    local end=$((SECONDS + 2))
    while kill -0 "$3" 2>/dev/null && [ $SECONDS -lt "$end" ]; do sleep 0.1; done
    if kill -0 "$3" 2>/dev/null; then
        fail "$1: still running 2 s after SIGTERM"; kill -KILL -- "-$3"; return 1
    fi
    wait "$3" 2>/dev/null
    return 0
}

step() { # how, command, why
    local how=$1 command=$2 why=$3 log rc
    next_log
    case "$how" in
    run)
        say "\$ $command"
        eval "$command" </dev/null >"$log" 2>&1
        rc=$?
        cat "$log"
        [ "$rc" -eq 0 ] || fail "$command: exit $rc" ;;
    answer-yes)
        say "\$ $command   ($why)"
        eval "$command" <<<y >"$log" 2>&1 || { rc=$?; sed -n 1,40p "$log"; fail "$command: exit $rc"; } ;;
    elsewhere)
        say "not run here: $command ($why)"
        elsewhere=$((elsewhere + 1)) ;;
    window-run)
        say "\$ $command   ($why)"
        local before after begun=$SECONDS
        before=$(dpkg-query -W -f='${Package}\n' | wc -l)
        start "$log" "$command"
        # The demo's own line ends so; a failed build's excerpt that run.sh
        # prints can show the printf that writes it, but not at a line's end.
        if up_then_ended "$command" "$log" "$started" "as Comm Port 1\\.\$"; then
            after=$(dpkg-query -W -f='${Package}\n' | wc -l)
            say "$command installed $((after - before)) packages; the demo was up after $((SECONDS - begun - 3)) s, on $(nproc) cores"
        fi ;;
    window)
        say "\$ $command   ($why)"
        start "$log" "$command"
        up_then_ended "$command" "$log" "$started" "" && say "$command: up, and ended by SIGTERM" ;;
    window-sim)
        [ -n "${sim_pty:-}" ] || { fail "$command: no quarvzt-sim before it"; return; }
        command=${command//\/dev\/pts\/5/$sim_pty}
        say "\$ $command   ($why)"
        start "$log" "$command"
        up_then_ended "$command" "$log" "$started" "as Comm Port 1\\.\$" && say "$command: up, and ended by SIGTERM" ;;
    background)
        say "\$ $command &   ($why)"
        start "$log" "$command"
        if await "$log" 60 "simulator on /dev/pts/[0-9]+" "$started"; then
            sim_pty=$(sed -n 's/^Quarv\/ZT simulator on \(\/dev\/pts\/[0-9]*\).*/\1/p' "$log")
            background+=("$started")
            say "it printed: $(sed -n 1p "$log")"
        else
            fail "$command: printed no pseudo-terminal"; cat "$log"
        fi ;;
    bench-device)
        # The adapter on /dev/ttyUSB0 is quarvzt-sim, bound over that path in
        # a mount namespace of the command's own; the command runs as written.
        say "\$ $command   ($why)"
        local simlog="$logs/bench-sim.log"
        start "$simlog" build/sim/quarvzt-sim
        if ! await "$simlog" 60 "simulator on /dev/pts/[0-9]+" "$started"; then
            fail "$command: no simulator for it"; return
        fi
        local pty sim=$started
        pty=$(sed -n 's/^Quarv\/ZT simulator on \(\/dev\/pts\/[0-9]*\).*/\1/p' "$simlog")
        sudo touch /dev/ttyUSB0
        sudo unshare --mount --propagation private sh -c \
            'mount --bind "$1" /dev/ttyUSB0 && exec setpriv --reuid="$2" --regid="$3" --init-groups bash -c "$4"' \
            sh "$pty" "$(id -u)" "$(id -g)" "$command" </dev/null >"$log" 2>&1
        rc=$?
        cat "$log"
        kill -TERM -- "-$sim" 2>/dev/null
        sudo rm -f /dev/ttyUSB0
        [ "$rc" -eq 0 ] || fail "$command: exit $rc"
        grep -q '^<- /O<CR>' "$simlog" || fail "$command: the adapter on /dev/ttyUSB0 was never opened" ;;
    *) fail "no way to run $command ($how)" ;;
    esac
}

# Runs an example's command and compares what it printed, line by line, with
# the README's lines (bash patterns).
example() { # command, pattern...
    local command=$1 out rc
    shift
    say "\$ $command"
    out=$(eval "$command" 2>&1 </dev/null)
    rc=$?
    printf '%s\n' "$out"
    local -a got=()
    local ok=1 i
    mapfile -t got <<<"$out"
    # Trailing blanks are kept by no README.
    for i in "${!got[@]}"; do got[$i]=${got[$i]%"${got[$i]##*[! ]}"}; done
    i=0
    [ "$#" -eq "${#got[@]}" ] || ok=0
    for want in "$@"; do
        [[ "${got[$i]:-}" =~ $want ]] || ok=0
        i=$((i + 1))
    done
    [ "$rc" -eq 0 ] || fail "$command: exit $rc"
    [ "$ok" -eq 1 ] || fail "$command: printed other lines than the README shows ($# lines there, ${#got[@]} here)"
}

save_file() { # name, text
    say "saved as $1, as the README says"
    printf '%s' "$2" >"$1"
}

finish() { # the number of commands in the README
    for pid in "${background[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
    say "$1 commands: $(($1 - elsewhere)) run here, $elsewhere run by another step of CI, $failures failed"
    [ "$failures" -eq 0 ]
    exit $?
}

