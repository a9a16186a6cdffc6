#!/usr/bin/env python3
"""Copies the DLLs the staged program imports into its folder and fails when one is missing.

Every .exe and .dll under --stage is read with `x86_64-w64-mingw32-objdump -p` (its import table).
The main program, its plugins and the module share one process whose DLL search starts at the
program's folder, so their DLLs go to the stage's top folder; a program in a subfolder (the
extraction helper) is a process of its own, so its DLLs go beside it. A DLL is taken from the
--search folders, in order; names that Windows provides (listed in --system, and the api-ms-win-*
sets) stay out. Anything else is an error: the program would not start.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$", re.M)


def imports(path):
    out = subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout
    return DLL_NAME.findall(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stage", required=True)
    ap.add_argument("--search", action="append", default=[])
    ap.add_argument("--system", required=True)
    ap.add_argument("--check-only", action="store_true")
    args = ap.parse_args()
    stage = os.path.abspath(args.stage)
    with open(args.system, encoding="utf-8") as f:
        system = {l.strip().lower() for l in f if l.strip() and not l.startswith("#")}

    def is_system(name):
        n = name.lower()
        return n in system or n.startswith("api-ms-win-") or n.startswith("ext-ms-")

    def find(name):
        for folder in args.search:
            for entry in os.listdir(folder):
                if entry.lower() == name.lower():
                    return os.path.join(folder, entry)
        return None

    pes = []
    for dirpath, _, files in os.walk(stage):
        for f in files:
            if f.lower().endswith((".exe", ".dll")):
                pes.append(os.path.join(dirpath, f))

    def home(pe):
        # Where the process that loads `pe` looks for its DLLs.
        if pe.lower().endswith(".exe"):
            return os.path.dirname(pe)
        return stage

    missing, copied = [], []
    queue = [(pe, home(pe)) for pe in sorted(pes)]
    seen = set()
    while queue:
        pe, folder = queue.pop(0)
        if (pe, folder) in seen:
            continue
        seen.add((pe, folder))
        present = {n.lower() for n in os.listdir(folder)}
        for name in imports(pe):
            if is_system(name):
                continue
            if name.lower() in present:
                queue.append((os.path.join(folder, next(e for e in os.listdir(folder) if e.lower() == name.lower())), folder))
                continue
            source = None if args.check_only else find(name)
            if source is None:
                missing.append(f"{os.path.relpath(pe, stage)} imports {name}, which is not in {os.path.relpath(folder, stage) or '.'}")
                continue
            target = os.path.join(folder, os.path.basename(source))
            shutil.copy2(source, target)
            copied.append(os.path.relpath(target, stage))
            present.add(name.lower())
            queue.append((target, folder))
    for c in sorted(copied):
        print(f"deployed {c}")
    if missing:
        for m in missing:
            print(f"error: {m}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
