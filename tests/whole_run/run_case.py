#!/usr/bin/env python3
"""Runs zelm-exerciser once against the simulated wheel library and compares
the whole run with a case file: standard output byte for byte, standard
error, the call trace and the exit status.

A case is a JSON object:
  about      what the case shows
  scenario   laid over base.json at every depth: an object's keys replace
             the same keys of base.json's object there, one by one, and any
             other value (a list, null) replaces base.json's value whole; in
             "devices", an entry {"repeat": N, "entry": {...}} stands for N
             copies of that entry. null runs without a scenario file (the
             built-in desk setup)
  scenario_without
             key paths taken out of base.json first, e.g. "motion.homing_reads"
  scenario_text / scenario_path
             instead of scenario: the file's raw text, or a path given as is
  scenario_pipe
             "silent", instead of scenario: the file is a pipe whose writer
             holds it open and never writes (it leaves after
             10 s, so that a run that waits for it still ends)
  program    the program to run (default zelm-exerciser)
  args       command-line arguments
  stdout_to  "capture" (default), "closed-pipe" (a pipe whose reader is gone)
             or "/dev/full"
  stdout     the expected output: strings joined, one character per byte;
             "@name" stands for fragments/name.txt; {"wheels": "E-K"} for
             the wheels E to K of fragments/base-listing.txt (or "A" for one),
             each a "Wheel:" line and its eight filter lines, and with
             "name": "X" or "filters": [8 names], for that one wheel's lines
             with its name or its filter names shown instead as given
  stderr     the expected standard error ("" by default); {scenario} stands
             for the scenario file's path
  trace      the expected calls, time stamps left off: strings, "@name" for
             fragments/name.trace, or {"repeat": [lines], "at_least": N}; a
             line without " -> " is compared with the call, its result and
             any " !! " mark, one with it with the contents too
  interrupt  {"signal": "SIGINT", "after_call": "get_zelm_status(wheel) = 0",
             "times": 6}: sends the signal once the trace shows that call
             (compared as a trace line is) that many times in all (default
             1; from the start without a call), then after "delay_s"
             (default 0); "after_scenario_open": true instead of after_call
             waits until the program has the scenario file open (Linux). A
             count, not a delay, makes sure of what the run did before the
             signal however slowly it runs (valgrind)
  exit       the expected exit status: 0 (default), or the name of the signal
             that ended the program, e.g. "SIGINT"
"""

import argparse
import contextlib
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
RUN_TIMEOUT_S = 120
TRACE_POLL_S = 0.005
TIME_STAMP = re.compile(r"^\d+\.\d{6}$")
SKIPPED = 77  # the tests' SKIP_RETURN_CODE
SILENT_WRITER_S = 10


def fragment(name, suffix):
    return (HERE / "fragments" / f"{name}{suffix}").read_text(encoding="utf-8")


def base_wheel_lines():
    """The base listing's lines by wheel letter: its "Wheel:" line first."""
    wheels = {}
    for line in fragment("base-listing", ".txt").splitlines(keepends=True):
        if line.startswith("Wheel: "):
            letter = line[len("Wheel: ")]
            wheels[letter] = []
        wheels[letter].append(line)
    return wheels


def listed_wheels(part):
    """The text of a {"wheels": ...} part of the expected output."""
    wheels = base_wheel_lines()
    first, _, last = part["wheels"].partition("-")
    letters = [letter for letter in wheels if first <= letter <= (last or first)]
    if "name" in part or "filters" in part:
        assert len(letters) == 1, f"{part}: a name or filters for one wheel"
        lines = list(wheels[first])
        if "name" in part:
            lines[0] = f"Wheel: {first} {part['name']}\n"
        if "filters" in part:
            assert len(part["filters"]) == 8, f"{part}: 8 filter names"
            lines[1:] = [f"\t Filter {slot}: - {name}\n"
                         for slot, name in enumerate(part["filters"], 1)]
        wheels[first] = lines
    return "".join("".join(wheels[letter]) for letter in letters)


def expected_stdout(parts, crlf):
    text = "".join(listed_wheels(p) if isinstance(p, dict)
                   else fragment(p[1:], ".txt") if p.startswith("@") else p
                   for p in parts)
    if crlf:
        text = text.replace("\n", "\r\n")
    return text.encode("latin-1")


def expected_trace(items, pauses_traced):
    """The trace as a list of lines and repeat blocks."""
    out = []
    for item in items:
        if isinstance(item, dict):
            out.append(item)
        elif item.startswith("@"):
            out.extend(fragment(item[1:], ".trace").splitlines())
        else:
            out.append(item)
    if pauses_traced:
        return out
    # Where the platform's own pause runs, it leaves no line in the trace.
    untraced = []
    for item in out:
        if isinstance(item, dict):
            item = dict(item, repeat=[c for c in item["repeat"] if not is_pause(c)])
        elif is_pause(item):
            continue
        untraced.append(item)
    return untraced


def is_pause(call):
    return call.startswith("Sleep(")


def contents_at(line, token=" -> ", at=0):
    """Where the line's " -> <contents>" (or another token) starts, or None:
    quoted serials, names and letters may hold it themselves."""
    quote = None
    while at < len(line):
        char = line[at]
        if quote:
            if char == "\\":
                at += 1
            elif char == quote:
                quote = None
        elif char == "'":
            at += 2  # one character and the closing quote
        elif char == '"':
            quote = char
        elif line.startswith(token, at):
            return at
        at += 1
    return None


def as_expected(expected, line):
    """The actual line cut to what the expected one shows."""
    if contents_at(expected) is not None:
        return line
    start = contents_at(line)
    if start is None:
        return line
    mark = contents_at(line, " !! ", start)
    return line[:start] + (line[mark:] if mark is not None else "")


def match_trace(expected, actual):
    """Returns None when the calls match, else a description of the first
    difference."""
    at = 0
    for item in expected:
        if isinstance(item, dict):
            block, times = item["repeat"], 0
            while [as_expected(want, seen) for want, seen in
                   zip(block, actual[at:at + len(block)])] == block:
                at += len(block)
                times += 1
            if times < item.get("at_least", 1):
                return (f"call {at + 1}: expected {block} at least "
                        f"{item.get('at_least', 1)} times, saw it {times}")
            continue
        seen = actual[at] if at < len(actual) else "<end of trace>"
        if as_expected(item, seen) != item:
            return f"call {at + 1}: expected {item!r}, saw {seen!r}"
        at += 1
    if at < len(actual):
        return f"call {at + 1}: unexpected {actual[at]!r} after the last call"
    return None


# Lines that are not calls: the header that opens a run, and the recorder's
# note of a call it is about to forward.
NOT_CALLS = ("run: ", "calling: ")


def read_trace(path):
    """The calls of a trace, time stamps left off; the lines that are not
    calls are checked and left out."""
    calls, last, headers = [], 0.0, 0
    if not path.exists():
        return calls
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        stamp, _, call = line.partition(" ")
        if not TIME_STAMP.match(stamp):
            raise AssertionError(f"trace line {number} has no time stamp: {line!r}")
        if float(stamp) < last:
            raise AssertionError(f"trace line {number} goes back in time: {line!r}")
        last = float(stamp)
        if call.startswith("run: "):
            headers += 1
            if number != 1 or headers > 1:
                raise AssertionError(f"trace line {number}: a run's header "
                                     f"not first in the file: {line!r}")
            continue
        if call.startswith(NOT_CALLS):
            continue
        calls.append(call)
    return calls


def overlay(base, over):
    """`over` laid over `base`: objects key by key, at every depth."""
    if isinstance(base, dict) and isinstance(over, dict):
        merged = dict(base)
        for key, value in over.items():
            merged[key] = overlay(base[key], value) if key in base else value
        return merged
    return over


def without(scenario, paths):
    for path in paths:
        *parents, last = path.split(".")
        node = scenario
        for key in parents:
            node = node[key]
        del node[last]
    return scenario


def expand_devices(scenario):
    devices = scenario.get("devices")
    if isinstance(devices, list):
        expanded = []
        for entry in devices:
            if isinstance(entry, dict) and "repeat" in entry:
                expanded.extend([entry["entry"]] * entry["repeat"])
            else:
                expanded.append(entry)
        scenario["devices"] = expanded
    return scenario


def scenario_file(case, work):
    """The path for ZELM_SIM_SCENARIO, or None to run without one."""
    if "scenario_path" in case:
        return case["scenario_path"]
    if case.get("scenario_pipe") == "silent":
        path = work / "scenario.fifo"
        os.mkfifo(path)
        return str(path)
    path = work / "scenario.json"
    if "scenario_text" in case:
        path.write_text(case["scenario_text"], encoding="utf-8")
        return str(path)
    if "scenario" in case and case["scenario"] is None:
        return None
    base = json.loads((HERE / "base.json").read_text(encoding="utf-8"))
    base = without(base, case.get("scenario_without", []))
    scenario = expand_devices(overlay(base, case.get("scenario", {})))
    path.write_text(json.dumps(scenario, indent=1), encoding="utf-8")
    return str(path)


def program_path(path, args):
    """A path as the program under test sees it: under wine, an absolute
    path becomes the same file on drive Z:, which is the root folder."""
    path = str(path)
    if args.windows_paths and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


@contextlib.contextmanager
def silent_writer(case, path):
    """For a silent scenario pipe, its writer: open from before the program
    starts until the run ends or SILENT_WRITER_S have passed."""
    if case.get("scenario_pipe") != "silent":
        yield
        return
    writer = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    lock = threading.Lock()
    open_ = [True]

    def leave():
        with lock:
            if open_[0]:
                os.close(writer)
                open_[0] = False
    timer = threading.Timer(SILENT_WRITER_S, leave)
    timer.start()
    try:
        yield
    finally:
        timer.cancel()
        leave()


def has_open(process, path):
    """Whether the process has the file open, as Linux's /proc shows it."""
    folder = Path(f"/proc/{process.pid}/fd")
    try:
        descriptors = list(folder.iterdir())
    except OSError:
        return False
    for descriptor in descriptors:
        with contextlib.suppress(OSError):
            if os.readlink(descriptor) == path:
                return True
    return False


@contextlib.contextmanager
def stdout_sink(stdout_to):
    """What the program's standard output goes to."""
    if stdout_to == "capture":
        yield subprocess.PIPE
    elif stdout_to == "closed-pipe":
        reader, writer = os.pipe()
        os.close(reader)
        try:
            yield writer
        finally:
            os.close(writer)
    else:
        with open(stdout_to, "wb") as sink:
            yield sink


def run(case, args, work):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_SIM_")}
    trace = work / "trace.log"
    env["ZELM_SIM_TRACE"] = program_path(trace, args)
    scenario = host_scenario = scenario_file(case, work)
    if scenario is not None:
        scenario = program_path(scenario, args)
        env["ZELM_SIM_SCENARIO"] = scenario
    if args.library_path:
        old = env.get("LD_LIBRARY_PATH")
        env["LD_LIBRARY_PATH"] = args.library_path + (f":{old}" if old else "")

    program = Path(args.bin_dir) / (case.get("program", "zelm-exerciser") + args.exe_suffix)
    command = shlex.split(args.wrapper) + [str(program)] + case.get("args", [])
    stdout_to = case.get("stdout_to", "capture")

    with stdout_sink(stdout_to) as sink, silent_writer(case, host_scenario):
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=sink, stderr=subprocess.PIPE)
        try:
            streams = (reader(process.stdout), reader(process.stderr))
            if "interrupt" in case:
                interrupt(process, case["interrupt"], trace, host_scenario)
            process.wait(timeout=RUN_TIMEOUT_S)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        stdout, stderr = (read() for read in streams)
    return process.returncode, stdout, stderr, read_trace(trace), scenario


def reader(stream):
    """Reads a stream of the program to its end on a thread of its own, so
    that the program never waits on a full pipe. Returns what gives the
    bytes read (None for a stream not captured)."""
    if stream is None:
        return lambda: None
    data = []
    thread = threading.Thread(target=lambda: data.append(stream.read()),
                              daemon=True)
    thread.start()

    def result():
        thread.join(RUN_TIMEOUT_S)
        return data[0] if data else b""
    return result


def interrupt(process, how, trace, scenario):
    """Sends the case's signal once the trace shows its call, or once the
    program has the scenario file open."""
    after_call = how.get("after_call")
    if how.get("after_scenario_open"):
        awaited = f"the scenario {scenario!r} open"
        def shown():
            return has_open(process, scenario)
    else:
        times = how.get("times", 1)
        awaited = f"{after_call!r} {times} times"
        def shown():
            return after_call is None or sum(
                as_expected(after_call, seen) == after_call
                for seen in traced_calls(trace)) >= times
    deadline = time.monotonic() + RUN_TIMEOUT_S
    while not shown():
        if process.poll() is not None:
            raise AssertionError(f"the program ended before it showed {awaited}")
        if time.monotonic() > deadline:
            raise AssertionError(f"the program never showed {awaited}")
        time.sleep(TRACE_POLL_S)
    time.sleep(how.get("delay_s", 0))
    process.send_signal(getattr(signal, how["signal"]))


def traced_calls(trace):
    """The calls traced so far; a line still being written is left out."""
    try:
        text = trace.read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return []
    return [line.partition(" ")[2] for line in text.split("\n")[:-1]
            if not line.partition(" ")[2].startswith(NOT_CALLS)]


def expected_exit(case):
    status = case.get("exit", 0)
    return -getattr(signal, status) if isinstance(status, str) else status


def check(case, args):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-case-") as work:
        status, stdout, stderr, calls, scenario = run(case, args, Path(work))

        if status != expected_exit(case):
            failures.append(f"exit status {status}, expected {expected_exit(case)}")

        if stdout is not None:
            want = expected_stdout(case["stdout"], args.crlf)
            if stdout != want:
                failures.append("standard output differs:\n" +
                                describe_difference(want, stdout))

        want_err = case.get("stderr", "").replace("{scenario}", scenario or "")
        stderr = stderr.decode("utf-8", "replace")
        if args.crlf:
            stderr = stderr.replace("\r\n", "\n")
        if stderr != want_err:
            failures.append(f"standard error: expected {want_err!r}, saw {stderr!r}")

        difference = match_trace(
            expected_trace(case["trace"], not args.pauses_untraced), calls)
        if difference:
            failures.append("call trace differs: " + difference +
                            "\nwhole trace:\n  " + "\n  ".join(calls))
    return failures


def describe_difference(want, seen):
    at = next((i for i, (a, b) in enumerate(zip(want, seen)) if a != b),
              min(len(want), len(seen)))
    line = want[:at].count(b"\n") + 1
    return (f"  first difference at byte {at} (line {line})\n"
            f"  expected: {want[max(0, at - 40):at + 40]!r}\n"
            f"  saw:      {seen[max(0, at - 40):at + 40]!r}\n"
            f"  lengths:  expected {len(want)}, saw {len(seen)}")


def verdict(path, case, failures):
    """Prints the case's outcome; returns the exit status for it."""
    if failures:
        print(f"FAIL {path.stem}: {case.get('about', '')}")
        for failure in failures:
            print(failure)
        return 1
    print(f"ok {path.stem}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", type=Path)
    parser.add_argument("--bin-dir", required=True,
                        help="folder of the programs under test")
    parser.add_argument("--library-path", default="",
                        help="put first on LD_LIBRARY_PATH (the tracing pause)")
    parser.add_argument("--wrapper", default="",
                        help="command that runs the program, e.g. valgrind")
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--crlf", action="store_true",
                        help="the program writes text-mode output: every "
                             "newline is CRLF")
    parser.add_argument("--pauses-untraced", action="store_true",
                        help="the platform's own pause runs, which the "
                             "trace does not see")
    parser.add_argument("--windows-paths", action="store_true",
                        help="pass the scenario and trace paths as Windows "
                             "paths on drive Z: (wine)")
    parser.add_argument("--ctrl-c-exit", type=int, metavar="STATUS",
                        help="a SIGINT reaches the program as a console's "
                             "Ctrl-C, which ends it with STATUS; a case that "
                             "sends another signal is skipped, exit status "
                             f"{SKIPPED}")
    parser.add_argument("--skip-stdout-to", action="append", default=[],
                        metavar="KIND",
                        help="skip a case whose stdout_to is KIND, exit "
                             f"status {SKIPPED}; may be repeated")
    args = parser.parse_args()

    case = json.loads(args.case.read_text(encoding="utf-8"))
    if case.get("stdout_to", "capture") in args.skip_stdout_to:
        print(f"skip {args.case.stem}: standard output to "
              f"{case['stdout_to']!r} does not exist on this platform")
        return SKIPPED
    if args.ctrl_c_exit is not None and "interrupt" in case:
        if case["interrupt"]["signal"] != "SIGINT":
            print(f"skip {args.case.stem}: {case['interrupt']['signal']} has "
                  "no console event on this platform")
            return SKIPPED
        case["exit"] = args.ctrl_c_exit
    return verdict(args.case, case, check(case, args))


if __name__ == "__main__":
    sys.exit(main())
