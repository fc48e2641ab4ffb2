#!/usr/bin/env python3
"""Reads `strace -f -tt` of a Wine process during Auto Repeat and tells, per
cycle, what the console's thread did: how often it really slept and woke
(a wait on the Wine server that blocked), how many calls it made to the Wine
server (each one a context switch under Wine, a plain system call on Windows),
and how many threads the process started.

usage: wine-calls.py STRACE_LOG CONSOLE_TID
"""
import re
import sys

# Wine's server answers a request with a 64-byte reply on the thread's reply
# pipe, and ends a blocking wait with a 16-byte wake-up on its wait pipe.
REPLY = re.compile(r'(?:read\(\d+, |<\.\.\. read resumed>).*, 64\) = 64$')
WAKE = re.compile(r'(?:read\(\d+, |<\.\.\. read resumed>).*, 16\) = 16$')
COMMAND = re.compile(r'write\(\d+, "/D')  # each cycle's first command leaves


def main():
    log, tid = sys.argv[1], sys.argv[2]
    replies = wakes = cycles = threads = 0
    first = last = None
    for line in open(log, errors='replace'):
        fields = line.split(None, 2)
        if len(fields) < 3:
            continue
        who, when, call = fields
        call = call.rstrip()
        if call.startswith('clone'):
            threads += 1
        if who != tid:
            continue
        first = first or when
        last = when
        if REPLY.search(call):
            replies += 1
        elif WAKE.search(call):
            wakes += 1
        elif COMMAND.search(call):
            cycles += 1
    if not cycles:
        sys.exit("wine-calls: no cycle seen in " + log)
    print(f"bench: traced {cycles} cycles ({first} to {last}); per cycle, the console's thread "
          f"slept and woke {wakes / cycles:.1f} times and made {replies / cycles:.1f} calls to the Wine server; "
          f"the process started {threads / cycles:.1f} threads")


if __name__ == '__main__':
    main()
