"""zelm-trace on traces of real runs: how each ending reads in the report,
the picture and the scenario (a failure, a stop by signal during a wait, a
recorder that cannot load its library, two runs in one file with the clock
gone back), the report's figures for known motion times, and one line on
standard error for whatever cannot be read or written.

Usage: test_zelm_trace.py ZELM_TRACE BIN_DIR PAUSE_DIR RECORDER_DIR SIMULATOR
"""

import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASE = json.loads((HERE.parent / "whole_run" / "base.json").read_text())
TOOL = BIN_DIR = PAUSE_DIR = RECORDER_DIR = SIMULATOR = None

# Exit statuses, as zelm-trace(1) gives them.
PASSED, UNREADABLE, USAGE, NOT_PASSED = 0, 1, 2, 3

# Homing 200 ms, then 40 ms per position turned: from 1 to 3 (80 ms), to 2
# (40 ms), and the move to 1 is refused.
TIMED_FAILING = {"motion": {"homing_ms": 200, "position_ms": 40},
                 "results": {"move_zelm": {"3": -7}}}
# A poll interval, and room for a loaded machine.
SLACK_MS = 60


def environment(work, scenario, **more):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    (work / "scenario.json").write_text(json.dumps(dict(BASE, **scenario)))
    env.update(ZELM_SIM_SCENARIO=str(work / "scenario.json"),
               LD_LIBRARY_PATH=PAUSE_DIR, **more)
    return env


def record(work, scenario, recorder=False, real_library=None):
    """A run of the program with its trace: the simulator's own, or the
    recorder's in front of `real_library` (the simulator by default)."""
    work.mkdir(exist_ok=True)
    trace = work / "trace.log"
    if recorder:
        env = environment(work, scenario, ZELM_RECORD_TRACE=str(trace),
                          ZELM_RECORD_LIBRARY=real_library or SIMULATOR)
        env["LD_LIBRARY_PATH"] = f"{RECORDER_DIR}:{PAUSE_DIR}"
    else:
        env = environment(work, scenario, ZELM_SIM_TRACE=str(trace))
    subprocess.run([str(Path(BIN_DIR) / "zelm-exerciser")], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=60)
    return trace


def record_stopped(work, after_s):
    """A run stopped by SIGINT `after_s` into a long homing, through the
    recorder."""
    work.mkdir(exist_ok=True)
    trace = work / "trace.log"
    env = environment(work, {"motion": {"homing_ms": 20000}},
                      ZELM_RECORD_TRACE=str(trace), ZELM_RECORD_LIBRARY=SIMULATOR)
    env["LD_LIBRARY_PATH"] = f"{RECORDER_DIR}:{PAUSE_DIR}"
    program = subprocess.Popen([str(Path(BIN_DIR) / "zelm-exerciser")], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while "home_zelm(wheel) = 0" not in (trace.read_text() if trace.exists() else ""):
            if time.monotonic() > deadline:
                raise AssertionError("the program never began homing")
            time.sleep(0.005)
        time.sleep(after_s)
        program.send_signal(signal.SIGINT)
        program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
    return trace


def tool(*args):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True,
                          timeout=60)


def section(report, title):
    return report.split(f"\n{title}\n", 1)[1].split("\n\n", 1)[0].splitlines()


def replay(work, scenario_text):
    """The program's output against a scenario the tool made."""
    path = work / "replay.json"
    path.write_text(scenario_text)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    env.update(ZELM_SIM_SCENARIO=str(path), LD_LIBRARY_PATH=PAUSE_DIR)
    return subprocess.run([str(Path(BIN_DIR) / "zelm-exerciser")], env=env,
                          capture_output=True, timeout=120)


class EndingsTest(unittest.TestCase):
    """Each ending the trace tells apart, through report, timeline and
    scenario."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        work = Path(cls.work.name)
        cls.failing = record(work / "failing", TIMED_FAILING)
        cls.passed = record(work / "passed", {"motion": {"homing_reads": 2,
                                                         "moving_reads": 1}},
                            recorder=True)
        cls.stopped = record_stopped(work / "stopped", 0.5)
        cls.no_library = record(work / "no-library", {}, recorder=True,
                                real_library=str(work / "missing.so"))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_each_ending_reads_as_what_happened(self):
        cases = [
            (self.passed, PASSED,
             r"^Passed: the wheel homed in \d+ ms and reached all 3 positions$"),
            (self.failing, NOT_PASSED,
             r"^Failed: the library refused to move the wheel to position 1 "
             r"\(move_zelm returned -7\)$"),
            (self.stopped, NOT_PASSED,
             r"^The run was stopped during homing, \d+ ms into it; the program "
             r"reported no failure$"),
            (self.no_library, NOT_PASSED,
             r"^The recorder could not use the real library: library '.*missing\.so' "
             r"cannot load: .*No such file or directory$"),
        ]
        for trace, status, verdict in cases:
            with self.subTest(trace.parent.name):
                result = tool("report", trace)
                self.assertEqual((result.returncode, result.stderr), (status, ""))
                self.assertRegex(result.stdout.splitlines()[0], verdict)
                svg = trace.with_suffix(".svg")
                drawn = tool("timeline", trace, "-o", svg)
                self.assertEqual((drawn.returncode, drawn.stdout, drawn.stderr), (0, "", ""))
                ET.parse(svg)  # a picture an XML reader takes
        self.assertIn('The program ended with "ERROR moving".',
                      tool("report", self.failing).stdout.splitlines()[1])
        stopped_after_ms = int(re.search(r"(\d+) ms into",
                                         tool("report", self.stopped).stdout)[1])
        # The last read may come up to a poll before the signal.
        self.assertGreaterEqual(stopped_after_ms, 500 - 20)
        self.assertLess(stopped_after_ms, 500 + 1000)

    def test_the_scenario_replays_the_run_and_no_more(self):
        # The stopped run's replay goes through its recorded homing reads,
        # then finds the homing ended: no 60 s wait, no message.
        result = tool("scenario", self.stopped)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stderr, r"^zelm-trace: '.*': line \d+: the recorded run "
                                        r"ends there \(the run was stopped during homing")
        work = Path(self.work.name)
        started = time.monotonic()
        replayed = replay(work, result.stdout)
        self.assertLess(time.monotonic() - started, 30)
        # Past the recording the wheel answers as the built-in one: its
        # names, as the run never read the recorded wheel's.
        self.assertTrue(replayed.stdout.endswith(b"\t Filter 8: - Empty\n"))
        # The failing run replays to the same output.
        replayed = replay(work, tool("scenario", self.failing).stdout)
        self.assertTrue(replayed.stdout.endswith(b"ERROR moving"))
        # A run whose recorder had no library replays as no wheel.
        replayed = replay(work, tool("scenario", self.no_library).stdout)
        self.assertEqual(replayed.stdout, b"No ZELM Filter Wheels found")

    def test_two_runs_in_one_file_with_the_clock_gone_back(self):
        # The second run recorded after a reboot: its time stamps are lower.
        first = self.passed.read_text()
        second_lines = []
        for line in self.failing.read_text().splitlines():
            stamp, rest = line.split(" ", 1)
            micros = max(0, round(float(stamp) * 1e6) - 10**9)
            second_lines.append(f"{micros // 10**6}.{micros % 10**6:06d} {rest}")
        both = Path(self.work.name, "both.log")
        both.write_text(first + "\n".join(second_lines) + "\n")
        last = tool("report", both)
        self.assertEqual(last.returncode, NOT_PASSED)
        self.assertTrue(last.stdout.startswith("Failed: the library refused"))
        self.assertIn("From run 2 of 2 of ", last.stdout)
        self.assertEqual(last.stderr, f"zelm-trace: '{both}': the trace holds 2 runs: "
                                      "this is the last (--run N for another)\n")
        chosen = tool("report", both, "--run", 1)
        self.assertEqual((chosen.returncode, chosen.stderr), (PASSED, ""))
        self.assertIn("From run 1 of 2 of ", chosen.stdout)
        self.assertEqual(json.loads(tool("scenario", both, "--run", 1).stdout),
                         json.loads(tool("scenario", self.passed).stdout))
        self.assertEqual(tool("timeline", both, "--run", 2, "-o", "-").returncode, 0)
        beyond = tool("report", both, "--run", 3)
        self.assertEqual((beyond.returncode, beyond.stderr),
                         (UNREADABLE, f"zelm-trace: '{both}': the trace holds 2 runs, "
                                      "not 3\n"))


class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.failing = record(Path(cls.work.name) / "failing", TIMED_FAILING)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_motions_figures(self):
        report = tool("report", self.failing).stdout
        lines = self.failing.read_text().splitlines()
        motions = [row.split() for row in section(report, "Motions")[1:]]
        self.assertEqual([m[0:3] if m[0] == "move" else m[0:1] for m in motions],
                         [["homing"], ["move", "to", "3"], ["move", "to", "2"],
                          ["move", "to", "1"]])
        # The refused move is a motion too, with no wait.
        refused = motions.pop()
        self.assertEqual(refused[3:], ["1", "2", "-", "-", "0", "0",
                                       "refused", "(move_zelm", "returned", "-7)"])
        for motion, motion_ms in zip(motions, (200, 80, 40)):
            duration = re.search(r" (\d+) ms (\d+) ", " ".join(motion))
            self.assertIsNotNone(duration, motion)
            self.assertGreaterEqual(int(duration[1]), motion_ms)
            self.assertLess(int(duration[1]), motion_ms + SLACK_MS)
            self.assertEqual(motion[-3:], ["homing" if motion[0] == "homing" else
                                           "moving", "flag", "cleared"])
        # Every status read of the waits is counted, and the traced pauses.
        reads = sum(int(m[-5]) for m in motions)
        pauses = sum(int(m[-4]) for m in motions)
        starts = [i for i, line in enumerate(lines) if re.search(
            r" (home|move)_zelm\(wheel(, \d+)?\) = 0$", line)]
        self.assertEqual(reads, sum(" get_zelm_status(" in line for line in
                                    lines[starts[0]:]) - 0)
        self.assertEqual(pauses, sum(" Sleep(" in line for line in lines[starts[0]:]))
        # A check's words too long for its line go on under its name.
        checks = dict(re.match(r"  (\S+(?: reached| not apply)?) +(.*?):", row).group(2, 1)
                      for row in section(report, "Checks") if not row.startswith(" " * 18))
        self.assertEqual(checks["Homing ends within the limit"], "passed")
        self.assertEqual(checks["No call breaks the library's contract"], "passed")
        self.assertEqual(checks["Every name ends within its slot"], "not reached")

    def test_the_checks_see_what_the_wheel_got_wrong(self):
        # An error that stays set after it was cleared, a name that fills
        # its slot: the run goes through, but has not passed.
        work = Path(self.work.name)
        trace = record(work / "stubborn", {"status": {"error": 5},
                                           "wheel_names": ["NINECHARS"]})
        result = tool("report", trace)
        self.assertEqual(result.returncode, NOT_PASSED)
        self.assertEqual(result.stdout.splitlines()[0],
                         "Failed: the wheel still reported error 5 after its error was "
                         "cleared")
        checks = section(result.stdout, "Checks")
        self.assertTrue(any(row.startswith("  FAILED") and "wheel A's name fills its 9 "
                            "bytes without a NUL" in row for row in checks), checks)


class MessagesTest(unittest.TestCase):
    """What cannot be read or written gets one line on standard error."""

    def test_what_is_not_a_trace(self):
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            good = ("1.000000 enumerate_wheels() = list -> {0x1a5c, 0x0003, L\"A\"}\n")
            files = {
                "binary.png": b"\x89PNG\r\n\x1a\n\0\0",
                "output.txt": b"Device Found - type: 1a5c 0003\n",
                "arity.log": (good + "9.000000 move_zelm(wheel) = 0\n").encode(),
                "wide.log": (good + "9.000000 open_zelm(0x11a5c, 0x0003, L\"A\") = "
                                    "wheel\n").encode(),
                "back.log": (good + "0.500000 exit_zelm() = 0\n").encode(),
                "empty.log": b"",
            }
            for name, data in files.items():
                (work / name).write_bytes(data)
            not_a_trace = ": not a trace of the wheel library"
            cases = [
                ("binary.png", "line 1: column 1: a byte outside ASCII" + not_a_trace),
                ("output.txt", "line 1: no time stamp (seconds with six decimals, then "
                               "a space)" + not_a_trace),
                ("arity.log", "line 2: column 20: move_zelm takes 2 arguments (wheel, "
                              "position), the line shows 1" + not_a_trace),
                ("wide.log", "line 2: column 20: open_zelm's type_id_1: not a type word "
                             "(0x and four hex digits): 0x11a5c" + not_a_trace),
                ("back.log", "line 2: the time stamp goes back in time" + not_a_trace),
                ("empty.log", "a trace that holds no calls"),
                ("missing.log", "cannot read: No such file or directory"),
            ]
            for name, message in cases:
                for command in ("report", "timeline", "scenario"):
                    with self.subTest(name=name, command=command):
                        path = work / name
                        args = [command, path] + (["-o", work / "x.svg"]
                                                  if command == "timeline" else [])
                        result = tool(*args)
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (UNREADABLE, "", f"zelm-trace: '{path}': "
                                                          f"{message}\n"))
            self.assertFalse((work / "x.svg").exists())

    def test_files_that_are_not_to_be_read_or_written(self):
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            trace = work / "run.trace"
            trace.write_text("1.000000 enumerate_wheels() = null\n")
            before = trace.read_bytes()
            link = work / "link.trace"
            link.symlink_to(trace)
            hard = work / "hard.trace"
            os.link(trace, hard)
            fifo = work / "fifo"
            os.mkfifo(fifo)
            cases = [
                (["report", "/dev/zero"], "'/dev/zero': cannot read: not a regular file "
                                          "or a pipe"),
                (["report", fifo], f"'{fifo}': cannot read: a pipe with no writer"),
                (["timeline", trace, "-o", trace], f"'{trace}': cannot write: it is the "
                                                   "trace itself"),
                (["timeline", trace, "-o", link], f"'{link}': cannot write: it is the "
                                                  "trace itself"),
                (["scenario", trace, "-o", hard], f"'{hard}': cannot write: it is the "
                                                  "trace itself"),
                (["report", trace, "-o", "/dev/full"], "'/dev/full': cannot write: No "
                                                       "space left on device"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    result = tool(*args)
                    self.assertEqual((result.returncode, result.stderr),
                                     (UNREADABLE, f"zelm-trace: {message}\n"))
            self.assertEqual(trace.read_bytes(), before)
            # Standard input and output as "-".
            piped = subprocess.run([TOOL, "report", "-", "-o", "-"], input=before,
                                   capture_output=True, timeout=60)
            self.assertEqual(piped.returncode, NOT_PASSED)
            self.assertTrue(piped.stdout.startswith(b"Failed: the library found no wheel"))
            # A reader of standard output that goes away: a line, no death.
            reader, writer = os.pipe()
            os.close(reader)
            try:
                gone = subprocess.run([TOOL, "report", trace], stdout=writer,
                                      stderr=subprocess.PIPE, text=True, timeout=60)
            finally:
                os.close(writer)
            self.assertEqual((gone.returncode, gone.stderr),
                             (UNREADABLE, "zelm-trace: 'standard output': cannot write: "
                                          "Broken pipe\n"))

    def test_an_interrupt_ends_a_wait_for_a_writer(self):
        with tempfile.TemporaryDirectory() as work:
            fifo = Path(work, "fifo")
            os.mkfifo(fifo)
            # A writer that opens the pipe and never writes.
            writer = os.open(fifo, os.O_RDWR)
            try:
                waiting = subprocess.Popen([TOOL, "report", str(fifo)],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                time.sleep(0.3)
                self.assertIsNone(waiting.poll())
                waiting.send_signal(signal.SIGINT)
                _, stderr = waiting.communicate(timeout=10)
            finally:
                os.close(writer)
            self.assertEqual((waiting.returncode, stderr),
                             (130, "zelm-trace: interrupted\n"))

    def test_an_output_that_cannot_be_written_leaves_the_old_one(self):
        # A file system that fills part-way through the output, as a limit
        # on the size of a file the command writes makes it.
        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))

        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            trace = record(work / "run", {})
            for command in ("report", "timeline", "page", "scenario"):
                with self.subTest(command):
                    out = work / f"{command}.out"
                    out.write_text("the output before\n")
                    out.chmod(0o640)
                    before = sorted(os.listdir(work))
                    failed = subprocess.run([TOOL, command, str(trace), "-o", str(out)],
                                            capture_output=True, text=True, timeout=60,
                                            preexec_fn=small_files)
                    self.assertEqual((failed.returncode, failed.stderr),
                                     (UNREADABLE, f"zelm-trace: '{out}': cannot write: "
                                                  "File too large\n"))
                    self.assertEqual(out.read_text(), "the output before\n")
                    self.assertEqual(sorted(os.listdir(work)), before)
                    written = tool(command, trace, "-o", out)
                    self.assertIn(written.returncode, (PASSED, NOT_PASSED))
                    self.assertGreater(out.stat().st_size, 512)
                    self.assertEqual(out.stat().st_mode & 0o777, 0o640)
                    self.assertEqual(sorted(os.listdir(work)), before)

    def test_the_command_line(self):
        version = tool("--version")
        self.assertEqual((version.returncode, version.stdout.strip()),
                         (0, f"zelm-trace {BASE_VERSION}"))
        for args in (["report"], ["timeline", "x.log"]):
            with self.subTest(args=args):
                self.assertEqual(tool(*args).returncode, USAGE)
        # Options outside what they can mean, each refused in one line.
        runs = "is not a run number: runs count from 1"
        limits = "is not a limit from 0.001 to 86400 seconds (a day)"
        cases = [
            (["report", "x", "--run", "0"], f"--run '0' {runs}"),
            (["report", "x", "--run", "-1"], f"--run '-1' {runs}"),
            (["report", "x", "--run", "1.5"], f"--run '1.5' {runs}"),
            (["report", "x", "--run", "18446744073709551616"],
             f"--run '18446744073709551616' {runs}"),
            (["report", "x", "--wait-limit", "0"], f"--wait-limit '0' {limits}"),
            (["report", "x", "--wait-limit", "0.0009"], f"--wait-limit '0.0009' {limits}"),
            (["report", "x", "--wait-limit", "86400.5"],
             f"--wait-limit '86400.5' {limits}"),
            (["report", "x", "--wait-limit", "9.3e12"], f"--wait-limit '9.3e12' {limits}"),
            (["report", "x", "--wait-limit", "1e300"], f"--wait-limit '1e300' {limits}"),
            (["report", "x", "--wait-limit", "nan"], f"--wait-limit 'nan' {limits}"),
            (["report", "x", "--wait-limit", "inf"], f"--wait-limit 'inf' {limits}"),
            (["report", "x", "--wait-limit", "60s"], f"--wait-limit '60s' {limits}"),
            (["reprot", "x"], "'reprot' is not a command: did you mean 'report'?"),
            (["timelien", "x"], "'timelien' is not a command: did you mean 'timeline'?"),
            (["Page", "x"], "'Page' is not a command: did you mean 'page'?"),
            (["nonsense", "x"], "'nonsense' is not a command: the commands are report, "
                                "timeline, page, scenario and record"),
            (["recrod"], "'recrod' is not a command: did you mean 'record'?"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = tool(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (USAGE, "", f"zelm-trace: {message}\n"))
        # The edges of the ranges are taken.
        with tempfile.TemporaryDirectory() as work:
            trace = record(Path(work) / "run", {})
            for args in (["--wait-limit", "0.001"], ["--wait-limit", "86400"],
                         ["--run", "1"]):
                with self.subTest(args=args):
                    self.assertEqual(tool("report", trace, *args).returncode, PASSED)
        helped = tool("report", "--help").stdout
        for option in ("--run", "-o,--output", "--wait-limit", "TRACE"):
            self.assertIn(option, helped)


if __name__ == "__main__":
    TOOL, BIN_DIR, PAUSE_DIR, RECORDER_DIR, SIMULATOR, BASE_VERSION = sys.argv[1:7]
    unittest.main(argv=sys.argv[:1])
