"""The report of runs whose time stamps reach the ends of their range
(time_ends.json): the verdict, the run's and homing's durations and the last
call's time, the same words on every platform. test_run_analysis.py reads
them on Linux; the Windows build runs this under wine.

  time_ends.py [--wrapper COMMAND] ZELM_TRACE
"""

import argparse
import json
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from small_trace import joined_rows, run_line, section  # noqa: E402

CASES = json.loads((Path(__file__).resolve().parent / "time_ends.json").read_text())["cases"]


def failures(command):
    """What each case's report says otherwise than expected; `command` runs
    zelm-trace in the folder of the trace it is given."""
    found = []
    with tempfile.TemporaryDirectory() as work:
        for case in CASES:
            trace = Path(work, "ends.trace")
            trace.write_bytes("".join(f"{stamp} {text}\n"
                                      for stamp, text in case["trace"]).encode())
            result = subprocess.run(command + ["report", trace.name], cwd=work,
                                    capture_output=True, timeout=120)
            report = result.stdout.decode("ascii", "replace")
            lines = report.splitlines()
            said = {
                "status": result.returncode,
                "verdict": lines[0] if lines else "",
                "run": run_line(report).rsplit(" in ", 1)[-1].rstrip(".") if lines else "",
                "homing": " ".join(section(report, "Motions")[1].split()[4:6])
                if "\nMotions\n" in report else "",
                "last_time": joined_rows(section(report, "Calls (time in seconds from the "
                                                         "run's first line)"))[-1].split()[1]
                if "\nCalls (" in report else "",
            }
            wanted = {key: case[key] for key in ("status", "verdict", "run", "last_time")}
            wanted["homing"] = case["run"]
            if said != wanted or result.stderr:
                found.append(f"{case['name']}: {said}, stderr {result.stderr!r}; "
                             f"expected {wanted}")
    return found


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper", default="")
    parser.add_argument("tool")
    args = parser.parse_args()
    seen = failures(shlex.split(args.wrapper) + [str(Path(args.tool).resolve())])
    print("\n".join(seen) or f"{len(CASES)} cases as expected")
    sys.exit(1 if seen else 0)
