#!/usr/bin/env python3
"""Turns the README's commands into one bash script that runs them in order.

A new user reads the README from the top and types what its code blocks
show, in one shell, from the folder the README says (this one): the script
does the same. An indented block whose lines start with "$ " is an example:
each command is run and what it printed is compared with the lines below it
(a time such as 05:02:25.281 stands for any time). Any other indented block
is commands, each run as written. A ```python block is saved under the name
its paragraph gives it ("save the example as `example.py`"). A command that
cannot be run as written here is in HOW, with what is done instead and why;
every other command of the README runs as it stands.

    tools/readme-commands.py README.md > readme.sh
"""

import re
import shlex
import sys

# Commands that are not simply run, by their text without the comment.
HOW = {
    "./run.sh": ("window-run", "a desktop program: up with Qt's offscreen platform, then ended by SIGTERM"),
    "./test.sh": ("elsewhere", "CI's first step runs it, from a fresh clone of the same commit"),
    "build/app/quarvzt-console": ("window", "a desktop program: up with Qt's offscreen platform, then ended by SIGTERM"),
    "build/sim/quarvzt-sim": ("background", "runs until stopped: kept running for the commands after it"),
    "build/app/quarvzt-demo --port /dev/pts/5": ("window-sim", "the pseudo-terminal that quarvzt-sim printed, as the README says"),
    "tools/package.sh": ("elsewhere", "tools/test-package.sh runs it, on a root of its own"),
    "sudo apt-get install ./build-release/quarvzt-console_1.0_amd64.deb": (
        "elsewhere", "tools/test-package.sh installs the package with apt-get, on a root of its own"),
    "sudo apt-get remove quarvzt-console": ("elsewhere", "tools/test-package.sh removes it and looks for what is left"),
    "sudo apt-get install python3-dev pybind11-dev": ("answer-yes", "apt-get asks before it installs: answered yes"),
    "sudo apt-get install python3-bme280": ("answer-yes", "apt-get asks before it installs: answered yes"),
    'sudo systemctl enable --now "quarvzt-i2c-serve@$(systemd-escape --path /dev/ttyUSB0)"': (
        "elsewhere", "a service for an adapter, on a machine with systemd and CUSE: tools/test-package.sh checks "
        "the unit the package installs, and tools/qemu/rig.sh runs the command it starts"),
    "PYTHONPATH=build/python python3 listen.py": (
        "bench-device", "needs an adapter on /dev/ttyUSB0: quarvzt-sim's pseudo-terminal is bound over it"),
}

TIME = re.compile(r"\d\d:\d\d:\d\d\.\d\d\d")


def blocks(text):
    """(kind, lines, the text since the block before) for each code block."""
    lines = text.split("\n")
    i = 0
    context = []
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^```(\w*)\s*$", line)
        if fence:
            j = i + 1
            while not lines[j].startswith("```"):
                j += 1
            yield ("fenced:" + fence.group(1), lines[i + 1:j], " ".join(context))
            i, context = j + 1, []
            continue
        indent = re.match(r"^( {4,})\S", line)
        if indent and (i == 0 or not lines[i - 1].strip()):
            width = len(indent.group(1))
            j = i
            while j < len(lines) and (lines[j].startswith(" " * width) or
                                      (not lines[j].strip() and j + 1 < len(lines) and lines[j + 1].startswith(" " * width))):
                j += 1
            yield ("indented", [l[width:] for l in lines[i:j]], " ".join(context))
            i, context = j, []
            continue
        context.append(line)
        i += 1


def command_of(line):
    """The command without a trailing comment: the words the shell would see."""
    words = shlex.split(line, comments=True)
    cut = len(line)
    while True:
        cut = line.rfind(" #", 0, cut)
        if cut == -1 or shlex.split(line[:cut], comments=True) != words:
            break
        line = line[:cut].rstrip()
    return line.strip()


def quote(text):
    return shlex.quote(text)


def pattern(line):
    """A bash regular expression for an expected line."""
    out = ""
    pos = 0
    for m in TIME.finditer(line):
        out += re.sub(r"([\\.^$*+?()\[\]{}|])", r"\\\1", line[pos:m.start()])
        out += "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
        pos = m.end()
    out += re.sub(r"([\\.^$*+?()\[\]{}|])", r"\\\1", line[pos:])
    return "^" + out + "$"


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    out = [open(__file__.replace("readme-commands.py", "readme-steps.sh"), encoding="utf-8").read()]
    counted = 0
    for kind, block, paragraph in blocks(text):
        if kind.startswith("fenced:"):
            if kind != "fenced:python":
                continue  # figures and listings, not commands
            names = re.findall(r"`(\w+\.py)`", paragraph)
            if not names:
                sys.exit("readme-commands: a Python block with no file name before it: " + block[0])
            out.append("save_file %s %s" % (quote(names[-1]), quote("\n".join(block) + "\n")))
            continue
        i = 0
        while i < len(block):
            line = block[i]
            if not line.strip():
                i += 1
                continue
            if line.startswith("$ "):
                command = line[2:]
                expected = []
                i += 1
                while i < len(block) and not block[i].startswith("$ "):
                    expected.append(block[i])
                    i += 1
                while expected and not expected[-1].strip():
                    expected.pop()
                out.append("example %s %s" % (quote(command), " ".join(quote(pattern(e)) for e in expected)))
                counted += 1
                continue
            command = command_of(line)
            how, why = HOW.get(command, ("run", ""))
            out.append("step %s %s %s" % (how, quote(command), quote(why)))
            counted += 1
            i += 1
    out.append("finish %d" % counted)
    print("\n".join(out))


if __name__ == "__main__":
    main()
