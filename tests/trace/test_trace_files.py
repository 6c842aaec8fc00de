"""Whole runs with trace files that misbehave, for the simulator's trace and
the recorder's alike: the program's output never lands in a trace when its
standard output is closed, a pipe with no reader neither blocks nor stops the
run, and a trace that cannot be written gets one message and the run goes on.
A file system that fills and later has room again leaves every line whole,
the lost ones marked by a gap line, and how many calls went untraced said
once.

A trace is only ever a trace: the library being traced, a file that does
not begin with a run's header and a device are refused with one line, and
the run goes on untraced; an empty file, a trace and a pipe are taken.

Two writers in one file (the simulator's and the recorder's trace named
alike, or two programs at once) each say so, and zelm-trace says what it
found.

Usage: test_trace_files.py PROGRAM SIMULATOR RECORDER_DIR ZELM_TRACE
"""

import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

PROGRAM = SIMULATOR = RECORDER_DIR = ZELM_TRACE = FULL_DISK = None
UNRECORDED = (b"zelm recorder: ZELM_RECORD_TRACE is not set: nothing is recorded; set it "
              b"to the file to record into, or record with \"zelm-trace record\", which "
              b"sets the recorder up itself\n")
TRACES = {
    "simulator": ("ZELM_SIM_TRACE", "zelm simulator"),
    "recorder": ("ZELM_RECORD_TRACE", "zelm recorder"),
}


def run(work, variable, path, close_stdout=False, no_room=False, library=None, extra=None):
    """The program through the recorder, the simulator (or its copy
    `library`) behind it, motion instant, with one of the two traces at
    `path`; with `no_room`, files may not grow by a byte, as on a full
    disk."""
    scenario = Path(work, "instant.json")
    scenario.write_text('{"motion": {"homing_ms": 0, "position_ms": 0}}')
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    env.update({variable: str(path), "ZELM_SIM_SCENARIO": str(scenario),
                "ZELM_RECORD_LIBRARY": str(library or SIMULATOR),
                "LD_LIBRARY_PATH": RECORDER_DIR})
    env.update(extra or {})

    def before_start():
        if close_stdout:
            os.close(1)
        if no_room:
            # A write past the limit then fails, instead of ending the run.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))

    result = subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                            stdout=None if close_stdout else subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=30,
                            preexec_fn=before_start)
    if variable != "ZELM_RECORD_TRACE":
        # The recorder in front, given no trace, says first that it records
        # nothing; the rest is the simulator's.
        assert result.stderr.startswith(UNRECORDED), result.stderr
        result.stderr = result.stderr[len(UNRECORDED):]
    return result


STAMPED = re.compile(r"^\d+\.\d{6} ")


def stamps_off(path):
    """Every line of a trace, without its time stamp."""
    return [line.partition(" ")[2]
            for line in Path(path).read_text(encoding="ascii").splitlines()]


def whole_trace(work, variable):
    """The trace of the run as a file that takes every line has it."""
    path = Path(work, "whole.log")
    result = run(work, variable, path)
    assert (result.returncode, result.stderr) == (0, b""), result.stderr
    return path


def call_lines(path):
    """A trace's calls: its lines but the header and notes."""
    return [line for line in stamps_off(path)
            if not line.startswith(("run: ", "calling: ", "Sleep("))]


class TraceFileTest(unittest.TestCase):
    def test_closed_output_never_lands_in_the_trace(self):
        for name, (variable, _) in TRACES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                trace = Path(work, "t.log")
                result = run(work, variable, trace, close_stdout=True)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                text = trace.read_text()
                self.assertFalse("Device Found" in text, "the program's output is in the trace")
                self.assertIn("wheels_free_enumeration(list) = 0", text.splitlines()[-1])

    def test_a_pipe_with_no_reader_does_not_block_the_run(self):
        for name, (variable, who) in TRACES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                fifo = Path(work, "fifo")
                os.mkfifo(fifo)
                result = run(work, variable, fifo)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr.decode(),
                                 f"{who}: trace '{fifo}': cannot open: a pipe with no reader\n")
                self.assertTrue(result.stdout.startswith(b"Device Found"))
                self.assertTrue(result.stdout.endswith(b"Filter 8: - Empty\n"))

    def test_a_reader_that_stops_reading_does_not_hold_the_run(self):
        for name, (variable, who) in TRACES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                fifo = Path(work, "fifo")
                os.mkfifo(fifo)
                # A reader that never reads, with the smallest pipe there is:
                # the run's lines fill it within the first calls.
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
                    start = time.monotonic()
                    result = run(work, variable, fifo)
                    held_s = time.monotonic() - start
                    kept = os.read(reader, 1 << 16)
                finally:
                    os.close(reader)
                # The instant run, held 2 s once: short lines that still fit
                # into the pipe do not start the wait again.
                self.assertLess(held_s, 3.5)
                self.assert_run_went_on(work, result, f"{who}: trace '{fifo}': cannot "
                                        "write: the reader took nothing for 2 s\n",
                                        rf"{who}: trace '{fifo}': \d+ calls went "
                                        "untraced: the reader took nothing for 2 s")
                # What the pipe took is the run's first lines, whole: its
                # header, then the calls.
                first = kept.split(b"\n")
                self.assertRegex(first[0], rb"^\d+\.\d{6} run: format=2 ")
                self.assertRegex(b"\n".join(first[1:3]),
                                 rb"(^|\n)\d+\.\d{6} enumerate_wheels\(\) = list")

    def test_a_trace_that_cannot_be_written(self):
        for name, (variable, who) in TRACES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                trace = Path(work, "t.log")
                # Every call of the run, as a trace that takes them counts them.
                calls = len(call_lines(whole_trace(work, variable)))
                self.assert_run_went_on(work, run(work, variable, trace, no_room=True),
                                        f"{who}: trace '{trace}': cannot write: "
                                        "File too large\n",
                                        f"{who}: trace '{trace}': {calls} calls went "
                                        "untraced: File too large")

    def test_a_full_disk_that_later_has_room(self):
        # The twelfth write to the trace takes half its line, as a file system
        # that fills does; the write of the rest finds no room, and so do the
        # next five; then there is room. Each writer's lines 13 to 17 are
        # lost: the simulator's five calls, the recorder's three calls and two
        # notes of a call about to be made.
        for name, (variable, who), lost_calls in (("simulator", TRACES["simulator"], 5),
                                                  ("recorder", TRACES["recorder"], 3)):
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                whole = stamps_off(whole_trace(work, variable))
                trace = Path(work, "full.log")
                result = run(work, variable, trace, extra={
                    "LD_PRELOAD": FULL_DISK, "ZELM_TEST_FULL_FILE": str(trace),
                    "ZELM_TEST_FULL_AFTER": "11", "ZELM_TEST_FULL_WRITES": "6",
                    # Under ASan its runtime comes second, after the stand-in.
                    "ASAN_OPTIONS": "verify_asan_link_order=0:" +
                                    os.environ.get("ASAN_OPTIONS", "")})
                self.assert_run_went_on(work, result, f"{who}: trace '{trace}': cannot "
                                        "write: No space left on device\n",
                                        f"{who}: trace '{trace}': {lost_calls} calls went "
                                        "untraced: No space left on device")
                # Every line whole: the half-written twelfth finished before the
                # gap's line, the lines after it as the run wrote them.
                raw = trace.read_text(encoding="ascii").splitlines()
                self.assertTrue(all(STAMPED.match(line) for line in raw), raw[10:14])
                lines = stamps_off(trace)
                # The header's pid and date are the run's own.
                self.assertTrue(lines[0].startswith("run: format=2 "), lines[0])
                self.assertEqual(lines[1:12], whole[1:12])
                self.assertRegex(lines[12], rf"^gap: lines=5 calls={lost_calls} "
                                            r"from=\d+\.\d{6} "
                                            r'reason="No space left on device"$')
                self.assertEqual(lines[13:], whole[17:])
                # The first lost line's time, between the last written and the gap.
                stamps = [float(line.split(" ", 1)[0]) for line in raw[11:14]]
                since = float(re.search(r"from=(\S+)", lines[12])[1])
                self.assertTrue(stamps[0] <= since <= stamps[1], (stamps, since))
                # zelm-trace reads the run, and says what it lacks.
                report = subprocess.run([ZELM_TRACE, "report", str(trace)],
                                        capture_output=True, text=True, timeout=60)
                self.assertNotEqual(report.returncode, 1, report.stderr)
                self.assertEqual(report.stderr,
                                 f"zelm-trace: '{trace}': the writer could not write 5 lines "
                                 f"at line 13, {lost_calls} of them calls (No space left on "
                                 "device): the run is read without them\n")

    def test_only_a_trace_is_traced_into(self):
        header = b"1.000000 run: format=2 writer=recorder version=0.9.0 pid=7 "
        header += b'date=2026-01-02T03:04:05+00:00 platform="Linux" program="p" '
        header += b'library="l" library_version="" shared=no\n'
        trace = header + b"1.000010 enumerate_wheels() = null\n"
        not_a_trace = "not a trace (it does not begin with a run's header)"
        # What is at the path, and why it is refused (None: traced into).
        cases = [
            ("the library", None, "the library being traced"),
            ("a link to the library", None, "the library being traced"),
            ("a list of wheels", b"Device Found - type: 1a5c 0003\n", not_a_trace),
            ("a header after other lines", b"notes\n" + header, not_a_trace),
            ("a device", None, "a device, not a file or a pipe"),
            ("an empty file", b"", None),
            ("a trace", trace, None),
            ("a trace after a byte-order mark", b"\xef\xbb\xbf" + trace, None),
        ]
        for variable, who in TRACES.values():
            for what, contents, why in cases:
                with self.subTest(variable=variable, what=what), \
                        tempfile.TemporaryDirectory() as work:
                    # The simulator, the library of both traces, as a copy
                    # that a fault may write into.
                    library = Path(work, "libzelm.so")
                    shutil.copy(SIMULATOR, library)
                    path = Path(work, "t.trace")
                    if what == "the library":
                        path = library
                    elif what == "a link to the library":
                        path.symlink_to(library)
                    elif what == "a device":
                        path = Path("/dev/null")
                    else:
                        path.write_bytes(contents)
                    before = path.read_bytes()
                    result = run(work, variable, path, library=library)
                    if why is not None:
                        self.assert_run_went_on(
                            work, result,
                            f"{who}: trace '{path}' ({variable}): refused: {why}\n")
                        self.assertEqual(path.read_bytes(), before)
                        continue
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    after = path.read_bytes()
                    self.assertTrue(after.startswith(before), "the file was written over")
                    self.assertRegex(after[len(before):], rb"^\d+\.\d{6} run: format=2 ")

    def assert_run_went_on(self, work, result, message, count=None):
        """The run printed what it prints with no trace at all, the trace's
        one message and, matching `count`, the one that says how many calls
        went untraced."""
        without = run(work, "ZELM_UNUSED", Path(work, "unused"))
        stderr = result.stderr.decode()
        self.assertEqual(result.returncode, 0)
        if count is None:
            self.assertEqual(stderr, message)
        else:
            self.assertTrue(stderr.startswith(message), stderr)
            self.assertRegex(stderr[len(message):], f"^{count}\n$")
        self.assertEqual(result.stdout, without.stdout)


class TwoWritersTest(unittest.TestCase):
    def report(self, trace):
        return subprocess.run([ZELM_TRACE, "report", str(trace)], capture_output=True,
                              text=True, timeout=60)

    def test_both_traces_of_one_process_in_one_file(self):
        with tempfile.TemporaryDirectory() as work:
            trace = Path(work, "both.log")
            env_path = str(trace)
            scenario = Path(work, "instant.json")
            scenario.write_text('{"motion": {"homing_ms": 0, "position_ms": 0}}')
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
            env.update(ZELM_SIM_TRACE=env_path, ZELM_RECORD_TRACE=env_path,
                       ZELM_SIM_SCENARIO=str(scenario), ZELM_RECORD_LIBRARY=SIMULATOR,
                       LD_LIBRARY_PATH=RECORDER_DIR)
            result = subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stderr.decode(),
                             f"zelm simulator: trace '{trace}': another writer is writing "
                             "into it: their lines will mix\n")
            report = self.report(trace)
            self.assertEqual(report.returncode, 1)
            self.assertRegex(report.stderr, r"^zelm-trace: '.*': from line 3 on, two "
                                            r"writers of one process wrote into this "
                                            r"trace at once, the recorder of process "
                                            r"(\d+) and the simulator of process \1 "
                                            r"\(ZELM_SIM_TRACE and ZELM_RECORD_TRACE name "
                                            r"the same file\)")

    def test_two_programs_at_once_into_one_file(self):
        with tempfile.TemporaryDirectory() as work:
            trace = Path(work, "both.log")
            slow = Path(work, "slow.json")
            slow.write_text('{"motion": {"homing_ms": 600}}')
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
            env.update(ZELM_SIM_TRACE=str(trace), ZELM_SIM_SCENARIO=str(slow))
            first = subprocess.Popen([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                deadline = time.monotonic() + 20
                while "home_zelm" not in (trace.read_text() if trace.exists() else ""):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.005)
                second = subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        timeout=30)
            finally:
                first.wait(timeout=30)
            self.assertEqual(second.stderr.decode(),
                             f"zelm simulator: trace '{trace}': another writer is writing "
                             "into it: their lines will mix\n")
            report = self.report(trace)
            self.assertEqual(report.returncode, 1)
            self.assertRegex(report.stderr, r"two processes wrote into this trace at "
                                            r"once, the simulator of process \d+ and the "
                                            r"simulator of process \d+")


if __name__ == "__main__":
    PROGRAM, SIMULATOR, RECORDER_DIR, ZELM_TRACE, FULL_DISK = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1])
