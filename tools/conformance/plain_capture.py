#!/usr/bin/env python3
"""Turns `tmux capture-pane -p -e` output into plain text rows.

tmux writes cells drawn with the DEC Special Graphics set as their ASCII
letters between SO and SI; a terminal shows the line-drawing characters, so
they are mapped to Unicode here. SGR sequences are dropped and trailing
blanks trimmed, as plain capture-pane output would have them.
"""

import re
import sys

# DEC Special Graphics, 0x5f to 0x7e (VT100 User Guide, table 3-9).
DEC_SPECIAL = dict(zip(
    range(0x5F, 0x7F),
    "\u00a0◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·"))

CSI = re.compile(r"\x1b\[[0-9;:?<=>]*[ -/]*[@-~]")
OTHER_ESC = re.compile(r"\x1b[\]P_^X].*?(\x1b\\|\x07)|\x1b[ -/]*[0-~]")


def plain(line):
    line = CSI.sub("", line)
    line = OTHER_ESC.sub("", line)
    out = []
    graphics = False
    for ch in line:
        if ch == "\x0e":
            graphics = True
        elif ch == "\x0f":
            graphics = False
        elif graphics and ord(ch) in DEC_SPECIAL:
            out.append(DEC_SPECIAL[ord(ch)])
        else:
            out.append(ch)
    return "".join(out).rstrip(" ")


for row in sys.stdin.read().split("\n")[:-1]:
    print(plain(row))
