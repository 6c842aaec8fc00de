#!/usr/bin/env python3
"""Writes the standard output that a whole-run case expects, byte for byte:
its "stdout" strings joined, each "@name" replaced by the case fragment
fragments/name.txt.

Usage: expected_stdout.py CASE_FILE
"""

import json
import sys
from pathlib import Path


def main():
    case_path = Path(sys.argv[1])
    fragments = case_path.resolve().parent.parent / "fragments"
    parts = json.loads(case_path.read_text(encoding="utf-8"))["stdout"]
    text = "".join((fragments / f"{p[1:]}.txt").read_text(encoding="utf-8")
                   if p.startswith("@") else p for p in parts)
    sys.stdout.buffer.write(text.encode("latin-1"))


if __name__ == "__main__":
    main()
