#!/usr/bin/env python3
"""The skips of a ctest run and their reasons, which ctest itself shows
nowhere: run by ctest after the tests (CTestCustom.cmake), on the run's log.

A test that skips, whole or in part, prints `skip NAME: REASON` on a line of
its own (NAME: the case or the test method); each such line of the run's
output is listed under its test's name.

  skip_reasons.py LOG
"""

import re
import sys
from pathlib import Path

STARTED = re.compile(r"^\d+/\d+ Testing: (.+)$")
SKIP = re.compile(r"^skip (\S+): (.+)$")


def skips(log_text):
    """(test, what was skipped, reason) for each skip line of the tests'
    output."""
    found = []
    test, in_output = None, False
    for line in log_text.splitlines():
        started = STARTED.match(line)
        if started:
            test, in_output = started.group(1), False
        elif line == "Output:":
            in_output = True
        elif line == "<end of output>":
            in_output = False
        elif in_output and test and (skip := SKIP.match(line)):
            found.append((test, skip.group(1), skip.group(2)))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.rstrip())
    log = Path(sys.argv[1])
    # A run that started no test (ctest -N) writes no log.
    if not log.exists():
        return 0
    found = sorted(skips(log.read_text(encoding="utf-8", errors="replace")))
    if found:
        print("Skipped, and why:")
    for test, name, reason in found:
        # A whole-run case is the last part of its test's name.
        shown = test if test.endswith("." + name) else f"{test} ({name})"
        print(f"\t{shown}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
