#!/usr/bin/env python3
"""Measures what the recorder adds to each library call, and what a traced
call costs next to its floor.

zelm-bench-calls times a status read and a filter-name read against the
libzelm.so the loader finds: here the simulator alone, then the recorder in
front of it, without a trace and with one. What the recorder adds is the
difference from the simulator alone.

The floor of a traced call is the two writes that put its two lines in the
trace: zelm-bench-write-pairs appends the same two lines (the `calling:`
line and the call's own, as the recorder wrote them), one write(2) each, to
a regular file in the same folder, as many times. Each is run in turn with
the other; the figures are the medians. Goal: a traced call within 1.5 times
its floor.

Usage: recorder.py [BUILD_DIR]   (default build/default)
"""

import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CALLS = 200_000  # a round's calls, as zelm-bench-calls makes them by default
PAIRS = 3
FLOOR_GOAL = 1.5


def per_call(build, env, calls=CALLS):
    """{operation: ns per call} from one zelm-bench-calls run."""
    out = subprocess.run([str(build / "bin" / "zelm-bench-calls"), str(calls)], env=env,
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}


def recorded_lines(build, env, trace):
    """{operation: (calling line, call line)} as the recorder writes them, from
    a short traced run."""
    per_call(build, dict(env, ZELM_RECORD_TRACE=str(trace)), 1)
    lines = trace.read_text().splitlines()
    trace.unlink()
    pairs = {}
    for calling, call in zip(lines, lines[1:]):
        if " calling: " in calling:
            operation = calling.split(" calling: ")[1].split("(")[0]
            pairs.setdefault(operation, (calling, call))
    return pairs


def floor_ns(build, file, lines):
    """ns per pair of lines, one write(2) each, appended to `file`."""
    out = subprocess.run([str(build / "bin" / "zelm-bench-write-pairs"), str(file),
                          *(line + "\n" for line in lines), str(CALLS)],
                         capture_output=True, text=True, check=True).stdout
    file.unlink()
    return float(out)


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "default"
    clean = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    # The trace and the floor's file in the build's folder, a regular file
    # on the disk the traces are written to, not a memory file system.
    with tempfile.TemporaryDirectory(dir=build) as work:
        trace = Path(work) / "trace.log"
        recorded = dict(clean, LD_LIBRARY_PATH=str(build / "lib" / "recorder"),
                        ZELM_RECORD_LIBRARY=str(build / "lib" / "libzelm.so"))
        runs = {
            "simulator alone": per_call(build, clean),
            "recorder, no trace": per_call(build, recorded),
        }
        lines = recorded_lines(build, recorded, trace)
        traced, floors = [], []
        for _ in range(PAIRS):
            traced.append(per_call(build, dict(recorded, ZELM_RECORD_TRACE=str(trace))))
            trace.unlink()
            floors.append({operation: floor_ns(build, Path(work) / "floor.log", pair)
                           for operation, pair in lines.items()})
    runs["recorder, trace on"] = {operation: statistics.median(run[operation] for run in traced)
                                  for operation in traced[0]}
    floor = {operation: statistics.median(run[operation] for run in floors)
             for operation in floors[0]}
    base = runs["simulator alone"]
    for name, figures in runs.items():
        print(f"{name}:")
        for operation, ns in figures.items():
            added = "" if figures is base else f"  ({ns - base[operation]:+.0f} ns)"
            print(f"  {operation:<24} {ns:8.0f} ns per call{added}")
    print(f"a traced call next to its floor, two write(2) of its lines "
          f"(goal: within {FLOOR_GOAL:g} x):")
    on = runs["recorder, trace on"]
    for operation, ns in on.items():
        ratio = ns / floor[operation]
        print(f"  {operation:<24} {ns:8.0f} ns per call, floor {floor[operation]:6.0f} ns "
              f"({len(lines[operation][0]) + len(lines[operation][1]) + 2} bytes): "
              f"{ratio:4.2f} x {'ok' if ratio <= FLOOR_GOAL else 'OVER'}")


if __name__ == "__main__":
    main()
