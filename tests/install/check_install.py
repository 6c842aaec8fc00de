#!/usr/bin/env python3
"""Installs a build into a fresh prefix and runs the installed program with
nothing on the library path: it must find the installed libzelm.so and
libzelm_platform.so by itself, by a search path that names no folder but
its own or absolute ones, and the header must be in place.

Usage: check_install.py BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="zelm-install-") as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        root = Path(prefix)
        scenario = root / "one-wheel.json"
        scenario.write_text('{"devices": [{"type_id_1": 1, "type_id_2": 2,'
                            ' "serial_number": "INSTALLED"}], "open_fails": true}')
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD") and not k.startswith("ZELM_SIM_")}
        env["ZELM_SIM_SCENARIO"] = str(scenario)
        # Run from elsewhere, so that nothing is found by the working folder.
        result = subprocess.run([str(root / "bin" / "zelm-exerciser")], env=env,
                                cwd="/", capture_output=True, timeout=60)
        want = (b"Device Found - type: 0001 0002 serial_number: INSTALLED\n"
                b"ERROR, could not open wheel")
        problems = []
        if result.returncode != 0 or result.stdout != want or result.stderr:
            problems.append(f"installed run: exit {result.returncode}, "
                            f"stdout {result.stdout!r}, stderr {result.stderr!r}")
        runpath = subprocess.run(
            [sys.executable, str(Path(__file__).resolve().parent.parent / "packaging" / "check_runpath.py"),
             "--expect", "zelm-exerciser", prefix], capture_output=True, text=True)
        if runpath.returncode != 0:
            problems.append(f"installed search paths: {runpath.stdout}{runpath.stderr}")
        if not (root / "include" / "zelm.h").is_file():
            problems.append("include/zelm.h is not installed")
        for problem in problems:
            print(problem)
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
