#!/usr/bin/env python3
"""Writes xtgettcap_answers.cpp: the ready XTGETTCAP replies, one per
capability name. Values not fixed below come from Debian's xterm-256color
terminfo entry (infocmp -x), with the terminfo escapes (\\E, ^X, \\r ...)
turned into the bytes they stand for and the % parameter codes kept.

Run: python3 core/stream/xtgettcap_gen.py > core/stream/xtgettcap_answers.cpp
"""
import subprocess

NAMES = {
    2: "xr Co am hs km op il rc ht el sc ed dl AX Tc Su XT ri u6 cr it u7 u8 u9 TN fd fe oc Ss Se Ms E3 BD BE PS PE XM xm RV rv XR",
    3: "Cmg cup kUP kIC kf1 kf2 kDN kf3 kf4 kf5 kDC bel vpa kf6 cbt kf7 kf8 kf9 csr cub knp cud tsl cuf tbc kbs cuu sgr rin dch kpp dim kri dl1 dsl ech rs1 npc el1 rev fsl rep hpa mir hts ich ccc bce il1 ind RGB",
    4: "kDC6 kf34 mc5i indn ich1 home msgr dch1 xenl ritm kind rmam cols rmir rmkx rmso rmul rmxx kf63 kf62 kf61 kf60 cuu1 sgr0 sitm acsc smam kf59 smir smkx smso smul smxx cuf1 cud1 cub1 kf58 kf57 bold kf56 kf55 kDC3 kDC4 kDC5 kxIN kDC7 kDN3 kf54 kDN4 kDN5 kDN6 kDN7 kEND kf53 kf52 kf51 kf50 kf49 kHOM kf48 kf47 kf46 kf45 kf44 Clmg kIC3 kIC4 kIC5 kIC6 kIC7 kLFT kf43 kf42 kf41 kf40 Smol kNXT kf39 kf38 kf37 kf36 kf35 kPRV kf33 kf32 kf31 kf30 Rmol kRIT kf29 kf28 kf27 kf26 kf25 Dsmg kUP3 kUP4 kUP5 kUP6 kUP7 Enmg kcbt kf24 kf23 kf22 kf21 kf20 kend kent Sync kf10 kf11 kf12 kf13 kf14 kf15 kf16 kf17 kf18 kf19",
    5: "kHOM4 kEND5 kcuu1 kcuf1 kcud1 kcub1 kRIT7 kRIT6 invis kRIT4 kRIT3 kPRV7 kPRV6 kPRV5 kPRV4 kPRV3 kRIT5 kNXT7 kNXT6 kNXT5 kNXT4 kNXT3 kLFT7 kLFT6 kLFT5 kLFT4 kLFT3 kHOM7 kHOM6 kEND7 kdch1 initc kHOM5 Smulx kEND6 kHOM3 kEND4 kEND3 clear kxOUT blink civis cnorm smcup smacs setaf flash cvvis setab pairs lines rmcup khome kich1 rmacs kmous",
    6: "colors Setulc",
    7: "fullkbd setrgbb setrgbf",
}
EXPECTED_COUNTS = {2: 41, 3: 51, 4: 120, 5: 56, 6: 2, 7: 3}

BOOLEANS = set("am hs km AX Tc Su XT npc mir ccc bce mc5i msgr xenl fullkbd".split())

ESC = "\x1b"
FIXED = {
    "Co": "256", "colors": "256", "RGB": "8", "cols": "80", "lines": "24", "it": "8", "pairs": "32767",
    "Ss": "\\E[%p1%d q", "Se": ESC + "[0 q", "Smulx": "\\E[4:%p1%dm",
    "Setulc": "\\E[58:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%d%;m",
    "setrgbf": "\\E[38:2:%p1%d:%p2%d:%p3%dm", "setrgbb": "\\E[48:2:%p1%d:%p2%d:%p3%dm",
    "Smol": ESC + "[53m", "Rmol": ESC + "[55m", "Sync": "\\E[?2026%?%p1%{1}%-%tl%eh%;",
    "Ms": "\\E]52;%p1%s;%p2%s\\007", "XM": "\\E[?1006;1000%?%p1%{1}%=%th%el%;",
    "xm": "\\E[<%i%p3%d;%p1%d;%p2%d;%?%p4%tM%em%;", "XR": ESC + "[>0q", "RV": ESC + "[>c",
    "rv": ESC + "\\\\[[0-9]+;[0-9]+;[0-9]+c", "fd": ESC + "[?1004l", "fe": ESC + "[?1004h",
    "BD": ESC + "[?2004l", "BE": ESC + "[?2004h", "PS": ESC + "[200~", "PE": ESC + "[201~",
    "E3": ESC + "[3J", "oc": ESC + "]104\\007",
    "initc": "\\E]4;%p1%d;rgb\\:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/%p4%{255}%*%{1000}%/%2.2X\\E\\\\",
    "Cmg": "\\E[%i%p1%d;%p2%ds", "Clmg": ESC + "[s", "Dsmg": ESC + "[?69l", "Enmg": ESC + "[?69h",
    "kxIN": ESC + "[I", "kxOUT": ESC + "[O", "kmous": ESC + "[<", "op": ESC + "[39;49m",
    "sgr0": ESC + "(B" + ESC + "[m", "cr": "\\r", "ind": "\\n", "ht": "\x09", "bel": "\x07", "kbs": "\x7f",
    "flash": ESC + "[?5h$<100/>" + ESC + "[?5l",
    "xr": ESC + "P>\\\\|[ -~]+a" + ESC + "\\\\",
    "TN": "xterm-brastel",
    # Strings that xterm-256color does not carry.
    "ich1": ESC + "[@",
    "tsl": ESC + "]2;", "fsl": "\x07", "dsl": ESC + "]2;" + ESC + "\\",
}


def terminfo():
    out = subprocess.run(["infocmp", "-x", "-1", "xterm-256color"], capture_output=True, text=True, check=True).stdout
    values = {}
    for line in out.splitlines():
        # Capabilities are the indented lines; the first holds the names.
        if not line.startswith("\t"):
            continue
        line = line.strip()
        entry = line.rstrip(",")
        if "=" in entry:
            name, value = entry.split("=", 1)
            values[name] = value
        elif "#" in entry:
            name, value = entry.split("#", 1)
            values[name] = str(int(value, 0))
        else:
            values[entry] = None
    return values


def decodeTerminfo(text):
    """Terminfo escapes to the bytes they stand for; % sequences stay."""
    simple = {"E": "\x1b", "e": "\x1b", "n": "\n", "l": "\n", "r": "\r", "t": "\t", "b": "\b", "f": "\f",
              "s": " ", "^": "^", "\\": "\\", ",": ",", ":": ":", "0": "\x80"}
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt.isdigit() and text[i + 1:i + 4].isdigit():
                out.append(chr(int(text[i + 1:i + 4], 8)))
                i += 4
                continue
            out.append(simple[nxt])
            i += 2
        elif ch == "^" and i + 1 < len(text):
            out.append("\x7f" if text[i + 1] == "?" else chr(ord(text[i + 1].upper()) & 0x1F))
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def hexText(text):
    return "".join("%02X" % b for b in text.encode("latin-1"))


def cString(data):
    out = []
    for ch in data:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        else:
            out.append('\\x%02x""' % code)
    return '"' + "".join(out) + '"'


def main():
    info = terminfo()
    rows = []
    for length in sorted(NAMES):
        names = NAMES[length].split()
        assert len(names) == EXPECTED_COUNTS[length], (length, len(names))
        for name in names:
            key = hexText(name)
            if name in BOOLEANS:
                reply = ESC + "P1+r" + key + ESC + "\\"
            else:
                value = FIXED.get(name)
                if value is None:
                    assert info.get(name) is not None, name
                    value = decodeTerminfo(info[name])
                reply = ESC + "P1+r" + key + "=" + hexText(value) + ESC + "\\"
            rows.append((name, key, reply))
    assert len(rows) == 273
    print("// Generated by xtgettcap_gen.py; do not edit.")
    print('#include "core/stream/xtgettcap_answers.h"')
    print()
    print("namespace vostra {")
    print()
    print("const XtgettcapAnswer xtgettcapAnswers[kXtgettcapAnswerCount] = {")
    for name, key, reply in rows:
        print("    {%s, %s},  // %s" % (cString(key), cString(reply), name))
    print("};")
    print()
    print("}  // namespace vostra")


main()
