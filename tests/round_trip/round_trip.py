#!/usr/bin/env python3
"""Records one whole-run case through the recorder, with the simulator as the
real library, turns the trace into a scenario with `zelm-trace scenario`,
replays that against the simulator alone, and compares the two runs:
standard output byte for byte and the calls, arguments, results and
contents, time stamps aside.

The case file is the whole-run case's own (tests/whole_run/cases/*.json),
read by the whole-run runner's functions. A case that interrupts the program
is skipped: its calls depend on when the signal comes. A wait that the
program's own clock ends (a flag that never clears) makes as many reads as
its time allows; there the reads of one wait may differ in number, and the
runs are compared with each run of identical reads taken as one.
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "whole_run"))

import run_case  # noqa: E402  (the whole-run runner: case reading)

RUN_TIMEOUT_S = 120


def run(case, args, bin_dir, work, name, scenario, library_path, extra_env):
    """Runs the case's program from `bin_dir` once; returns (status, stdout
    or None, the simulator's trace lines without their stamps)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZELM_SIM_", "ZELM_RECORD_"))}
    trace = work / f"{name}.log"
    env["ZELM_SIM_TRACE"] = run_case.program_path(trace, args)
    if scenario is not None:
        env["ZELM_SIM_SCENARIO"] = run_case.program_path(scenario, args)
    env.update(extra_env)
    if library_path:
        old = env.get("LD_LIBRARY_PATH")
        env["LD_LIBRARY_PATH"] = library_path + (f":{old}" if old else "")
    program = Path(bin_dir) / (case.get("program", "zelm-exerciser")
                               + args.exe_suffix)
    command = shlex.split(args.wrapper) + [str(program)] + case.get("args", [])
    stdout_to = case.get("stdout_to", "capture")
    with run_case.stdout_sink(stdout_to) as sink:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=sink, stderr=subprocess.PIPE,
                                timeout=RUN_TIMEOUT_S)
    stdout = result.stdout if stdout_to == "capture" else None
    return result.returncode, stdout, run_case.read_trace(trace)


def calls_of(path):
    """A trace's calls without their time stamps, pauses aside."""
    return [c for c in run_case.read_trace(path) if not run_case.is_pause(c)]


# The wait limit of the test's short-wait build of the program; the real
# program's is the tool's default.
SHORT_WAIT_S = 0.2


def wait_limit(case):
    """The tool's option for the wait limit of the case's program."""
    if case.get("program") == "zelm-exerciser-short-wait":
        return ["--wait-limit", str(SHORT_WAIT_S)]
    return []


def clock_ended(calls):
    """Whether a wait of the run was ended by the program's own clock: a
    motion whose flag never read clear before the next call of another
    kind."""
    waiting = None
    for call in calls:
        started = re.match(r"(home|move)_zelm\(wheel(, -?\d+)?\) = 0$", call)
        if started:
            waiting = "homing" if started[1] == "home" else "moving"
            continue
        if waiting is None:
            continue
        if call.startswith("get_zelm_status("):
            if re.search(rf" {waiting}=0 ", call):
                waiting = None
            continue
        return True
    return waiting is not None


def one_run_per_wait(lines):
    """The lines with each run of a repeated line, or of a repeated pair of
    lines (a read and its pause), kept once."""
    kept = []
    for line in lines:
        kept.append(line)
        for size in (1, 2):
            while len(kept) >= 2 * size and kept[-size:] == kept[-2 * size:-size]:
                del kept[-size:]
    return kept


def first_difference(want, seen):
    for at, (a, b) in enumerate(zip(want, seen)):
        if a != b:
            return f"call {at + 1}: recorded {a!r}, replayed {b!r}"
    if len(want) != len(seen):
        at = min(len(want), len(seen))
        more = want if len(want) > len(seen) else seen
        which = "recorded" if more is want else "replayed"
        return f"call {at + 1}: only the {which} run has {more[at]!r}"
    return None


def compare(what, want, seen, clock_ended):
    difference = first_difference(want, seen)
    if difference and clock_ended:
        difference = first_difference(one_run_per_wait(want),
                                      one_run_per_wait(seen))
    return [f"{what} differ: {difference}"] if difference else []


def check(case, args, replay_dir, real_library, work):
    """Records the case with `real_library` behind the recorder, and replays
    it with the program in `replay_dir` (beside that library on Windows)."""
    failures = []
    scenario = run_case.scenario_file(case, work)
    recorded = work / "recorded.log"
    status, stdout, sim_recorded = run(
        case, args, args.recorded_bin_dir or replay_dir, work,
        "simulator-recorded", scenario,
        ":".join(p for p in (args.recorder_dir, args.library_path) if p),
        {"ZELM_RECORD_LIBRARY": run_case.program_path(real_library, args),
         "ZELM_RECORD_TRACE": run_case.program_path(recorded, args)})
    if status != 0:
        failures.append(f"recorded run: exit status {status}, expected 0")
    calls = calls_of(recorded)
    if not calls:
        return failures + ["the recorder traced no call"]

    # The command a user runs: zelm-trace scenario TRACE > replay.json
    replay = work / "replay.json"
    with open(replay, "wb") as out:
        converted = subprocess.run(
            shlex.split(args.wrapper) + [args.zelm_trace, "scenario",
                                         run_case.program_path(recorded, args)]
            + wait_limit(case),
            stdout=out, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
    if converted.returncode != 0:
        return failures + [f"zelm-trace scenario: exit status "
                           f"{converted.returncode}: {converted.stderr!r}"]
    replay_status, replay_stdout, sim_replayed = run(
        case, args, replay_dir, work, "replayed", replay, args.library_path,
        {})
    if replay_status != 0:
        failures.append(f"replayed run: exit status {replay_status}, expected 0")
    if stdout != replay_stdout:
        failures.append("standard output differs:\n" +
                        run_case.describe_difference(stdout, replay_stdout))

    ended_by_clock = clock_ended(calls)
    failures += compare("calls (recorder's trace against the replay's)",
                        calls, calls_of(work / "replayed.log"), ended_by_clock)
    # Pauses included: the waits polled as often.
    failures += compare("calls and pauses (the simulator's traces)",
                        sim_recorded, sim_replayed, ended_by_clock)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", type=Path)
    parser.add_argument("--against", nargs=2, action="append", required=True,
                        metavar=("BIN_DIR", "LIBRARY"),
                        help="record with LIBRARY behind the recorder and "
                             "replay with the program in BIN_DIR; may be "
                             "repeated (each build of the library)")
    parser.add_argument("--recorded-bin-dir", default="",
                        help="the program that loads the recorder, when it "
                             "is not BIN_DIR's (Windows: beside it)")
    parser.add_argument("--zelm-trace", required=True,
                        help="the zelm-trace that turns the trace into a "
                             "scenario (run through --wrapper too)")
    parser.add_argument("--recorder-dir", default="",
                        help="put first on LD_LIBRARY_PATH for the recording")
    parser.add_argument("--library-path", default="",
                        help="put first on LD_LIBRARY_PATH (the tracing pause)")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--windows-paths", action="store_true")
    parser.add_argument("--skip-stdout-to", action="append", default=[],
                        metavar="KIND")
    args = parser.parse_args()

    case = json.loads(args.case.read_text(encoding="utf-8"))
    if "interrupt" in case:
        print(f"skip {args.case.stem}: an interrupted run's calls depend on "
              "when the signal comes")
        return run_case.SKIPPED
    if case.get("stdout_to", "capture") in args.skip_stdout_to:
        print(f"skip {args.case.stem}: standard output to "
              f"{case['stdout_to']!r} does not exist on this platform")
        return run_case.SKIPPED
    failures = []
    for replay_dir, real_library in args.against:
        with tempfile.TemporaryDirectory(prefix="zelm-round-trip-") as work:
            failures += [f"[{real_library}] {failure}" for failure in
                         check(case, args, replay_dir, real_library, Path(work))]
    return run_case.verdict(args.case, case, failures)


if __name__ == "__main__":
    sys.exit(main())
