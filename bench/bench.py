#!/usr/bin/env python3
"""Measures what the exerciser adds to the wheel's own motion time.

  start-up   wall and CPU time of a whole run against a wheel library in plain
             C (the desk answers, instant motion), next to the same run as a
             plain C program against the same library; then the whole run
             against the simulated library with instant motion
  waiting    CPU time of a run whose homing takes 3 s: polling, not spinning
  overhead   wall time of the desk setup run beyond its motion time
  calls      cost of one simulated library call, with and without the trace,
             and with every status read scripted among many runs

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
START_UP_RUNS = 1000
# zelm-bench-calls reads the status 5 x 200,000 times.
SCRIPTED_CALLS = 1_000_000
SCRIPTED_RUN = 2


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


def side_by_side(commands, env, runs):
    """Median wall time in ms and mean CPU time in ms of each command, run
    in turns, so that a drift of the machine weighs on each alike."""
    walls = [[] for _ in commands]
    cpus = [0.0 for _ in commands]
    for _ in range(runs):
        for index, command in enumerate(commands):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(command, env=env, stdout=subprocess.DEVNULL, check=True)
            walls[index].append((time.perf_counter() - start) * 1000)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpus[index] += (after.ru_utime - before.ru_utime +
                            after.ru_stime - before.ru_stime) * 1000
    return [(statistics.median(w), c / runs) for w, c in zip(walls, cpus)]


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
        c_wheels = dict(os.environ, LD_LIBRARY_PATH=str(build / "bench" / "c_wheels"))
        c_run = [str(build / "bin" / "zelm-bench-c-run")]
        (program_c, plain_c) = side_by_side([program, c_run], c_wheels, START_UP_RUNS)
        instant = scenario(work, "instant", {"motion": {"time_scale": 0}})
        simulated = timed_runs(program, instant, START_UP_RUNS)
        for name, (w, c) in (("program, C wheel library", program_c),
                             ("plain C run, C wheel library", plain_c),
                             ("program, simulated library", simulated)):
            print(f"start-up   {name + ':':29} {w:5.2f} ms wall, {c:5.2f} ms CPU")
        print(f"start-up   program / plain C: {100 * program_c[0] / plain_c[0]:5.1f}% wall,"
              f" {100 * program_c[1] / plain_c[1]:5.1f}% CPU")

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
        # Every status read scripted, as a scenario from a long recorded wait
        # has it: each call finds its own among many runs.
        runs = {str(first): {"status": {"homing": first % 2}, "count": SCRIPTED_RUN}
                for first in range(1, SCRIPTED_CALLS + 1, SCRIPTED_RUN)}
        scripted = scenario(work, "scripted", {"motion": {"time_scale": 0},
                                               "results": {"get_zelm_status": runs}})
        out = subprocess.run(calls, env=scripted, capture_output=True, text=True, check=True)
        print(f"calls      trace off, {len(runs):,} scripted runs of {SCRIPTED_RUN} status"
              " reads:\n" + indent(out.stdout))


def indent(text):
    return "".join(f"             {line}\n" for line in text.splitlines()).rstrip("\n")


if __name__ == "__main__":
    main()
