#!/usr/bin/env python3
"""Checks the library search path of every ELF program and shared library
under the given folders: each RUNPATH or RPATH entry must be an absolute
folder or one anchored at the file's own folder ($ORIGIN). An empty or
relative entry is resolved against the current folder, so that a library
planted there would be loaded.

Usage: check_runpath.py [--expect NAME]... DIR...
  --expect NAME  a file called NAME must be among those checked and carry a
                 search path (so that the check cannot pass on nothing)
"""

import argparse
import os
import subprocess
import sys

ET_EXEC, ET_DYN = 2, 3


def is_linked_elf(path):
    try:
        with open(path, "rb") as f:
            head = f.read(18)
    except OSError:
        return False
    if len(head) < 18 or head[:4] != b"\x7fELF":
        return False
    e_type = int.from_bytes(head[16:18], "little" if head[5] == 1 else "big")
    return e_type in (ET_EXEC, ET_DYN)


def search_paths(path):
    """The RUNPATH and RPATH values of an ELF file, as readelf shows them."""
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True,
                         text=True, check=True).stdout
    values = []
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            values.append(line[line.index("[") + 1:line.rindex("]")])
    return values


def bad_entry(entry):
    """What is wrong with one search path entry, or None."""
    if entry == "":
        return "an empty entry"
    for origin in ("$ORIGIN", "${ORIGIN}"):
        if entry == origin or entry.startswith(origin + "/"):
            return None
    if not entry.startswith("/"):
        return f"relative entry {entry!r}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("dirs", nargs="+")
    args = parser.parse_args()
    problems = []
    with_path = set()
    for top in args.dirs:
        for folder, _, files in os.walk(top):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not is_linked_elf(path):
                    continue
                for value in search_paths(path):
                    with_path.add(name)
                    for entry in value.split(":"):
                        fault = bad_entry(entry)
                        if fault:
                            problems.append(f"{path}: search path {value!r} has {fault}")
    for name in args.expect:
        if name not in with_path:
            problems.append(f"{name}: not found with a search path under {', '.join(args.dirs)}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
