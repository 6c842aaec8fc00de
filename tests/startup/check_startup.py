#!/usr/bin/env python3
"""Checks that the program starts as a plain C program does: nothing it
loads, the simulated library included, brings in the C++ runtime, and the
simulated library, which carries its own inside, still exports the
operations of zelm.h and nothing else.

Usage: check_startup.py PROGRAM LIBRARY OPERATION,OPERATION,...
  (the operations as the build read them from zelm.h's one list)
"""

import re
import subprocess
import sys

CXX_RUNTIME = re.compile(r"\b(libstdc\+\+|libgcc_s|libc\+\+)\S*\.so")


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library],
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines()
            if line.split()[1:2] != ["A"]}


def main():
    program, library, names = sys.argv[1:4]
    problems = []
    for path in (program, library):
        loaded = subprocess.run(["ldd", path], capture_output=True, text=True,
                                check=True).stdout
        runtime = CXX_RUNTIME.findall(loaded)
        if runtime:
            problems.append(f"{path} loads the C++ runtime: {sorted(set(runtime))}")
    want = set(names.split(","))
    have = exported(library)
    if have != want:
        problems.append(f"{library} exports {sorted(have - want)} beyond the "
                        f"operations and lacks {sorted(want - have)}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
