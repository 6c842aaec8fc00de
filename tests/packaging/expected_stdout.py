#!/usr/bin/env python3
"""Writes the standard output that a whole-run case expects, byte for byte,
as the whole-run runner expects it (its "stdout" parts, fragments and all).

Usage: expected_stdout.py CASE_FILE
"""

import json
import sys
from pathlib import Path


def main():
    case_path = Path(sys.argv[1]).resolve()
    sys.path.insert(0, str(case_path.parent.parent))
    import run_case  # pylint: disable=import-outside-toplevel
    parts = json.loads(case_path.read_text(encoding="utf-8"))["stdout"]
    sys.stdout.buffer.write(run_case.expected_stdout(parts, crlf=False))


if __name__ == "__main__":
    main()
