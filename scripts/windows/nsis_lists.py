#!/usr/bin/env python3
"""Writes the installer's file lists from the staged folder: the File lines the installer runs, and
the Delete and RMDir lines of exactly those files and folders for the uninstaller, so that
uninstalling removes what was installed and nothing else (the library stays).

    nsis_lists.py STAGE INSTALL.nsh UNINSTALL.nsh
"""
import os
import sys


def main(stage, install, uninstall):
    dirs, files = [], []
    for dirpath, dirnames, filenames in os.walk(stage):
        dirnames.sort()
        rel = os.path.relpath(dirpath, stage)
        rel = "" if rel == "." else rel.replace("/", "\\")
        if rel:
            dirs.append(rel)
        files += [(rel, f) for f in sorted(filenames)]
    with open(install, "w", encoding="utf-8") as out:
        current = None
        for rel, f in files:
            if rel != current:
                out.write('SetOutPath "$INSTDIR%s"\n' % ("\\" + rel if rel else ""))
                current = rel
            out.write('File "%s"\n' % os.path.join(stage, rel.replace("\\", "/"), f))
        out.write('SetOutPath "$INSTDIR"\n')
    with open(uninstall, "w", encoding="utf-8") as out:
        for rel, f in files:
            out.write('Delete "$INSTDIR\\%s%s"\n' % (rel + "\\" if rel else "", f))
        for d in sorted(dirs, key=lambda d: -d.count("\\")):
            out.write('RMDir "$INSTDIR\\%s"\n' % d)


if __name__ == "__main__":
    main(*sys.argv[1:4])
