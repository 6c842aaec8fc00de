#!/usr/bin/env python3
"""Measures what the exerciser adds to the wheel's own motion time.

  start-up   wall time of a whole run with instant motion, next to a plain C
             program that prints as many lines, alone and with the C++ runtime
             loaded as the simulated library needs it
  waiting    CPU time of a run whose homing takes 3 s: polling, not spinning
  overhead   wall time of the desk setup run beyond its motion time
  calls      cost of one simulated library call, with and without the trace

Usage: bench.py [BUILD_DIR]   (default build/default)
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PLAIN_C = r"""
#include <stdio.h>
int main(void) {
  for (int i = 0; i < 112; ++i) printf("Report line %d: - name\n", i);
  return 0;
}
"""


def timed_runs(command, env, runs):
    """Median wall time in ms and total child CPU time in ms."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    walls = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, check=True)
        walls.append((time.perf_counter() - start) * 1000)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return statistics.median(walls), cpu / runs


def scenario(work, name, content):
    path = work / f"{name}.json"
    path.write_text(json.dumps(content))
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_SIM_")}
    env["ZELM_SIM_SCENARIO"] = str(path)
    return env


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "default"
    program = [str(build / "bin" / "zelm-exerciser")]
    with tempfile.TemporaryDirectory() as work_dir:
        work = Path(work_dir)
        plain, plain_cxx = work / "plain", work / "plain-cxx"
        (work / "plain.c").write_text(PLAIN_C)
        subprocess.run(["cc", "-O2", "-o", str(plain), str(work / "plain.c")], check=True)
        subprocess.run(["cc", "-O2", "-o", str(plain_cxx), str(work / "plain.c"),
                        "-Wl,--no-as-needed", "-lstdc++"], check=True)

        instant = scenario(work, "instant", {"motion": {"time_scale": 0}})
        wall, cpu = timed_runs(program, instant, 200)
        c_wall, c_cpu = timed_runs([str(plain)], os.environ, 200)
        cxx_wall, cxx_cpu = timed_runs([str(plain_cxx)], os.environ, 200)
        for name, (w, c) in (("whole run, instant motion", (wall, cpu)),
                             ("plain C program", (c_wall, c_cpu)),
                             ("plain C, C++ runtime loaded", (cxx_wall, cxx_cpu))):
            print(f"start-up   {name + ':':29} {w:5.2f} ms wall, {c:5.2f} ms CPU")

        long_homing = scenario(work, "long-homing",
                               {"motion": {"homing_ms": 3000, "position_ms": 0}})
        wall, cpu = timed_runs(program, long_homing, 3)
        print(f"waiting    3 s homing: {wall:7.1f} ms wall, {cpu:5.1f} ms CPU"
              f" ({100 * cpu / wall:4.2f}% of one core)")

        desk = scenario(work, "desk", {})
        motion_ms = 1000 + 4 * 150 + 4 * 150  # homing, 1 -> 5, then 5 -> 1
        wall, _ = timed_runs(program, desk, 5)
        print(f"overhead   desk setup run: {wall:7.1f} ms wall for {motion_ms} ms of motion"
              f" (+{wall - motion_ms:5.1f} ms over 6 waits)")

        calls = [str(build / "bin" / "zelm-bench-calls")]
        quiet = scenario(work, "calls", {"motion": {"time_scale": 0}})
        out = subprocess.run(calls, env=quiet, capture_output=True, text=True, check=True)
        print("calls      trace off:\n" + indent(out.stdout))
        traced = dict(quiet, ZELM_SIM_TRACE=str(work / "trace.log"))
        out = subprocess.run(calls, env=traced, capture_output=True, text=True, check=True)
        print("calls      trace on:\n" + indent(out.stdout))


def indent(text):
    return "".join(f"             {line}\n" for line in text.splitlines()).rstrip("\n")


if __name__ == "__main__":
    main()
