"""The recorder in front of the simulator: the program's output and every
call, argument, result and byte are what they are without it, and a library
that cannot be used gets its one line and answers as one with no wheel. In
front of a library that crashes, the trace names the call and the crash, and
the run ends as it does without the recorder; calls from a thread of the
library's own are not the program's. A library that takes the trace's
descriptor does not take its lines, and the calls of a child it forks are
named as the child's.

  test_recorder_run.py --recorded PROGRAM [--against PROGRAM LIBRARY ...]
      [--library-path DIRS] [--recorder-dir DIR] [--wrapper CMD] [--windows-paths]
      [--self-calling LIBRARY] [--misbehaving LIBRARY] [--forwarding LIBRARY]
      [--only TEST]

--recorded is the program that loads the recorder; each --against pair is a
program that loads a build of the simulator directly and that build's path,
which the recorder is then given as the real library. --self-calling is a
library that calls its own operations by their exported names;
--misbehaving one that misbehaves as ZELM_TEST_MISDEED says
(misbehaving_library.c); --forwarding one that forwards every call to the
operations the program loaded. --only runs the tests whose names hold TEST,
and fails when none does.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASE = json.loads((HERE.parent / "whole_run" / "base.json").read_text())
ARGS = None

# Scenarios laid over the whole-run base, each showing bytes a caller sees.
SCENARIOS = {
    "base": {},
    "status bytes": {"status": {"report_id": -1, "homed": 255, "position": 65535,
                                "error": 32768, "unread": [1, 2, 255]}},
    "name slot edges": {"wheel_names": ["NINECHARS", None, "", "a\"b\\c"],
                        "filter_names": {"A": ["EIGHTCHR", None, "x"]}},
    "move fails": {"results": {"move_zelm": {"2": -7}, "get_zelm_status": {"3": -1}}},
    "no wheels": {"devices": []},
    "open fails": {"open_fails": True},
}


def as_program_sees(path):
    """Under wine an absolute path is the same file on drive Z:."""
    path = str(path)
    if ARGS.windows_paths and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


def stamps_off(path):
    """Every line of a trace, without its time stamp."""
    if not Path(path).exists():
        return []
    return [line.partition(" ")[2]
            for line in Path(path).read_text(encoding="ascii").splitlines()]


def without_stamps(path):
    return [line for line in stamps_off(path)
            if not line.startswith(("run: ", "calling: ", "no library: "))]


def trace_text(text):
    """A text as the trace quotes it."""
    return '"' + "".join(c if " " <= c <= "~" and c not in '"\\' else f"\\x{ord(c):02x}"
                         for c in text) + '"'


def calls_named_first(test, lines):
    """The call lines of a trace, each checked to follow the line that named
    it: no other call came in between."""
    calls = [line for line in lines if not line.startswith(("run: ", "no library: "))]
    test.assertEqual(len(calls) % 2, 0, calls[-2:])
    for named, made in zip(calls[::2], calls[1::2]):
        test.assertEqual(named, "calling: " + made.partition(" = ")[0])
    return calls[1::2]


def environment(work, library=None, first_dir=None, extra=None, quoted=False):
    """The run's environment; `library` given: through the recorder, with that
    library; `first_dir` first on the library path otherwise."""
    # The libraries' own settings go; the emulator's (TEST_WINE_*) stay.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZELM_SIM_", "ZELM_RECORD_", "ZELM_TEST_"))}
    first = ARGS.recorder_dir if library is not None else first_dir
    paths = ([first] if first else []) + ([ARGS.library_path] if ARGS.library_path else [])
    if paths:
        env["LD_LIBRARY_PATH"] = ":".join(paths)
    if library is not None:
        quote = '"' if quoted else ""
        env["ZELM_RECORD_LIBRARY"] = quote + library + quote
        env["ZELM_RECORD_TRACE"] = quote + as_program_sees(work / "recorded.log") + quote
    env["ZELM_SIM_TRACE"] = as_program_sees(work / "simulated.log")
    env.update(extra or {})
    # A setting given as None is left out.
    return {k: v for k, v in env.items() if v is not None}


def run(program, work, scenario, library=None, first_dir=None, extra=None, quoted=False,
        cwd=None, search=None, timeout=120):
    """One run; `library` given: through the recorder, with that library.
    `search`: a folder put first on the library path."""
    env = environment(work, library, first_dir, extra, quoted)
    if search:
        env["LD_LIBRARY_PATH"] = ":".join([search] + [p for p in
                                                      env.get("LD_LIBRARY_PATH", "").split(":")
                                                      if p])
    if isinstance(scenario, Path):
        env["ZELM_SIM_SCENARIO"] = as_program_sees(scenario)
    elif scenario is not None:
        (work / "scenario.json").write_text(json.dumps(dict(BASE, **scenario)))
        env["ZELM_SIM_SCENARIO"] = as_program_sees(work / "scenario.json")
    return subprocess.run(shlex.split(ARGS.wrapper) + [str(program)], env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def loaded_libc():
    """The path of the C library this process has loaded."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            if line.rstrip().endswith("/libc.so.6"):
                return line.split()[-1]
    raise AssertionError("no libc.so.6 in /proc/self/maps")


def own_recorder():
    """The recorder's own file."""
    if ARGS.windows_paths:
        return Path(ARGS.recorded).parent / "ZELM.dll"
    return Path(ARGS.recorder_dir) / "libzelm.so"


def leads_back(work, kind):
    """A real library whose calls lead back into the recorder, of `kind`."""
    own = own_recorder()
    made = work / ("real" + own.suffix)
    if kind == "itself":
        return own
    if kind == "copy":
        shutil.copy(own, made)
    elif kind == "symbolic link":
        made.symlink_to(own.resolve())
    elif kind == "hard link":
        os.link(own, made)
    elif kind == "forwarding":
        return Path(ARGS.forwarding)
    return made


def plain_misbehaving(work):
    """The program and the library that misbehaves, without the recorder:
    the program's arguments to run() for it."""
    if not ARGS.windows_paths:
        return ARGS.recorded, str(Path(ARGS.misbehaving).parent)
    # The program takes the ZELM.dll beside it.
    beside = work / "plain-program"
    beside.mkdir()
    program = shutil.copy(ARGS.against[0][0], beside)
    shutil.copy(ARGS.misbehaving, beside / "ZELM.dll")
    return program, None


# Each misdeed of the library, the call the trace names for it and what
# ended that call.
CRASHES_POSIX = [
    ("enumerate_wheels segv", "enumerate_wheels()", "signal SIGSEGV"),
    ("open_zelm bus", 'open_zelm(0x1a5c, 0x0003, L"MIS-1")', "signal SIGBUS"),
    ("get_zelm_description ill", "get_zelm_description(wheel)", "signal SIGILL"),
    ("move_zelm fpe", "move_zelm(wheel, 3)", "signal SIGFPE"),
    ("read_filter_names_zelm abort", "read_filter_names_zelm(wheel, 'A')",
     "signal SIGABRT"),
    ("home_zelm overflow", "home_zelm(wheel)", "signal SIGSEGV"),
    # Sent, not a fault: nothing raises it again but the recorder.
    ("exit_zelm raise", "exit_zelm()", "signal SIGILL"),
]
CRASHES_WINDOWS = [
    ("get_zelm_status segv", "get_zelm_status(wheel)", "exception 0xc0000005"),
    ("open_zelm ill", 'open_zelm(0x1a5c, 0x0003, L"MIS-1")', "exception 0xc000001d"),
    ("move_zelm fpe", "move_zelm(wheel, 3)", "exception 0xc0000094"),
    ("home_zelm overflow", "home_zelm(wheel)", "exception 0xc00000fd"),
    ("exit_zelm raise", "exit_zelm()", "exception 0xc000001d"),
]
STAMPED = re.compile(r"^\d+\.\d{6} ")
# What follows each line on a library that cannot be used: a setup to mend,
# not a wheel to check.
SETUP = ("zelm recorder: that is the setup, not the wheel: every call fails as "
         "with no wheel attached (zelm-exerciser says \"No ZELM Filter Wheels "
         "found\"); ZELM_RECORD_LIBRARY must name the wheel's own library by its "
         "path, or record with \"zelm-trace record\", which sets the recorder up "
         "itself")


def own_lines(stderr):
    """Standard error without the emulator's own noise."""
    return [line for line in stderr.decode("utf-8", "replace").splitlines()
            if ":fixme:" not in line and ":err:" not in line]


class RecorderRunTest(unittest.TestCase):
    def test_every_call_and_byte_is_as_without_the_recorder(self):
        for plain_program, library in ARGS.against:
            for name, scenario in SCENARIOS.items():
                with self.subTest(library=library, scenario=name), \
                        tempfile.TemporaryDirectory() as work:
                    plain_dir, recorded_dir = Path(work, "plain"), Path(work, "recorded")
                    plain_dir.mkdir()
                    recorded_dir.mkdir()
                    plain = run(plain_program, plain_dir, scenario)
                    recorded = run(ARGS.recorded, recorded_dir, scenario,
                                   library=as_program_sees(library))
                    self.assertEqual(recorded.stdout, plain.stdout)
                    self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
                    simulated = without_stamps(recorded_dir / "simulated.log")
                    # The simulator saw the calls the program made without the
                    # recorder, pauses and all: the recorder added none.
                    self.assertEqual(simulated, without_stamps(plain_dir / "simulated.log"))
                    # And the recorder traced each one as the simulator did.
                    self.assertEqual(without_stamps(recorded_dir / "recorded.log"),
                                     [line for line in simulated
                                      if not line.startswith("Sleep(")])
                    self.assertGreater(len(simulated), 0)

    def test_a_library_that_cannot_be_used(self):
        missing = "/nonexistent/libzelm.so"
        if ARGS.windows_paths:
            cases = [(as_program_sees(missing),
                      "zelm recorder: library 'Z:\\nonexistent\\libzelm.so' cannot be "
                      "loaded: ")]
        else:
            libc = loaded_libc()
            cases = [
                (missing, f"zelm recorder: library '{missing}' cannot load: {missing}: "
                          "cannot open shared object file: No such file or directory"),
                # The loader's own reason repeats the path: escaped too.
                ("/nonexistent/a\nb", "zelm recorder: library '/nonexistent/a\\x0ab' cannot "
                                      "load: /nonexistent/a\\x0ab: cannot open shared object"),
                ("", "zelm recorder: ZELM_RECORD_LIBRARY names no library"),
                # The loader would wait for a writer for good, here and
                # where its search finds a name without a folder.
                ("./fifo", "zelm recorder: library './fifo' is not a regular file"),
                ("fifo", "zelm recorder: library 'fifo' is a name without a folder: "
                         "give its path (./fifo for one in the working folder)"),
                (libc, f"zelm recorder: library '{libc}' has no operation "
                       "enumerate_wheels"),
            ]
        # A real library whose calls lead back into the recorder: found when
        # it is loaded (a build of the recorder) or when it is called.
        kinds = ["itself", "copy", "symbolic link", "hard link"] + \
            (["forwarding"] if ARGS.forwarding else [])
        cases += [(kind, "") for kind in kinds]
        for library, message in cases:
            with self.subTest(library), tempfile.TemporaryDirectory() as work:
                beside = {}
                if library in ("fifo", "./fifo"):
                    os.mkfifo(Path(work, "fifo"))
                    beside = {"cwd": work, "search": work, "timeout": 20}
                if library in kinds:
                    library = as_program_sees(leads_back(Path(work), library))
                    message = f"zelm recorder: library '{library}' leads back into the recorder"
                result = run(ARGS.recorded, Path(work), {}, library=library, **beside)
                lines = own_lines(result.stderr)
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith(message), lines[0])
                self.assertEqual(lines[1], SETUP)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.rstrip(b"\r\n"), b"No ZELM Filter Wheels found")
                trace = stamps_off(Path(work) / "recorded.log")
                self.assertIn("no library: " + trace_text(lines[0].partition(": ")[2]),
                              trace)
                self.assertEqual(without_stamps(Path(work) / "recorded.log"),
                                 ["enumerate_wheels() = null"])
                self.assertFalse(Path(work, "simulated.log").exists())

    def test_no_trace_named(self):
        # Without ZELM_RECORD_TRACE nothing is recorded, and a line says
        # which variable to set; the run is the program's as ever.
        plain_program, library = ARGS.against[0]
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            here = work / "here"
            here.mkdir()
            plain = run(plain_program, work, {})
            result = run(ARGS.recorded, work, {}, library=as_program_sees(library),
                         cwd=here, extra={"ZELM_RECORD_TRACE": None})
            self.assertEqual((result.returncode, result.stdout), (0, plain.stdout))
            self.assertEqual(own_lines(result.stderr),
                             ["zelm recorder: ZELM_RECORD_TRACE is not set: nothing is "
                              "recorded; set it to the file to record into, or record "
                              "with \"zelm-trace record\", which sets the recorder up "
                              "itself"])
            self.assertEqual(list(here.iterdir()), [])

    def test_a_librarys_calls_to_itself_are_not_the_programs(self):
        # A shared library's calls to its own exported names may reach the
        # recorder in front of it; a DLL's never leave it.
        if not ARGS.self_calling:
            self.skipTest("no library that calls itself through the recorder")
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            recorded = run(ARGS.recorded, work, None, library=ARGS.self_calling)
            self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
            replay = work / "replay.json"
            with open(replay, "wb") as out:
                subprocess.run([ARGS.zelm_trace, "scenario", str(work / "recorded.log")],
                               stdout=out, check=True)
            replayed_dir = work / "replayed"
            replayed_dir.mkdir()
            replayed = run(ARGS.against[0][0], replayed_dir, replay)
            # The run replayed from the trace is the recorded run: the trace
            # has the program's calls, each once, and only those.
            self.assertEqual(replayed.stdout, recorded.stdout)
            self.assertEqual(without_stamps(work / "recorded.log"),
                             [line for line in without_stamps(replayed_dir / "simulated.log")
                              if not line.startswith("Sleep(")])


    def test_a_crash_inside_the_library_is_named_and_takes_its_course(self):
        if not ARGS.misbehaving:
            self.skipTest("no library that misbehaves")
        for misdeed, call, what in CRASHES_WINDOWS if ARGS.windows_paths else CRASHES_POSIX:
            with self.subTest(misdeed), tempfile.TemporaryDirectory() as work:
                work = Path(work)
                extra = {"ZELM_TEST_MISDEED": misdeed}
                program, first_dir = plain_misbehaving(work)
                plain = run(program, work, None, first_dir=first_dir, extra=extra)
                recorded = run(ARGS.recorded, work, None,
                               library=as_program_sees(ARGS.misbehaving), extra=extra)
                self.assertNotEqual(plain.returncode, 0)
                self.assertEqual(recorded.returncode, plain.returncode)
                self.assertEqual(recorded.stdout, plain.stdout)
                raw = (work / "recorded.log").read_text(encoding="ascii").splitlines()
                self.assertRegex(raw[-1], STAMPED)
                self.assertEqual(stamps_off(work / "recorded.log")[-2:],
                                 [f"calling: {call}", f"crash: {call}: {what}"])

    def test_a_run_killed_inside_a_call_leaves_that_call_open(self):
        if not ARGS.misbehaving or ARGS.windows_paths:
            self.skipTest("no library that misbehaves, or no SIGKILL")
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            trace = work / "recorded.log"
            env = environment(work, library=ARGS.misbehaving,
                              extra={"ZELM_TEST_MISDEED": "home_zelm hang"})
            with subprocess.Popen([ARGS.recorded], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL) as program:
                deadline = time.monotonic() + 60
                while stamps_off(trace)[-1:] != ["calling: home_zelm(wheel)"]:
                    self.assertLess(time.monotonic(), deadline, stamps_off(trace)[-3:])
                    time.sleep(0.01)
                program.send_signal(signal.SIGKILL)
                self.assertEqual(program.wait(timeout=60), -signal.SIGKILL)
            lines = stamps_off(trace)
            self.assertEqual(lines[-1], "calling: home_zelm(wheel)")
            self.assertTrue(lines[-2].startswith("get_zelm_description(wheel) = 0"), lines)

    def test_calls_from_a_thread_of_the_librarys_own_are_not_the_programs(self):
        # The library's thread reads the status three times by its exported
        # name while the program's homing wait reads it; the reads of its own
        # report ids from 200, the program's from 100.
        if not ARGS.misbehaving or ARGS.windows_paths:
            self.skipTest("no library that starts a thread of its own")
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            recorded = run(ARGS.recorded, work, None, library=ARGS.misbehaving,
                           extra={"ZELM_TEST_MISDEED": "home_zelm thread"})
            # A data race under ThreadSanitizer is a report on standard error.
            self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
            # The wheel homes until the thread has made its reads: the run
            # went on past the wait.
            self.assertTrue(recorded.stdout.endswith(b"Filter 8: - \n"), recorded.stdout[-40:])
            calls = calls_named_first(self, stamps_off(work / "recorded.log"))
            statuses = [c for c in calls if c.startswith("get_zelm_status(")]
            self.assertEqual([c.split("report_id=")[1].split()[0] for c in statuses],
                             [str(100 + n) for n in range(len(statuses))])
            self.assertTrue(all(c.startswith("get_zelm_status(wheel) = 0") for c in statuses))
            self.assertIn("home_zelm(wheel) = 0", calls)

    def test_a_library_that_takes_the_traces_descriptor(self):
        # Inside home_zelm the library closes descriptors 3 to 255 and opens
        # a log of its own, which takes the number the trace had.
        if not ARGS.misbehaving or ARGS.windows_paths:
            self.skipTest("no library that closes descriptors")
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            log = work / "own.log"
            recorded = run(ARGS.recorded, work, None, library=ARGS.misbehaving,
                           extra={"ZELM_TEST_MISDEED": "home_zelm descriptors",
                                  "ZELM_TEST_LOG": str(log)})
            trace = work / "recorded.log"
            self.assertEqual((recorded.returncode, own_lines(recorded.stderr)),
                             (0, [f"zelm recorder: trace '{trace}': its descriptor no "
                                  "longer leads to it (closed, or taken for another "
                                  "file): opened again"]))
            self.assertEqual(log.read_text(), "the library's own log\n")
            calls = calls_named_first(self, stamps_off(trace))
            self.assertIn("home_zelm(wheel) = 0", calls)
            self.assertEqual(calls[-1], "wheels_free_enumeration(list) = 0")
            report = subprocess.run([ARGS.zelm_trace, "report", str(trace)],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((report.returncode, report.stderr), (0, ""))
            self.assertRegex(report.stdout, r"^Passed: the wheel homed in \d+ ms and "
                                            r"reached all 3 positions\n")

    def test_the_calls_of_a_forked_child_are_named_as_its_own(self):
        # Inside home_zelm the library forks: the child goes on with the
        # program's run to its end, then the parent goes on with its own.
        if not ARGS.misbehaving or ARGS.windows_paths:
            self.skipTest("no library that forks")
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            recorded = run(ARGS.recorded, work, None, library=ARGS.misbehaving,
                           extra={"ZELM_TEST_MISDEED": "home_zelm fork"})
            self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
            trace = work / "recorded.log"
            lines = stamps_off(trace)
            pid = re.search(r" pid=(\d+) ", lines[0])[1]
            children = {re.match(r"child (\d+): ", line)[1] for line in lines
                        if line.startswith("child ")}
            self.assertEqual(len(children), 1, children)
            child = children.pop()
            self.assertNotEqual(child, pid)
            own = [line for line in lines if not line.startswith("child ")]
            forked = [line.partition(": ")[2] for line in lines
                      if line.startswith(f"child {child}: ")]
            # Each process's lines are a run from home_zelm on: the parent's
            # from its start, the child's from the call it forked in.
            parent_calls = calls_named_first(self, own)
            child_calls = calls_named_first(self, ["calling: home_zelm(wheel)"] + forked)
            self.assertEqual(child_calls, parent_calls[parent_calls.index(
                "home_zelm(wheel) = 0"):])
            report = subprocess.run([ARGS.zelm_trace, "report", str(trace)],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((report.returncode, report.stderr),
                             (0, f"zelm-trace: '{trace}': {len(child_calls)} calls of "
                                 f"process {child}, forked from the run's, are left out "
                                 "of the run\n"))
            self.assertRegex(report.stdout, r"^Passed: the wheel homed in \d+ ms and "
                                            r"reached all 3 positions\n")

    def test_quoted_paths_mean_the_paths_inside_the_quotes(self):
        # As `set VAR="..."` leaves a value in a Command Prompt.
        if not ARGS.windows_paths:
            self.skipTest("a Windows path holds no quotes; a POSIX one may")
        plain_program, library = ARGS.against[0]
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            plain_dir, recorded_dir = work / "plain", work / "recorded"
            plain_dir.mkdir()
            recorded_dir.mkdir()
            plain = run(plain_program, plain_dir, {})
            recorded = run(ARGS.recorded, recorded_dir, {}, library=as_program_sees(library),
                           quoted=True)
            self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
            self.assertEqual(recorded.stdout, plain.stdout)
            self.assertEqual(without_stamps(recorded_dir / "recorded.log"),
                             [line for line in without_stamps(recorded_dir / "simulated.log")
                              if not line.startswith("Sleep(")])
            header = stamps_off(recorded_dir / "recorded.log")[0]
            self.assertIn(f'library={trace_text(as_program_sees(library))}', header)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--recorded", required=True)
    parser.add_argument("--against", nargs=2, action="append", default=[])
    parser.add_argument("--library-path", default="")
    parser.add_argument("--recorder-dir", default="")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--windows-paths", action="store_true")
    parser.add_argument("--self-calling", default="")
    parser.add_argument("--zelm-trace", default="",
                        help="the zelm-trace that turns a trace into a scenario")
    parser.add_argument("--misbehaving", default="")
    parser.add_argument("--forwarding", default="")
    parser.add_argument("--only", default="")
    ARGS = parser.parse_args()
    tests = list(unittest.defaultTestLoader.loadTestsFromTestCase(RecorderRunTest))
    if ARGS.only:
        # A selection that matches nothing is a suite that checks nothing:
        # the ThreadSanitizer suite picks its one test this way.
        tests = [test for test in tests if ARGS.only in test.id()]
        if not tests:
            sys.exit(f"--only {ARGS.only}: no test's name holds it")
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(tests))
    # Each skip on a line of its own, for the list ctest prints after the run.
    for test, reason in result.skipped:
        print(f"skip {test._testMethodName}: {reason}")
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == len(result.skipped):
        sys.exit("every test was skipped: nothing was checked")
