#!/usr/bin/env python3
"""Records the raw bytes real programs write to a terminal.

Each case runs one program on a fresh pseudo-terminal of a fixed size with
TERM=xterm-256color, types its keys at fixed times and keeps every byte the
program writes. Nobody answers the program's queries, as in a session with
no client attached. Output: tests/conformance/recordings/NAME.bin.

    tools/conformance/record.py [NAME...]     # default: every case

Then run tools/conformance/reference.sh to take the reference screens.
Needs (Debian packages): vim, less, man-db, nano, dialog, whiptail, htop,
procps, emacs-nox, mc, ncdu, git, tmux, vttest, fzf, btop.
"""

import fcntl
import os
import pty
import select
import signal
import struct
import sys
import shutil
import subprocess
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "tests", "conformance", "recordings")
LIMIT = 200 * 1024
WORK = "/tmp/vostra-conformance"

ESC = b"\x1b"


def text_file(path):
    """A deterministic file: numbered lines, tabs, long lines, wide text."""
    words = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet "
             "kilo lima mike november oscar papa quebec romeo sierra tango").split()
    lines = []
    for i in range(1, 301):
        w = [words[(i * 7 + k * 3) % len(words)] for k in range(i % 9 + 2)]
        line = f"{i:04d} " + " ".join(w)
        if i % 10 == 3:
            line += "\tcol\tumns\there"
        if i % 25 == 7:
            line += " " + "long " * 30 + "end"
        if i % 40 == 11:
            line += " 漢字かなカナ 한국어 😀 wide"
        lines.append(line)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def listing_dir(path):
    """A directory of 90 entries of every kind for a coloured ls."""
    os.makedirs(path)
    stems = ["report", "data", "build", "notes", "image", "archive", "script", "config", "lib", "cache"]
    for i in range(90):
        name = f"{stems[i % len(stems)]}_{i:02d}" + [".txt", ".tar.gz", ".png", ".sh", "", ".c"][i % 6]
        full = os.path.join(path, name)
        kind = i % 6
        if kind == 4:
            os.makedirs(full)
        elif kind == 5 and i % 4 == 1:
            os.symlink("report_00.txt", full)
        else:
            with open(full, "w") as f:
                f.write("x" * i)
            if kind == 3:
                os.chmod(full, 0o755)


def git_repo(path):
    """A small repository with a few commits and a branch."""
    env = dict(os.environ, GIT_AUTHOR_NAME="A U Thor", GIT_AUTHOR_EMAIL="a@example.org",
               GIT_COMMITTER_NAME="A U Thor", GIT_COMMITTER_EMAIL="a@example.org",
               GIT_AUTHOR_DATE="2024-01-01T00:00:00Z", GIT_COMMITTER_DATE="2024-01-01T00:00:00Z",
               HOME=path)
    os.makedirs(path)

    def git(*args):
        subprocess.run(["git", "-C", path, *args], env=env, check=True, capture_output=True)

    git("init", "-q", "-b", "main")
    for i in range(6):
        with open(os.path.join(path, "file.txt"), "a") as f:
            f.write(f"line {i} of the file\n")
        with open(os.path.join(path, f"f{i}.c"), "w") as f:
            f.write(f"int f{i}(void) {{ return {i}; }}\n")
        git("add", ".")
        git("commit", "-q", "-m", f"Commit number {i}")
        if i == 2:
            git("branch", "side")
    git("checkout", "-q", "side")
    with open(os.path.join(path, "side.txt"), "w") as f:
        f.write("side branch\n")
    git("add", ".")
    git("commit", "-q", "-m", "Work on the side")
    git("checkout", "-q", "main")
    with open(os.path.join(path, "file.txt"), "a") as f:
        f.write("uncommitted 漢字 change\n")


C_SOURCE = r"""#include <stdio.h>
#include <stdlib.h>

/* A small program to look at with syntax colours. */
struct point {
    int x;
    int y;
};

static int distance(const struct point *a, const struct point *b) {
    int dx = a->x - b->x;
    int dy = a->y - b->y;
    return dx * dx + dy * dy;  // squared
}

int main(int argc, char **argv) {
    struct point points[] = {{1, 2}, {3, 4}, {5, 6}};
    const char *name = argc > 1 ? argv[1] : "world";
    printf("hello, %s\n", name);
    for (size_t i = 0; i + 1 < sizeof points / sizeof points[0]; ++i) {
        printf("%d\n", distance(&points[i], &points[i + 1]));
    }
    if (argc > 2) {
        fprintf(stderr, "too many arguments\n");
        return EXIT_FAILURE;
    }
    switch (argc) {
    case 0:
        break;
    default:
        puts("default");
    }
    return 0;
}
""" * 2


# In a list of keys: the screen at this point is compared too.
SNAP = object()


def keys(*items, gap=0.05):
    """Typing: each string is sent a byte at a time with a small gap; a
    number waits that many seconds; SNAP marks a checkpoint."""
    steps = []
    for item in items:
        if item is SNAP:
            steps.append((0, SNAP))
            continue
        if isinstance(item, (int, float)):
            steps.append((item, b""))
            continue
        data = item.encode() if isinstance(item, str) else item
        for b in data:
            steps.append((gap, bytes([b])))
    return steps


PS1 = r"\[\e[1;32m\]user@host\[\e[0m\]:\[\e[1;34m\]\w\[\e[0m\]\$ "

CASES = {
    # A shell with a coloured prompt: tabs, wide CJK and emoji text that
    # wraps at the margin, colours, a long coloured listing that scrolls.
    "shell_session": dict(
        argv=["bash", "--norc", "--noprofile", "-i"],
        steps=keys(0.5,
                   "ls -C -w 80 -T 8 --color=always -F listing\r", 0.8,
                   "printf 'a\\tb\\tc\\td\\n1234567\\t8\\t|\\n'\r", 0.3,
                   "printf '\\e[31mred\\e[0m \\e[1;4mbold-underline\\e[0m \\e[38;5;208morange\\e[0m \\e[48;2;10;20;30mtrue\\e[0m\\n'\r", 0.3,
                   "printf '漢字テキスト混在 mixed 한국어 😀👍🏽 e\\u0301 end\\n'\r", 0.3,
                   "printf '%.0s漢' {1..50}; echo\r", 0.3,
                   "printf 'x%.0s' {1..79}; printf '漢字\\n'\r", 0.3,
                   "printf 'done\\n'\r", 0.5),
        resizes=['60x20', '100x30', '80x24'],
        end="kill"),
    # Scroll regions set by a shell script: text scrolls inside rows 5..15,
    # reverse index at the region's top, then the region is reset.
    "scroll_regions": dict(
        argv=["bash", "--norc", "--noprofile", "-c",
              "clear; for i in $(seq 1 24); do echo \"background line $i\"; done; "
              "tput csr 4 14; tput cup 14 0; for i in $(seq 1 15); do echo \"region $i\"; done; "
              "tput cup 4 0; tput ri; tput ri; echo 'inserted by RI'; "
              "tput cup 8 10; tput il 2; echo 'after il'; tput cup 10 0; tput dl 1; "
              "tput csr 0 23; tput cup 23 0; echo 'bottom'; echo 'scrolls whole screen'"],
        steps=[(0.5, b"")],
        end="wait"),
    # vim without a vimrc: insert text, move, delete, a search, :set number,
    # a split window; the recording ends inside vim.
    "vim_edit": dict(
        argv=["vim", "-u", "NONE", "-N", "-i", "NONE", "notes.txt"],
        steps=keys(1.0, "i", "Hello from vim.\rSecond line with\ttab.\r", ESC, 0.3,
                   ":r long.txt\r", 0.5, "gg", "40j", "dd", "3x", "w", "cwCHANGED", ESC, 0.3,
                   "/juliet\r", 0.3, "n", "n", ":set number\r", 0.3, ":split\r", 0.3,
                   "\x05\x05\x05", "\x04", 0.3, "\x17w", "G", "\x15", 0.5),
        end="kill"),
    # vim editing a file, then :wq back to the shell's screen.
    "vim_quit": dict(
        argv=["bash", "--norc", "--noprofile", "-i"],
        steps=keys(0.5, "echo before vim\r", 0.3, "vim -u NONE -N -i NONE quit.txt\r", 1.0,
                   "ione\rtwo\rthree", ESC, ":wq\r", 0.6, "cat quit.txt\r", 0.5),
        end="kill"),
    # less on a long file: paging forward and back, a search with
    # highlighting, a long line chopped, then half-page moves.
    "less_paging": dict(
        argv=["less", "long.txt"],
        steps=keys(0.6, " ", " ", "b", "/oscar\r", 0.3, "n", "n", "N", "\x04", "\x15",
                   "-S\r", 0.3, "G", "?wide\r", 0.4),
        resizes=['100x30', '70x20'],
        end="kill"),
    # A man page through less, scrolled and searched.
    "man_page": dict(
        argv=["man", "ls"],
        env={"MANPAGER": "less", "PAGER": "less"},
        steps=keys(1.2, " ", "/sort\r", 0.3, "j", "j", "j", "k", 0.4),
        end="kill"),
    # The same man page at 132 columns by 40 rows.
    "man_page_132x40": dict(
        argv=["man", "bash"],
        env={"MANPAGER": "less", "PAGER": "less"},
        cols=132, rows=40,
        steps=keys(1.5, " ", " ", "/SHELL GRAMMAR\r", 0.5, "\x04", 0.5),
        end="kill"),
    # top's first screen (one iteration, then it exits).
    "top_once": dict(
        argv=["top", "-n", "1"],
        steps=[(1.5, b"")],
        end="wait"),
    # htop: meters, process list, then F2 setup screen, back, quit.
    "htop": dict(
        argv=["htop", "--no-mouse"],
        steps=keys(1.5, "\x1bOQ", 0.8, ESC, 0.8, "t", 0.8),
        end="kill"),
    # dialog: a checklist box with the line-drawing characters.
    "dialog_checklist": dict(
        argv=["dialog", "--backtitle", "Conformance", "--checklist", "Choose toppings:", "15", "50", "5",
              "1", "Cheese", "on", "2", "Tomato", "off", "3", "漢字 wide", "off", "4", "Olives", "on",
              "5", "Peppers", "off", "6", "Onions", "off"],
        steps=keys(0.8, "\x1b[B", "\x1b[B", " ", "\x1b[B", 0.5),
        end="kill"),
    # whiptail: a yes/no box, then a menu.
    "whiptail_yesno": dict(
        argv=["bash", "--norc", "--noprofile", "-c",
              "whiptail --title 'Question' --yesno 'Proceed with the operation?' 10 40; "
              "whiptail --title 'Menu' --menu 'Pick one' 16 50 6 a 'First item' b 'Second item' "
              "c 'Third item' d 'Fourth item'"],
        steps=keys(0.8, "\r", 0.8, "\x1b[B", "\x1b[B", 0.5),
        end="kill"),
    # nano: typing, a cut and paste, the help screen, back, search.
    "nano_edit": dict(
        argv=["nano", "--ignorercfiles", "nano.txt"],
        steps=keys(0.8, "First line typed in nano.\rSecond line\twith tab.\r", 0.2,
                   "漢字 and 😀 here\r", "\x0b", "\x15", "\x15", 0.2,
                   "\x07", 0.5, "\x18", 0.3, "\x17line\r", 0.3, "\x1b[A", "end of text", 0.5),
        end="kill"),
    # emacs in the terminal: a buffer with text, a split window, scrolling.
    "emacs_edit": dict(
        argv=["emacs", "-nw", "-Q", "long.txt"],
        steps=keys(2.5, "\x16", 0.3, "\x16", 0.3, "\x18" "2", 0.4, "\x0e" * 5, "\x05",
                   " appended", 0.3, "\x18" "o", 0.3, "\x1b>", 0.4, "\x0c", 0.6),
        end="kill"),
    # Line editing in bash: a command longer than a row, cursor moves,
    # insertion and deletion inside the wrapped line, wide characters,
    # history recall, reverse search, clear screen.
    "readline_editing": dict(
        argv=["bash", "--norc", "--noprofile", "-i"],
        steps=keys(0.5, "echo " + "word " * 20 + "漢字テキスト tail", 0.2,
                   "\x1b[D" * 30, "INSERTED", "\x01", "\x1b[C" * 5, "\x04\x04\x04", "\x05",
                   "\x17", "漢字", "\r", 0.3,
                   "echo second command\r", 0.3, "\x1b[A", "\x1b[A", "\x1b[B", " more", "\r", 0.3,
                   "\x12word", 0.3, "\x07", "\x0c", 0.3, "echo after clear\r", 0.3,
                   "printf '%s\\n' 'line one' 'line two'", "\x1b[D" * 10, 0.4),
        resizes=['40x24', '80x24'],
        end="kill"),
    # terminfo capabilities as curses programs send them: insert mode,
    # ICH/DCH/ECH, erase to start of line and screen, tab stops, writing
    # with autowrap off, save and restore, repeat, indexed scrolls, wide
    # characters cut by overwriting and erasing, combining marks.
    "terminfo_editing": dict(
        argv=["bash", "--norc", "--noprofile", "-c", r"""
clear
for i in $(seq 1 23); do printf 'row %02d abcdefghijklmnopqrstuvwxyz 0123456789 漢字かな ABCDEFGHIJ\n' $i; done
tput cup 0 4; tput smir; printf '<ins>'; tput rmir
tput cup 1 4; tput ich 3; printf '+++'
tput cup 2 4; tput dch 5
tput cup 3 10; tput ech 6
tput cup 4 20; tput el1
tput cup 5 50; printf 'X'
tput cup 6 49; printf 'Y'
tput cup 7 48; tput dch 1
tput cup 8 47; tput ich 1
tput cup 9 0; tput tbc; tput cup 9 5; tput hts; tput cup 9 13; tput hts; tput cup 9 0; printf '\tA\tB\tC\n'
tput hts; tput cup 10 0; tput rmam; printf '%s' 'no wrap: ' $(seq 1 40); tput smam
tput cup 11 0; tput sc; tput cup 20 30; printf 'far'; tput rc; printf 'back'
tput cup 12 0; printf '=\e[29b'
tput csr 13 17; tput cup 13 0; tput indn 2; tput rin 1; tput csr 0 23
tput cup 18 40; printf 'e\u0301 a\u0308\u0323 n\u0303'
tput cup 19 78; printf '漢'
tput cup 20 79; printf '字'
tput cup 21 40; tput ed
tput cup 22 0; printf '\e[2K'; printf 'tail of script'
tput cup 23 0
"""],
        steps=[(0.5, b"")],
        end="wait"),
    # vim with syntax highlighting on a C file: numbers, a cursor line,
    # scrolling by lines (scroll regions), a vertical split, visual mode.
    "vim_syntax": dict(
        argv=["vim", "-u", "NONE", "-N", "-i", "NONE", "--cmd", "syntax on", "main.c"],
        steps=keys(1.0, ":set number relativenumber cursorline\r", 0.3, "\x05" * 3, "\x19", 0.2,
                   "30G", "\x05" * 4, 0.2, ":vsplit\r", 0.4, "gg", "Vjjj", 0.3, ESC, "\x17l",
                   "\x04", 0.4),
        end="kill"),
    # Midnight Commander: two panels of line drawing, a menu, a dialog.
    "mc_panels": dict(
        argv=["mc", "--nomouse", "--nosubshell", "listing", "/tmp/vostra-conformance"],
        env={"MC_HOME": "/tmp/vostra-conformance"},
        steps=keys(2.0, "\x1b[B" * 12, 0.3, "\t", "\x1b[B" * 3, 0.3, "\x1bOR", 0.6, ESC, 0.3, ESC, 0.6,
                   "\x1b[21~", 0.5),
        end="kill"),
    # ncdu scanning a directory, then its help window.
    "ncdu_scan": dict(
        argv=["ncdu", "-x", "listing"],
        steps=keys(1.2, "j", "j", "j", 0.3, "?", 0.6),
        end="kill"),
    # git: a coloured log graph and a coloured diff through less -R.
    "git_log_diff": dict(
        argv=["bash", "--norc", "--noprofile", "-c",
              "cd repo && git -c color.ui=always log --graph --oneline --decorate --all | less -R && "
              "git -c color.ui=always diff HEAD~2 | less -R"],
        env={"LESS": "", "GIT_PAGER": "less -R"},
        steps=keys(1.0, "q", 0.6, "j", "j", " ", 0.4),
        end="kill",
        setup="git"),
    # Emoji sequences, flags, variation selectors and combining marks
    # printed by a program, with a cursor report of each line's end.
    "unicode_text": dict(
        argv=["python3", "-c", r"""
import sys
lines = [
    "plain ascii line",
    "combining: e\u0301 o\u0308 a\u0323\u0302 end",
    "cjk: 漢字かなカナ 한국어 ｆｕｌｌ end",
    "emoji: 😀 🎉 🚀 end",
    "skin tone: 👍🏽 👋🏿 end",
    "zwj: 👨\u200d👩\u200d👧 end",
    "flags: 🇩🇪 🇯🇵 end",
    "vs16: \u2764\ufe0f \u263a\ufe0f end",
    "vs15: \u2764\ufe0e end",
    "hangul jamo: \u1100\u1161\u11a8 end",
    "zero width: a\u200bb end",
    "box: ┌─┬─┐ │ │ │ └─┴─┘ ░▒▓█ end",
]
for line in lines:
    sys.stdout.write(line + "\r\n")
sys.stdout.write("漢" * 45 + "\r\n")
sys.stdout.write("x" * 79 + "😀" + "after\r\n")
sys.stdout.flush()
"""],
        steps=[(0.6, b""), (0, SNAP), (1.0, b""), (0, SNAP)],
        resizes=['30x24', '2x3', '81x24'],
        end="wait"),
    # vttest, the VT100 test program: every screen of its cursor movement
    # test, its screen features test (wrap, tabs, column mode, smooth and
    # jump scrolling in regions, origin mode, renditions, save/restore),
    # its character sets and its VT102 insert/delete tests at 80 columns.
    "vttest_cursor": dict(
        argv=["vttest"],
        steps=keys(1.5, "\r", 1.0, "1\r", *[x for _ in range(6) for x in (1.0, SNAP, "\r")], 0.8),
        end="kill"),
    "vttest_screen": dict(
        argv=["vttest"],
        steps=keys(1.5, "\r", 1.0, "2\r", *[x for _ in range(15) for x in (2.5, SNAP, "\r")], 0.8),
        end="kill"),
    "vttest_charsets_vt102": dict(
        argv=["vttest"],
        steps=keys(1.5, "\r", 1.0, "3\r", 1.0, SNAP, "\r", 0.8, "8\r",
                   *[x for _ in range(6) for x in (1.5, SNAP, "\r")], 1.5),
        end="kill"),
    # vttest's known-bugs menu: scrolling region, wrap with cursor
    # addressing, funny scroll regions.
    "vttest_bugs": dict(
        argv=["vttest"],
        steps=keys(1.5, "\r", 1.0, "9\r", 0.8, "2\r", 2.0, SNAP, "\r", 0.8, "7\r", 1.0, SNAP, "\r", 0.8,
                   "9\r", 2.0, SNAP, "\r", 0.8),
        end="kill"),
    # A flood of styled output through the scrollback: every cell its own
    # true colour, 256-colour runs, OSC 8 hyperlinks, emoji clusters, CJK
    # and combining marks, for long enough that pages fill, grow their
    # style, grapheme and hyperlink stores and are recycled.
    "scrollback_flood": dict(
        argv=["python3", "-c", r"""
import sys, time
w = sys.stdout.write
for i in range(800):
    if i in (300, 600):
        sys.stdout.flush()
        time.sleep(1.0)
    k = i % 7
    if k == 0:
        w(''.join('\x1b[38;2;%d;%d;%dm%s' % ((i * 7 + c * 3) % 256, (c * 11) % 256, (i + c) % 256, chr(65 + (i + c) % 26)) for c in range(40)))
        w('\x1b[0m\r\n')
    elif k == 1:
        w('\x1b]8;id=l%d;https://example.org/item/%d\x1b\\\\link %d\x1b]8;;\x1b\\\\ ' % (i % 50, i, i))
        w('\x1b[48;5;%dm 256 \x1b[0m %s\r\n' % (i % 256, '漢字かな' * (i % 5)))
    elif k == 2:
        w('emoji %d: ' % i + '👍🏽 👨\u200d👩\u200d👧 🇯🇵 e\u0301 ' * (1 + i % 3) + '\r\n')
    elif k == 3:
        w('\x1b[1;3;4;9mdecorated\x1b[22;23;24;29m plain \x1b[4:3;58;2;255;0;0mcurly\x1b[0m %05d\r\n' % i)
    elif k == 4:
        w(('wrapped line %d ' % i) * 12 + '\r\n')
    elif k == 5:
        w('\x1b[7m' + ('%d' % i).center(78) + '\x1b[27m\r\n')
    else:
        w('tab\t%d\tend\t\x1b[K\r\n' % i)
w('\x1b[2J\x1b[3J\x1b[H')
for i in range(30):
    w('after clear %d \x1b[38;5;%dm%s\x1b[0m\r\n' % (i, i, '█' * (i % 40)))
sys.stdout.flush()
"""],
        steps=[(0.6, b""), (0, SNAP), (1.0, b""), (0, SNAP)],
        resizes=['50x30', '120x20'],
        end="wait"),
    # tmux as a program: a nested client drawing split panes, a status
    # line, scrolling output in one pane while the other stays, copy mode.
    "tmux_client": dict(
        argv=["tmux", "-L", "vostra-conformance-inner", "-f", "/dev/null", "new-session",
              "bash --norc --noprofile -i"],
        steps=keys(1.0, "seq 1 40\r", 0.4, "\x02%", 0.6, "ls -C --color=always listing\r", 0.5,
                   "\x02\"", 0.6, "printf '漢字 wide 😀 and colours \\e[31mred\\e[0m\\n'\r", 0.4, SNAP,
                   "\x02o", 0.3, "\x02[", 0.3, "\x1b[A" * 5, 0.3, "q", 0.3, "\x02z", 0.6, SNAP, "\x02z", 0.6,
                   "exit\r", 0.5, "exit\r", 0.5, "exit\r", 0.8),
        end="wait"),
    # Printing at the edges, as programs that print wide and combined text
    # at the right margin meet it: a combining mark while the wrap is
    # pending, a narrow character that a variation selector widens in the
    # last column, a wide character with autowrap off, wide characters in
    # insert mode, REP after wide and combined characters, erasing and
    # overwriting half of a wide character, save and restore while the wrap
    # is pending.
    "edge_printing": dict(
        argv=["bash", "--norc", "--noprofile", "-c", r"""
x79=$(printf 'x%.0s' {1..79}); x78=$(printf 'x%.0s' {1..78})
printf '\e[H\e[2J'
printf '\e[1;1H%s' "$x79"; printf 'e\u0301'; printf 'Z'
printf '\e[3;1H%s' "$x78"; printf '\u2764\ufe0f'; printf 'Z'
printf '\e[4;1H%s' "$x79"; printf '\u2764\ufe0f'; printf 'Z'
printf '\e[6;1H\e[?7l%s漢字\e[?7h' "$x78"
printf '\e[7;1H\e[?7l%s漢\e[?7h' "$x79"
printf '\e[8;1Habcdef\r\e[4h漢字\e[4l'
printf '\e[9;1H漢\e[3b|e\u0301\e[2b|'
printf '\e[10;1H漢字かな\e[3G\e[1X|'
printf '\e[11;1H漢字かな\e[4G*'
printf '\e[12;1H漢字かな\e[2G\e[1@'
printf '\e[13;1H%s' "$x79"; printf 'W\e7\r\e8V'
printf '\e[15;1H%s' "$x79"; printf 'W\b\bQR'
printf '\e[16;1H%s' "$x79"; printf 'W\tT'
printf '\e[18;1Ha\u200db \U0001F469\u200d\U0001F4BB c \U0001F1FA\U0001F1F8\U0001F1E8 d'
printf '\e[5;70r\e[?6h\e[?6l\e[r'
printf '\e[20;1H\e[K1\e[20;79H\u00e9\u0302\u0323end'
printf '\e[22;1Hlast\e[24;80HX\e[24;1H'
"""],
        steps=[(0.5, b"")],
        end="wait"),
    # fzf below the prompt (--height): it draws in the rows under the
    # cursor, scrolling the shell's screen up to make room, then clears its
    # rows and prints the choice.
    "fzf_inline": dict(
        argv=["bash", "--norc", "--noprofile", "-i"],
        steps=keys(0.5, "seq 1 30; ls listing | fzf --height=12 --border --reverse\r", 1.5, "dat", 0.4,
                   "\x1b[B", "\x1b[B", 0.4, SNAP, "\r", 0.6, "echo done\r", 0.4),
        end="kill"),
    # btop: braille graphs, true colour boxes, rounded corners.
    "btop": dict(
        argv=["btop", "--utf-force"],
        env={"HOME": "/tmp/vostra-conformance"},
        steps=keys(2.5, SNAP, "m", 1.0, "q", 0.5),
        end="kill"),
    # Overstrike formatting written straight to the terminal: man's bold
    # and underline as character, backspace, character, also over wide
    # characters, as pagers that pass it through leave it.
    "overstrike": dict(
        argv=["bash", "--norc", "--noprofile", "-c",
              "MAN_KEEP_FORMATTING=1 MANWIDTH=80 man ls 2>/dev/null | sed -n 1,30p; "
              "printf '\\xe6\\xbc\\xa2\\b\\b\\xe6\\xbc\\xa2 _\\b\\xe5\\xad\\x97 bold: B\\bBo\\bol\\bld\\bd\\n'"],
        env={"MANPAGER": "cat", "PAGER": "cat", "GROFF_NO_SGR": "1"},
        steps=[(1.5, b"")],
        end="wait"),
    # vttest's ECMA-48 cursor movement tests (HPA, CBT, CHA, CHT, HPR, VPA,
    # CNL, CPL, VPR) and its REP, SD and SU tests, one screen each.
    "vttest_ecma48": dict(
        argv=["vttest"],
        steps=keys(1.5, "\r", 1.0, "11\r", 0.8, "5\r", 0.8,
                   *[x for k in "123456789" for x in (k + "\r", 1.0, SNAP, "\r", 0.6)],
                   "0\r", 0.6, "7\r", 0.8,
                   *[x for k in "236" for x in (k + "\r", 1.0, SNAP, "\r", 0.6)]),
        end="kill"),
}


def run_case(name, case, work):
    cols = case.get("cols", 80)
    rows = case.get("rows", 24)
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": work,
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "PS1": PS1,
        "SHELL": "/bin/bash",
        "USER": "user",
        "LESSHISTFILE": "-",
        "HISTFILE": "/dev/null",
        "COLUMNS": str(cols),
        "LINES": str(rows),
    }
    env.update(case.get("env", {}))
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        os.chdir(work)
        os.execvpe(case["argv"][0], case["argv"], env)
    os.close(slave)
    out = bytearray()
    steps = list(case["steps"])
    deadline = time.monotonic()
    exited = False

    def pump(until):
        nonlocal exited
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                return
            try:
                data = os.read(master, 65536)
            except OSError:
                exited = True
                return
            if not data:
                exited = True
                return
            out.extend(data)

    checkpoints = []
    for delay, data in steps:
        deadline = time.monotonic() + delay
        pump(deadline)
        if data is SNAP:
            checkpoints.append(len(out))
            continue
        if data and not exited:
            os.write(master, data)
    if case["end"] == "wait":
        pump(time.monotonic() + 10)
    else:
        pump(time.monotonic() + 0.3)
        os.kill(pid, signal.SIGKILL)
    os.close(master)
    os.waitpid(pid, 0)
    if len(out) > LIMIT:
        raise SystemExit(f"{name}: {len(out)} bytes, more than {LIMIT}")
    with open(os.path.join(OUT, name + ".bin"), "wb") as f:
        f.write(out)
    with open(os.path.join(OUT, name + ".size"), "w") as f:
        f.write(f"{cols} {rows}\n")
        if checkpoints:
            f.write("checkpoints " + " ".join(str(c) for c in checkpoints) + "\n")
        if case.get("resizes"):
            f.write("resizes " + " ".join(case["resizes"]) + "\n")
    print(f"{name}: {len(out)} bytes at {cols}x{rows}")


def main():
    names = sys.argv[1:] or list(CASES)
    os.makedirs(OUT, exist_ok=True)
    for name in names:
        # A fixed folder, so that prompts and titles come out the same.
        work = WORK
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        text_file(os.path.join(work, "long.txt"))
        listing_dir(os.path.join(work, "listing"))
        with open(os.path.join(work, "main.c"), "w") as f:
            f.write(C_SOURCE)
        if CASES[name].get("setup") == "git":
            git_repo(os.path.join(work, "repo"))
        run_case(name, CASES[name], work)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
