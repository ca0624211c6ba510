#!/usr/bin/env python3
"""Reads a desktop entry as the freedesktop Desktop Entry specification describes it, apart
from our writer, for the tests.

  desktop_entry.py FILE KEY   prints the value of KEY in [Desktop Entry], string escapes undone
  desktop_entry.py FILE Exec  prints the program and each argument of Exec on a line of its own
                              (quoting and %% undone; field codes other than %% are refused)
"""
import sys

ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}


def unescape_string(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value) and value[i + 1] in ESCAPES:
            out.append(ESCAPES[value[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_exec(value):
    args, current, quoted, have = [], [], False, False
    i = 0
    while i < len(value):
        c = value[i]
        if quoted:
            if c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
                current.append(value[i + 1])
                i += 2
                continue
            if c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted, have = True, True
        elif c == " ":
            if current or have:
                args.append("".join(current))
            current, have = [], False
        else:
            current.append(c)
        i += 1
    if quoted:
        raise ValueError("unclosed quote in Exec")
    if current or have:
        args.append("".join(current))
    result = []
    for a in args:
        if "%" in a.replace("%%", ""):
            raise ValueError("field code in Exec argument: " + a)
        result.append(a.replace("%%", "%"))
    return result


def main():
    path, key = sys.argv[1], sys.argv[2]
    group = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                k, v = line.split("=", 1)
                if k.strip() == key:
                    v = unescape_string(v.strip())
                    print("\n".join(split_exec(v)) if key == "Exec" else v)
                    return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
