"""zelm-trace's analysis of a run, on every way a run can end and on what
makes a trace long or odd.

- Every ending, from runs of the real program (the simulator's scripted
  faults, the recorder in front of a library of the tests' own that crashes
  or hangs, runs stopped or killed, a trace cut inside its last line) and
  two traces edited where no run gives the fault: its verdict, the check
  that fails with it (none for a run that passed), whom "What to do next"
  points at, and the exit status, through `report` and `page` (the page as
  a browser built it, in headless chromium where there is one).
- The facts kept while reading: a wait whose status reads change folds into
  one row with each field's first and last value and range; the rows and
  the motions past their bound as their first and last, with what is left
  out counted, and `--all` for every row.
- Time stamps at the ends of their range, a status read that took longer
  than the limit, a last line never finished.

  test_run_analysis.py --bin-dir DIR --tool ZELM_TRACE --recorder-dir DIR
      --misbehaving LIBRARY --simulator LIBRARY
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import long_trace  # noqa: E402
import time_ends  # noqa: E402
import test_timeline_and_page as pages  # noqa: E402
from small_trace import joined_rows  # noqa: E402

ARGS = None
PASSED, UNREADABLE, NOT_PASSED = 0, 1, 3
SKIPPED = 77

# The rows of calls and the motions a report and a page show, first and
# last, as zelm-trace(1) gives the bound.
ROWS_EACH_END = 500
MOTIONS_EACH_END = 100

# Quick motions: each flag set for a read or two.
QUICK = {"motion": {"homing_reads": 2, "moving_reads": 1}}
SHORT_WAIT = ["--wait-limit", "0.2"]

# ---- Every ending ------------------------------------------------------------------------
#
# name: (how the run is made, the verdict, the check that fails (None: none
# does), whom "What to do next" points at, the exit status of report and
# page). The ways to make a run:
#   ("sim", scenario)                the program against the simulator
#   ("short", scenario)              the copy with a 200 ms wait limit
#   ("recorder", misdeed)            the recorder in front of the
#                                    misbehaving library
#   ("signal", signal, scenario)     the simulator's run, the signal sent
#                                    0.2 s into homing
#   ("hung",)                        the recorder in front of a library whose
#                                    home_zelm never returns, killed then
#   ("no-library",)                  the recorder with a library that is not
#   ("cut",)                         a recorded run cut inside a status read
#                                    of its homing (a disk that filled)
#   ("marked",)                      a run with its wheel names read into a
#                                    null table, as the contract marks it
#   ("gap",)                         a run whose writer lost four homing reads
#                                    to a full disk, and marked the gap
ENDINGS = {
    "passed": (("sim", QUICK), r"Passed: the wheel homed in \d+ ms and reached all 5 positions",
               None, "nothing", PASSED),
    "warnings": (("sim", dict(QUICK, description={"wheel_id": 7},
                              description_reread={"filter_count": 3})),
                 r"Passed with 2 warnings: the filter count changed from 5 to 3; the wheel id "
                 r"is the byte 0x07", None, "its library", PASSED),
    "no wheel": (("sim", {"devices": []}),
                 r"Failed: the library found no wheel attached \(enumerate_wheels returned "
                 r"null\)", "A wheel is found", "the wheel", NOT_PASSED),
    "open failed": (("sim", {"open_fails": True}),
                    r"Failed: the first wheel listed would not open \(open_zelm returned null\)",
                    "The wheel opens", "the wheel or its library", NOT_PASSED),
    "status read failed": (("sim", {"results": {"get_zelm_status": {"1": -1}}}),
                           r"Failed: the wheel did not report its status \(get_zelm_status "
                           r"returned -1\)", "The status reads", "its library", NOT_PASSED),
    "status read failed homing": (("sim", dict(QUICK, results={"get_zelm_status": {"3": -1}})),
                                  r"Failed: the wheel did not report its status while homing "
                                  r"\(get_zelm_status returned -1\)", "The status reads",
                                  "its library", NOT_PASSED),
    "description read failed": (("sim", {"results": {"get_zelm_description": {"1": -1}}}),
                                r"Failed: the wheel did not report its description "
                                r"\(get_zelm_description returned -1\)", "The description reads",
                                "its library", NOT_PASSED),
    "description reread failed": (("sim", dict(QUICK,
                                               results={"get_zelm_description": {"2": -4}})),
                                  r"Failed: the wheel did not report its description after "
                                  r"homing \(get_zelm_description returned -4\)",
                                  "The description reads", "its library", NOT_PASSED),
    "homing refused": (("sim", {"results": {"home_zelm": {"1": 7}}}),
                       r"Failed: the library refused to home the wheel \(home_zelm returned 7\)",
                       "Homing is accepted", "its library", NOT_PASSED),
    "move refused": (("sim", dict(QUICK, results={"move_zelm": {"3": 7}})),
                     r"Failed: the library refused to move the wheel to position 3 \(move_zelm "
                     r"returned 7\)", "Each move is accepted", "its library", NOT_PASSED),
    "homing at the limit": (("short", {"motion": {"homing_reads": "forever"}}),
                            r"Failed: the wheel did not finish homing within 200 ms \(homing "
                            r"still set after \d+ ms and \d+ status reads\)",
                            "Homing ends within the limit", "the wheel", NOT_PASSED),
    "move at the limit": (("short", {"motion": {"homing_reads": 1, "moving_reads": "forever"}}),
                          r"Failed: the wheel did not reach position 5 within 200 ms \(moving "
                          r"still set after \d+ ms and \d+ status reads\)",
                          "Each move ends within the limit", "the wheel", NOT_PASSED),
    "crashed": (("recorder", "move_zelm segv"),
                r"The library crashed while moving to position 3 \(move_zelm\(wheel, 3\): signal "
                r"SIGSEGV\)", "Every call returns", "its library", NOT_PASSED),
    "never returned": (("hung",),
                       r"The run ended while the library was homing: home_zelm\(wheel\) never "
                       r"returned \(the trace stops at line \d+\)", "Every call returns",
                       "its library", NOT_PASSED),
    "stopped": (("signal", signal.SIGINT, {"motion": {"homing_ms": 5000}}),
                r"The run was stopped during homing, \d+ ms into it; the program reported no "
                r"failure", "The run goes through to its shutdown", "the setup", NOT_PASSED),
    "cut short": (("signal", signal.SIGKILL, {"motion": {"homing_ms": 5000}}),
                  r"The run ended before it was done: the trace stops after "
                  r"get_zelm_status\(wheel\) at line \d+ \(the program was killed, or the "
                  r"machine stopped\)", "The run goes through to its shutdown", "the setup",
                  NOT_PASSED),
    "trace stops": (("cut",),
                    r"The trace stops at line \d+, during homing: its last line was never "
                    r"finished, or the file could not be written", "The trace is whole",
                    "the setup", NOT_PASSED),
    "gap": (("gap",),
            r"The trace is not whole: the writer could not write 4 lines at line \d+, 4 of them "
            r"calls \(No space left on device\)", "The trace is whole", "the setup", NOT_PASSED),
    "no library": (("no-library",),
                   r"The recorder could not use the real library: library '.*missing\.so' "
                   r"cannot load: .*No such file or directory", "The recorder uses the real "
                   "library", "the setup", NOT_PASSED),
    "contract broken by the program": (("marked",),
                                       r"Failed: 1 call breaks the library's contract, at line "
                                       r"\d+ \(null record\)",
                                       "No call breaks the library's contract", "this program",
                                       NOT_PASSED),
    "name without its NUL": (("sim", dict(QUICK, wheel_names=["NINECHARS"])),
                             r"Failed: wheel A's name fills its 9 bytes without a NUL",
                             "Every name ends within its slot", "its library", NOT_PASSED),
    "error not cleared": (("sim", dict(QUICK, status={"error": 5})),
                          r"Failed: the wheel still reported error 5 after its error was "
                          r"cleared", "A reported error is gone once cleared", "the wheel",
                          NOT_PASSED),
}
# What the next steps of some endings must name: the fix, or what to check.
NEXT_STEPS = {
    "no wheel": r"cable",
    "no library": r"ZELM_RECORD_LIBRARY",
    "trace stops": r"disk",
    "gap": r"disk",
    "contract broken by the program": r"zelm-exerciser",
    "crashed": r"maker",
    "homing at the limit": r"turn",
}
# What "Because" says for some: the fact in the trace.
EVIDENCE = {
    "homing at the limit": r"position stayed 0 for \d+ ms while homing was set: the wheel did "
                           r"not turn",
    "move refused": r"move_zelm\(wheel, 3\) returned 7 at line \d+",
    "passed": r"every check passed",
}
RESULT_WORDS = ("passed", "warning", "FAILED", "does not apply", "not reached")
# The verdict's background on the page of a run that passed with warnings:
# neither the green of one that passed nor the red of one that failed.
WARNINGS_BACKGROUND = (0xfd, 0xf6, 0xd3)


def environment(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    env.update({k: str(v) for k, v in settings.items()})
    return env


def program(name="zelm-exerciser"):
    return [str(Path(ARGS.bin_dir) / name)]


def tool(*args):
    return subprocess.run([ARGS.tool, *map(str, args)], capture_output=True, text=True,
                          timeout=120)


def wait_for(trace, text, deadline_s=30):
    deadline = time.monotonic() + deadline_s
    while text not in (trace.read_text() if trace.exists() else ""):
        assert time.monotonic() < deadline, f"{trace.name} never showed {text!r}"
        time.sleep(0.01)


def make_run(work, name, how):
    """The trace of the run `how` describes, in `work`."""
    trace = work / (name.replace(" ", "-") + ".trace")
    scenario = work / (name.replace(" ", "-") + ".json")
    kind = how[0]
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    if kind in ("sim", "short", "signal", "cut"):
        given = how[-1] if kind != "cut" else dict(QUICK, motion={"homing_reads": 4,
                                                                  "moving_reads": 1})
        scenario.write_text(json.dumps(given))
        settings = dict(ZELM_SIM_SCENARIO=scenario)
        if kind == "cut":
            settings.update(ZELM_RECORD_TRACE=trace, ZELM_RECORD_LIBRARY=ARGS.simulator,
                            LD_LIBRARY_PATH=ARGS.recorder_dir)
        else:
            settings.update(ZELM_SIM_TRACE=trace)
        run = subprocess.Popen(program("zelm-exerciser-short-wait" if kind == "short"
                                       else "zelm-exerciser"), env=environment(**settings),
                               **quiet)
        if kind == "signal":
            wait_for(trace, "home_zelm(wheel) = 0")
            time.sleep(0.2)
            run.send_signal(how[1])
        run.wait(timeout=60)
        if kind == "cut":
            # The recorder's trace stops halfway through the third status
            # read of the homing: its named call is there, its line not.
            lines = trace.read_bytes().split(b"\n")
            home = next(i for i, line in enumerate(lines) if line.endswith(b" home_zelm(wheel) = 0"))
            third = [i for i, line in enumerate(lines) if i > home and b" get_zelm_status(" in line
                     and b"calling:" not in line][2]
            assert lines[third - 1].endswith(b"calling: get_zelm_status(wheel)"), lines[third - 1]
            kept = b"\n".join(lines[:third]) + b"\n" + lines[third][:len(lines[third]) // 2]
            trace.write_bytes(kept)
    elif kind in ("recorder", "hung"):
        misdeed = how[1] if kind == "recorder" else "home_zelm hang"
        run = subprocess.Popen(program(), env=environment(
            LD_LIBRARY_PATH=ARGS.recorder_dir, ZELM_RECORD_LIBRARY=ARGS.misbehaving,
            ZELM_RECORD_TRACE=trace, ZELM_TEST_MISDEED=misdeed), **quiet)
        if kind == "hung":
            wait_for(trace, "calling: home_zelm(wheel)")
            time.sleep(0.1)
            run.kill()
        run.wait(timeout=60)
    elif kind == "no-library":
        subprocess.run(program(), env=environment(
            LD_LIBRARY_PATH=ARGS.recorder_dir, ZELM_RECORD_LIBRARY=work / "missing.so",
            ZELM_RECORD_TRACE=trace), timeout=60, **quiet)
    elif kind == "gap":
        scenario.write_text(json.dumps(dict(QUICK, motion={"homing_reads": 6, "moving_reads": 1})))
        subprocess.run(program(), env=environment(ZELM_SIM_SCENARIO=scenario,
                                                  ZELM_SIM_TRACE=trace), timeout=60, **quiet)
        # The four reads after home_zelm lost, the gap line written with the
        # next line the disk took.
        lines = trace.read_text().splitlines()
        home = next(i for i, line in enumerate(lines) if line.endswith(" home_zelm(wheel) = 0"))
        lost, after = lines[home + 1:home + 5], lines[home + 5]
        assert all(" get_zelm_status(" in line for line in lost), lost
        gap = (f"{after.split(' ', 1)[0]} gap: lines=4 calls=4 from={lost[0].split(' ', 1)[0]} "
               'reason="No space left on device"')
        trace.write_text("\n".join(lines[:home + 1] + [gap] + lines[home + 5:]) + "\n")
    elif kind == "marked":
        scenario.write_text(json.dumps(QUICK))
        subprocess.run(program(), env=environment(ZELM_SIM_SCENARIO=scenario,
                                                  ZELM_SIM_TRACE=trace), timeout=60, **quiet)
        # The names read into a null table: the simulator refuses it, the
        # contract marks it, the program goes on.
        text = re.sub(r"read_wheel_names_zelm\(wheel\) = 0 -> .*",
                      "read_wheel_names_zelm(wheel) = -1 !! null record", trace.read_text())
        trace.write_text(text)
    else:
        raise AssertionError(kind)
    return trace


section = pages.section


def report_check_rows(report):
    """(name, result, why) of each check, as the report words them."""
    words = "|".join(RESULT_WORDS)
    checks = []
    for line in section(report, "Checks"):
        found = re.match(rf"^  ({words}) +(.+?): (.*)$", line)
        if found:
            checks.append([found[2], found[1].lower(), found[3]])
        else:
            # What is too long for its line goes on under the check's name.
            assert line.startswith(" " * 18) and checks, line
            checks[-1][2] += " " + line.strip()
    return [tuple(check) for check in checks]


def report_checks(report):
    """(name, result) of each check."""
    return [(name, result) for name, result, _ in report_check_rows(report)]


def report_next(report):
    """What "What to do next" says, by its labels, each text joined again."""
    said, label = {}, None
    for line in section(report, "What to do next"):
        found = re.match(r"^  (Points at|Because|Next|Send to): +(.*)$", line)
        if found:
            label = found[1]
            said[label] = found[2]
        else:
            assert label and line.startswith(" " * 14), line
            said[label] += " " + line.strip()
    return said


def page_next(document):
    said = {}
    for row in document.one("section", id="next").all("tr"):
        said[row.one("th").text()] = row.one("td").text()
    return said


def page_checks(document):
    shown = []
    for row in document.one("section", id="checks").all("tr", class_="check"):
        cells = [c for c in row.children if isinstance(c, pages.node)]
        shown.append((cells[1].children[0], cells[0].text()))
    return shown


class EndingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.work = Path(cls.temporary.name)
        with ThreadPoolExecutor(max_workers=6) as pool:
            made = {name: pool.submit(make_run, cls.work, name, expected[0])
                    for name, expected in ENDINGS.items()}
        cls.traces = {name: future.result() for name, future in made.items()}
        cls.reports, cls.pages = {}, {}
        for name, trace in cls.traces.items():
            limit = SHORT_WAIT if ENDINGS[name][0][0] == "short" else []
            cls.reports[name] = tool("report", *limit, trace)
            page = trace.with_suffix(".html")
            cls.pages[name] = (tool("page", *limit, trace, "-o", page), page)

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def expected_stderr(self, name):
        trace = self.traces[name]
        if name == "trace stops":
            cut = len(trace.read_bytes().split(b"\n"))
            return (f"zelm-trace: '{trace}': line {cut} was never finished (the trace stops "
                    f"inside it): the run is read up to there\n")
        if name == "gap":
            return (f"zelm-trace: '{trace}': the writer could not write 4 lines at line 7, 4 of "
                    "them calls (No space left on device): the run is read without them\n")
        return ""

    def test_each_ending_in_the_report(self):
        for name, (_, verdict, failed, points_at, status) in ENDINGS.items():
            with self.subTest(name):
                result = self.reports[name]
                self.assertEqual((result.returncode, result.stderr),
                                 (status, self.expected_stderr(name)))
                report = result.stdout
                self.assertRegex(report.splitlines()[0], f"^{verdict}$")
                # Every line but the verdict fits 100 columns.
                self.assertEqual([line for line in report.splitlines()[1:] if len(line) > 100],
                                 [])
                checks = report_checks(report)
                results = [result_word for _, result_word in checks]
                failures = [check for check, result_word in checks if result_word == "failed"]
                warnings = [check for check, result_word in checks if result_word == "warning"]
                if failed is None:
                    # Passed: no check failed; with warnings as many as it says.
                    self.assertEqual(failures, [])
                    self.assertEqual(len(warnings), 2 if name == "warnings" else 0, checks)
                else:
                    self.assertEqual(failures[:1], [failed], checks)
                self.assertEqual(len(checks), 19)
                self.assertTrue(set(results) <= {"passed", "warning", "failed",
                                                 "does not apply", "not reached"})
                said = report_next(report)
                self.assertEqual(list(said), ["Points at", "Because", "Next", "Send to"])
                self.assertEqual(said["Points at"], points_at)
                self.assertRegex(said["Next"], NEXT_STEPS.get(name, "."))
                self.assertRegex(said["Because"], EVIDENCE.get(name, "."))
                # Right under the verdict, before the run's facts.
                self.assertLess(report.index("\nWhat to do next\n"), report.index("\nWheel\n"))
                for line in section(report, "What to do next") + section(report, "Checks"):
                    self.assertLessEqual(len(line), 100, line)

    def test_each_ending_on_the_page(self):
        for name, (_, verdict, failed, points_at, status) in ENDINGS.items():
            with self.subTest(name):
                made, page = self.pages[name]
                self.assertEqual((made.returncode, made.stderr),
                                 (status, self.expected_stderr(name)))
                document = pages.dom_reader(page.read_text(encoding="utf-8")).root
                self.check_page(name, document)

    def check_page(self, name, document):
        _, verdict, failed, points_at, _ = ENDINGS[name]
        report = self.reports[name].stdout
        outcome = document.one("p", id="outcome")
        self.assertEqual(outcome.text(), report.splitlines()[0])
        self.assertEqual(page_checks(document), report_checks(report))
        said = page_next(document)
        self.assertEqual(said, report_next(report))
        self.assertEqual(said["Points at"], points_at)
        if name == "warnings":
            self.assertEqual(outcome.attributes["class"], "verdict warnings")
        # Right under the verdict.
        sections = [s.attributes.get("id") for s in document.all("section")]
        self.assertEqual(sections[:2], ["next", "wheel"])

    def test_in_a_browser(self):
        browser = pages.find_browser()
        if browser is None:
            self.skipTest("no chromium on PATH, and CHROMIUM names none")
        with ThreadPoolExecutor(max_workers=4) as pool:
            built = {name: pool.submit(pages.browse, browser, self.work, page, "--dump-dom")
                     for name, (_, page) in self.pages.items()}
            shot = self.work / "warnings.png"
            picture = pool.submit(pages.browse, browser, self.work, self.pages["warnings"][1],
                                  f"--screenshot={shot}", "--window-size=1200,2000")
        for name, result in built.items():
            with self.subTest(name):
                dumped = result.result()
                self.assertEqual(dumped.returncode, 0, dumped.stderr)
                self.check_page(name, pages.dom_reader(dumped.stdout.decode()).root)
        self.assertEqual(picture.result().returncode, 0)
        seen = pages.colours(*pages.png_rows(shot, 320))
        near = lambda colour, wanted: all(abs(a - b) <= 2 for a, b in zip(colour, wanted))
        self.assertTrue(any(near(colour, WARNINGS_BACKGROUND) for colour in seen))
        for other in pages.VERDICT_COLOURS.values():
            self.assertFalse(any(near(colour, other) for colour in seen), other)


# ---- The facts kept while reading ----------------------------------------------------------

def write_trace(path, body, recorded=False):
    with open(path, "w", encoding="ascii", newline="\n") as out:
        run = long_trace.writer(out, recorded=recorded)
        run.line(long_trace.HEADER.replace("writer=simulator", "writer=recorder")
                 if recorded else long_trace.HEADER)
        body(run)
    return path


def opening(run, count=1):
    for text in (long_trace.DEVICES, long_trace.OPEN, long_trace.status(),
                 long_trace.description(count), "home_zelm(wheel) = 0"):
        run.call(text)


def closing(run, names=True):
    if names:
        run.call("read_wheel_names_zelm(wheel) = 0 -> " + long_trace.slots(["LRGB"], 12))
        for letter in "ABCDEFGHIJK":
            run.call(f"read_filter_names_zelm(wheel, '{letter}') = 0 -> "
                     + long_trace.slots(["L"], 8))
    for text in long_trace.SHUTDOWN:
        run.call(text)


def calls_rows(report):
    return joined_rows(section(report, "Calls (time in seconds from the run's first line)")[1:])


CALL_ROW = re.compile(r"^ +(\d+) +(\d+\.\d{3})  (\S+(?: \S+)*) +(\S+) +(\d+)(?:  (.*))?$")


def parse_row(row):
    """A row of the calls table: its line, time, call, result, times and
    what it shows."""
    found = CALL_ROW.match(row)
    assert found, row
    return found.groups(default="")


class FactsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.work = Path(cls.temporary.name)

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def test_a_wait_whose_reads_change_is_one_row(self):
        status = long_trace.status

        def body(run):
            opening(run, count=2)
            # Homing: the position wanders from 0 up to 2 and back to 1 while
            # the flag is set; then the read that ends it.
            for position in (0, 2, 1, 1):
                run.call(status(homing=1, position=position), after_us=10_000)
            run.call(status(homed=1, position=1), after_us=10_000)
            run.call(long_trace.description(2), after_us=10_000)
            for target, on_the_way in ((2, (1, 2, 2)), (1, (2, 2))):
                run.call(f"move_zelm(wheel, {target}) = 0", after_us=10_000)
                for position in on_the_way:
                    run.call(status(homed=1, moving=1, position=position), after_us=10_000)
                run.call(status(homed=1, position=target), after_us=10_000)
            closing(run)

        trace = write_trace(self.work / "wandering.trace", body)
        result = tool("report", trace)
        self.assertEqual((result.returncode, result.stderr), (PASSED, ""))
        rows = [parse_row(row) for row in calls_rows(result.stdout)]
        reads = [(line, times, shows) for line, _, call, _, times, shows in rows
                 if call == "get_zelm_status(wheel)"]
        self.assertEqual(reads, [
            ("4", "1", "position=0 homed=0 homing=0 moving=0 error=0"),
            ("7", "4", "position=0..1 (0 to 2) homed=0 homing=1 moving=0 error=0 over 30 ms"),
            ("11", "1", "position=1 homed=1 homing=0 moving=0 error=0"),
            ("14", "3", "position=1..2 homed=1 homing=0 moving=1 error=0 over 20 ms"),
            ("17", "1", "position=2 homed=1 homing=0 moving=0 error=0"),
            ("19", "2", "position=2 homed=1 homing=0 moving=1 error=0"),
            ("21", "1", "position=1 homed=1 homing=0 moving=0 error=0"),
        ])
        motions = [row.split() for row in section(result.stdout, "Motions")[1:]]
        self.assertEqual(motions, [
            ["homing", "-", "0", "1", "50", "ms", "5", "homing", "flag", "cleared"],
            ["move", "to", "2", "2", "1", "2", "40", "ms", "4", "moving", "flag", "cleared"],
            ["move", "to", "1", "1", "2", "1", "30", "ms", "3", "moving", "flag", "cleared"],
        ])

    def test_rows_and_motions_past_their_bound(self):
        moves, reads = 400, 14
        trace = self.work / "moves.trace"
        with open(trace, "w", encoding="ascii", newline="\n") as out:
            long_trace.many_moves(out, moves, reads)
        # Rows: the opening 5, homing's 2, the description, then per move its
        # call, its changing reads folded and the read that ended it, then
        # the 12 name reads and the 3 of the shutdown.
        rows = 5 + 2 + 1 + 3 * moves + 12 + 3
        calls = 5 + reads + 1 + (1 + reads) * moves + 12 + 3
        shown = tool("report", trace)
        self.assertEqual((shown.returncode, shown.stderr), (PASSED, ""))
        table = calls_rows(shown.stdout)
        self.assertEqual(len(table), 2 * ROWS_EACH_END + 1)
        left_out = rows - 2 * ROWS_EACH_END
        middle = re.fullmatch(r"  \.\.\. (\d+) more rows \((\d+) calls\)", table[ROWS_EACH_END])
        self.assertIsNotNone(middle, table[ROWS_EACH_END])
        self.assertEqual(int(middle[1]), left_out)
        every = tool("report", "--all", trace)
        self.assertEqual((every.returncode, every.stderr), (PASSED, ""))
        all_rows = calls_rows(every.stdout)
        self.assertEqual(len(all_rows), rows)
        self.assertEqual(all_rows[:ROWS_EACH_END] + all_rows[-ROWS_EACH_END:],
                         table[:ROWS_EACH_END] + table[ROWS_EACH_END + 1:])
        self.assertEqual(sum(int(parse_row(row)[4]) for row in all_rows), calls)
        hidden = sum(int(parse_row(row)[4]) for row in all_rows[ROWS_EACH_END:-ROWS_EACH_END])
        self.assertEqual(int(middle[2]), hidden)
        # The report's other sections are the same either way.
        self.assertEqual(shown.stdout.split("\nCalls (")[0], every.stdout.split("\nCalls (")[0])

        motions = section(shown.stdout, "Motions")[1:]
        self.assertEqual(len(motions), 2 * MOTIONS_EACH_END + 1)
        skipped = moves + 1 - 2 * MOTIONS_EACH_END
        self.assertEqual(motions[MOTIONS_EACH_END],
                         f"  ... {skipped} more motions ({skipped * (1 + reads)} calls)")
        self.assertTrue(motions[1].startswith(f"  move to {moves} "), motions[1])
        self.assertTrue(motions[-1].startswith("  move to 1 "), motions[-1])
        self.assertTrue(all(m.endswith("moving flag cleared") for m in motions[1:]
                            if not m.startswith("  ...")))

        # The page: the same bound, its calls table saying how to see all.
        page = self.work / "moves.html"
        self.assertEqual(tool("page", trace, "-o", page).returncode, PASSED)
        document = pages.dom_reader(page.read_text(encoding="utf-8")).root
        calls_table = document.one("section", id="calls").one("tbody")
        self.assertEqual(len(list(calls_table.all("tr"))), 2 * ROWS_EACH_END + 1)
        self.assertIn(f"{left_out} more rows ({middle[2]} calls)", calls_table.text())
        self.assertIn("zelm-trace report --all", document.one("section", id="calls").text())
        motions_table = document.one("section", id="motions").one("tbody")
        self.assertEqual(len(list(motions_table.all("tr"))), 2 * MOTIONS_EACH_END + 1)

    def test_time_stamps_at_the_ends_of_their_range(self):
        # The cases and their words in time_ends.json, for a Windows build too.
        self.assertEqual(time_ends.failures([ARGS.tool]), [])

    def test_a_status_read_that_outlasts_the_limit(self):
        status = long_trace.status

        def slow(during):
            # One read, the wait's only one, takes 90 s or 61 s to come back.
            def body(run):
                opening(run)
                run.call(status(homed=1, position=1),
                         takes_us=90_000_000 if during == "homing" else None)
                run.call(long_trace.description(1), after_us=10_000)
                run.call("move_zelm(wheel, 1) = 0", after_us=10_000)
                run.call(status(homed=1, position=1),
                         takes_us=61_000_000 if during == "moving" else None)
                closing(run)
            return body

        cases = [
            (False, "homing", "Failed: homing ended 90.0 s after home_zelm, past the 60 s "
                              "limit (a status read came 90.0 s after the call before it)",
             "Homing ends within the limit", "homing ended after 90.0 s, past the 60 s limit"),
            (True, "homing", "Failed: homing ended 90.0 s after home_zelm, past the 60 s limit "
                             "(a status read took 90.0 s)",
             "Homing ends within the limit", "homing ended after 90.0 s, past the 60 s limit"),
            (True, "moving", "Failed: the move to position 1 ended 61.0 s after move_zelm, past "
                             "the 60 s limit (a status read took 61.0 s)",
             "Each move ends within the limit",
             "the move to position 1 ended after 61.0 s, past the 60 s limit"),
        ]
        for recorded, during, verdict, check, why in cases:
            with self.subTest(recorded=recorded, during=during):
                trace = write_trace(self.work / "slow.trace", slow(during), recorded)
                result = tool("report", trace)
                self.assertEqual((result.returncode, result.stderr), (NOT_PASSED, ""))
                self.assertEqual(result.stdout.splitlines()[0], verdict)
                checks = {name: (word, said) for name, word, said
                          in report_check_rows(result.stdout)}
                self.assertEqual(checks[check], ("failed", why))
                self.assertEqual(report_next(result.stdout)["Points at"], "its library")

    def test_a_last_line_never_finished(self):
        status = long_trace.status

        def body(run):
            opening(run)
            run.call(status(homing=1), after_us=10_000)
            run.call(status(homing=1), after_us=10_000)

        # Each trace cut inside its last line, as a disk that filled leaves
        # it; and one whose last line is whole: the recorder named a call
        # that never returned.
        cases = [
            (False, 30, "The trace stops at line 8, during homing: its last line was never "
                        "finished, or the file could not be written", "The trace is whole",
             "the setup"),
            (True, 30, "The trace stops at line 15, during homing: its last line was never "
                       "finished, or the file could not be written", "The trace is whole",
             "the setup"),
            (True, None, "The run ended while the library was homing: get_zelm_status(wheel) "
                         "never returned (the trace stops at line 14)", "Every call returns",
             "its library"),
        ]
        for recorded, cut_at, verdict, check, points_at in cases:
            with self.subTest(recorded=recorded, cut_at=cut_at):
                trace = write_trace(self.work / "cut.trace", body, recorded)
                data = trace.read_bytes()
                if cut_at is None:
                    data = data[:data.rstrip(b"\n").rfind(b"\n") + 1]
                else:
                    data = data[:-1][:-cut_at]
                trace.write_bytes(data)
                result = tool("report", trace)
                cut_line = data.count(b"\n") + 1
                warning = "" if cut_at is None else (
                    f"zelm-trace: '{trace}': line {cut_line} was never finished (the trace "
                    "stops inside it): the run is read up to there\n")
                self.assertEqual((result.returncode, result.stderr), (NOT_PASSED, warning))
                self.assertEqual(result.stdout.splitlines()[0], verdict)
                failures = [name for name, word in report_checks(result.stdout)
                            if word == "failed"]
                self.assertEqual(failures[:1], [check])
                self.assertEqual(report_next(result.stdout)["Points at"], points_at)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--bin-dir", "--tool", "--recorder-dir", "--misbehaving", "--simulator"):
        parser.add_argument(option, required=True)
    ARGS = parser.parse_args()
    outcome = unittest.main(argv=sys.argv[:1], exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if outcome.skipped else 0)
