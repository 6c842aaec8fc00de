#!/usr/bin/env python3
"""Start-up of a whole run under wine: the time from starting a Windows
program to its end, instant motion, for each folder given (a program beside
its ZELM.dll). Runs the folders in turn, RUNS times each, and prints the
median and the quartiles. Start it through tests/windows/run-under-wine.sh,
so that every run finds wine already up:

  tests/windows/run-under-wine.sh tests/windows/bench_startup.py \\
      build/mingw/bin OTHER_BUILD/bin
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

RUNS = 40


def main():
    folders = [Path(f).resolve() for f in sys.argv[1:]]
    if not folders:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        scenario = Path(work) / "instant.json"
        scenario.write_text('{"motion": {"time_scale": 0}}')
        env = dict(os.environ, ZELM_SIM_SCENARIO="Z:" + str(scenario).replace("/", "\\"))
        env.pop("ZELM_SIM_TRACE", None)
        times = {folder: [] for folder in folders}
        for _ in range(RUNS):
            for folder in folders:
                start = time.perf_counter()
                subprocess.run(["wine", str(folder / "zelm-exerciser.exe")],
                               env=env, check=True, stdout=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
                times[folder].append((time.perf_counter() - start) * 1000)
    for folder, seen in times.items():
        q1, median, q3 = statistics.quantiles(seen, n=4)
        print(f"{median:7.1f} ms median ({q1:.1f} to {q3:.1f})  {folder}")


if __name__ == "__main__":
    main()
