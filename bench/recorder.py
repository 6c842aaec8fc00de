#!/usr/bin/env python3
"""Measures what the recorder adds to each library call.

zelm-bench-calls times a status read and a filter-name read against the
libzelm.so the loader finds: here the simulator alone, then the recorder in
front of it, without a trace and with one. What the recorder adds is the
difference from the simulator alone.

Usage: recorder.py [BUILD_DIR]   (default build/default)
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def per_call(build, env):
    """{operation: ns per call} from one zelm-bench-calls run."""
    out = subprocess.run([str(build / "bin" / "zelm-bench-calls")], env=env,
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "default"
    clean = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    with tempfile.TemporaryDirectory() as work:
        recorded = dict(clean, LD_LIBRARY_PATH=str(build / "lib" / "recorder"),
                        ZELM_RECORD_LIBRARY=str(build / "lib" / "libzelm.so"))
        runs = {
            "simulator alone": per_call(build, clean),
            "recorder, no trace": per_call(build, recorded),
            "recorder, trace on": per_call(build, dict(
                recorded, ZELM_RECORD_TRACE=str(Path(work) / "trace.log"))),
        }
    base = runs["simulator alone"]
    for name, figures in runs.items():
        print(f"{name}:")
        for operation, ns in figures.items():
            added = "" if figures is base else f"  ({ns - base[operation]:+.0f} ns)"
            print(f"  {operation:<24} {ns:8.0f} ns per call{added}")


if __name__ == "__main__":
    main()
