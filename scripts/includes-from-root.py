#!/usr/bin/env python3
"""Rewrites `#include "Name.h"` of a header under src/ to its path from the src/ root ("store/Data.h").

Run it after moving a header, or on a branch written before includes were rooted. Headers of the test tree
and generated headers (ui_*.h, *.moc) are left alone; a name found in two folders is reported, not guessed.
"""
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
src = os.path.join(root, "src")
homes = {}
for folder, _, files in os.walk(src):
    for name in files:
        if name.endswith(".h"):
            homes.setdefault(name, []).append(os.path.relpath(os.path.join(folder, name), src))

pattern = re.compile(r'^(\s*#\s*include\s+")([^"]+)(")', re.M)
status = 0


def rewrite(path):
    global status
    with open(path, encoding="utf-8") as f:
        text = f.read()

    def replace(match):
        global status
        name = match.group(2)
        base = os.path.basename(name)
        found = homes.get(base)
        if not found:
            return match.group(0)
        if len(found) > 1:
            print(f"{path}: {name} is ambiguous: {found}", file=sys.stderr)
            status = 1
            return match.group(0)
        return match.group(1) + found[0] + match.group(3)

    new = pattern.sub(replace, text)
    if new != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)


for top in sys.argv[1:] or ["src", "tests", "bench", "fuzz"]:
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in files:
            if name.endswith((".h", ".cpp")):
                rewrite(os.path.join(folder, name))
sys.exit(status)
