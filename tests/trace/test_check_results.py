"""Each of zelm-trace's checks, result by result: for every check a table of
small traces (small_trace.py), one per result it gives (passed, warning,
failed, does not apply, not reached) and per way of coming to it where the
words differ, with the result and the evidence written here; each read in
the report and on the page, neither compared with the other.

  test_check_results.py [--wrapper COMMAND] ZELM_TRACE
"""

import argparse
import shlex
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from small_trace import (FAILED_READ, description, page_checks, page_of,  # noqa: E402
                         report_checks, run, slots, status, tool)

COMMAND = None

# The page's class of each result, and the report's word where it differs.
PAGE_CLASS = {"passed": "passed", "warning": "warning", "failed": "failed",
              "does not apply": "does-not-apply", "not reached": "not-reached"}
REPORT_WORD = {"failed": "FAILED"}

# Runs the checks tell apart by.
NO_WHEEL = dict(listing=["enumerate_wheels() = null"], stop="listing", shutdown=[])
# The recorder without its library, the run killed before its first call.
NO_LIBRARY = dict(writer="recorder", library=['no library: "library \'/opt/wheel/gone.so\' '
                                              'cannot load: No such file"'])
NO_CALL = dict(NO_LIBRARY, until="no library")
HOME = "home_zelm(wheel) = 0"
DONE_HOMING = status(homed=1, position=1)
MOVE_2 = ["move_zelm(wheel, 2) = 0", status(homed=1, moving=1, position=1),
          (10_000, status(homed=1, position=2))]
MOVE_1 = ["move_zelm(wheel, 1) = 0", status(homed=1, moving=1, position=2),
          (10_000, status(homed=1, position=1))]
# The wheel's count read as 0 after homing: no move to make.
NO_POSITIONS = dict(reread=[description(0)], moves=[])
# Killed with the first read of homing written (the flag set), or half of it.
KILLED_HOMING = status(homing=1)
STOPPED_HOMING = dict(homing=[HOME, status(homing=1), (1_250_000, status(homing=1))],
                      stop="homing")
GAVE_UP_HOMING = dict(homing=[HOME, status(homing=1), (60_000_000, status(homing=1))],
                      stop="homing")
CRASHED_MOVE = dict(writer="recorder",
                    moves=["calling: move_zelm(wheel, 2)",
                           "crash: move_zelm(wheel, 2): signal SIGSEGV"], until="crash:")
HUNG_HOMING = dict(writer="recorder", homing=["calling: home_zelm(wheel)"],
                   until="calling: home_zelm")
CUT_HOMING_READ = dict(writer="recorder", until=KILLED_HOMING, unfinished=True)
NAMES = ["read_wheel_names_zelm(wheel) = 0 -> " + slots(["LRGB", "Narrow"], 12)]
FILTERS = [f"read_filter_names_zelm(wheel, '{letter}') = 0 -> " + slots(["L", "R"], 8)
           for letter in "ABCDEFGHIJK"]


def with_error(error_after):
    """A wheel that reports error 5 at first, cleared, then reads
    `error_after` while it homes."""
    return dict(first_status=[status(error=5)], clearing=["clear_error_zelm(wheel) = 0"],
                homing=[HOME, status(homing=1, error=error_after),
                        (10_000, status(homed=1, position=1, error=error_after))])


def wheel_id(shown):
    return dict(description=[description(wheel_id=shown)], reread=[description(wheel_id=shown)])


# check: [(result, what the trace showed, the trace)]
CHECKS = {
    "The recorder uses the real library": [
        ("passed", "the recorder loaded it and forwarded every call", run(writer="recorder")),
        ("failed", "library '/opt/wheel/gone.so' cannot load: No such file",
         run(**NO_LIBRARY, **NO_WHEEL)),
        ("does not apply", "the simulator wrote this trace", run()),
        ("does not apply", "the trace does not name its writer", run(writer=None)),
    ],
    "A wheel is found": [
        ("passed", "1 wheel listed", run()),
        ("failed", "enumerate_wheels returned null at line 2", run(**NO_WHEEL)),
        ("not reached", "the run did not list the wheels", run(**NO_CALL)),
    ],
    "The wheel opens": [
        ("passed", "open_zelm returned the wheel", run()),
        ("failed", "open_zelm returned null at line 3",
         run(opening=['open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = null'], stop="opening",
             shutdown=["wheels_free_enumeration(list) = 0"])),
        ("not reached", "the run did not open the wheel", run(until="enumerate_wheels")),
        ("not reached", "no wheel was listed to open", run(**NO_CALL)),
    ],
    "The status reads": [
        ("passed", "7 status reads, none failed", run()),
        ("failed", "get_zelm_status returned -1 at line 4",
         run(first_status=[FAILED_READ], stop="first status")),
        ("failed", "get_zelm_status returned -1 at line 8 while homing",
         run(homing=[HOME, status(homing=1), FAILED_READ], stop="homing")),
        ("failed", "get_zelm_status returned -1 at line 11 while moving to position 2",
         run(moves=["move_zelm(wheel, 2) = 0", FAILED_READ], stop="moves")),
        # A failed read the program did not stop at: one after the clear.
        ("failed", "1 status read failed",
         run(**dict(with_error(0), clearing=["clear_error_zelm(wheel) = 0", FAILED_READ]))),
        ("not reached", "the status was not read", run(until="open_zelm")),
    ],
    "A reported error is gone once cleared": [
        ("passed", "error 5 was reported, then 0 after the clear", run(**with_error(0))),
        ("failed", "the wheel still reported error 5 after its error was cleared",
         run(**with_error(5))),
        ("does not apply", "the wheel reported no error to clear", run()),
        ("not reached", "the run ended before the error was cleared",
         run(**with_error(0), until="get_zelm_status")),
        ("not reached", "the status was not read again after the clear",
         run(**with_error(0), until="clear_error_zelm")),
        ("not reached", "the status was not read", run(until="open_zelm")),
    ],
    "The description reads": [
        ("passed", "read before homing and after, none failed", run()),
        ("failed", "get_zelm_description returned -1 at line 5",
         run(description=["get_zelm_description(wheel) = -1"], stop="description")),
        ("failed", "get_zelm_description returned -4 at line 9 after homing",
         run(reread=["get_zelm_description(wheel) = -4"], stop="reread")),
        ("not reached", "read before homing; the run ended before the second",
         run(until="home_zelm")),
        ("not reached", "the description was not read", run(until="get_zelm_status")),
    ],
    "Homing is accepted": [
        ("passed", "home_zelm returned 0", run()),
        ("failed", "home_zelm returned 7 at line 6",
         run(homing=["home_zelm(wheel) = 7"], stop="homing")),
        ("not reached", "the run did not home the wheel", run(until="get_zelm_description")),
        ("not reached", "home_zelm did not return", run(**HUNG_HOMING)),
    ],
    "Homing ends within the limit": [
        ("passed", "homing ended after 10 ms and 2 status reads", run()),
        # Within the limit up to its last microsecond.
        ("passed", "homing ended after 60.0 s and 2 status reads",
         run(homing=[HOME, status(homing=1), (59_999_990, DONE_HOMING)])),
        ("failed", "homing ended after 60.0 s, past the 60 s limit",
         run(homing=[HOME, status(homing=1), (59_999_991, DONE_HOMING)])),
        ("failed", "the wheel did not finish homing within 60 s", run(**GAVE_UP_HOMING)),
        ("not reached", "the run did not home the wheel", run(until="get_zelm_description")),
        ("not reached", "a status read failed while the wheel was homing",
         run(homing=[HOME, FAILED_READ], stop="homing")),
        ("not reached", "the library refused to home the wheel",
         run(homing=["home_zelm(wheel) = 7"], stop="homing")),
        ("not reached", "the run ended 1.3 s into homing", run(**STOPPED_HOMING)),
        # Stopped from 0.1 s short of the limit on, the program gave up.
        ("failed", "the wheel did not finish homing within 60 s",
         run(homing=[HOME, status(homing=1), (59_899_990, status(homing=1))], stop="homing")),
        ("not reached", "the run ended 59.9 s into homing",
         run(homing=[HOME, status(homing=1), (59_899_989, status(homing=1))], stop="homing")),
    ],
    "Homing leaves the wheel homed": [
        ("passed", "homed=1 at the read that ended homing", run()),
        ("warning", "homed=0 at the read that ended homing",
         run(homing=[HOME, status(homing=1), status(position=1)])),
        ("not reached", "homing did not end", run(**GAVE_UP_HOMING)),
    ],
    "The filter count stays the same": [
        ("passed", "filter_count=2 both times", run()),
        ("warning", "filter_count=2 before homing, 1 after",
         run(reread=[description(1)], moves=MOVE_1)),
        ("not reached", "the description was not read", run(until="get_zelm_status")),
        ("not reached", "the description was not read after homing",
         run(until=DONE_HOMING)),
    ],
    "Each move is accepted": [
        ("passed", "2 moves accepted", run()),
        ("failed", "move_zelm returned 7 for position 1 at line 13",
         run(moves=MOVE_2 + ["move_zelm(wheel, 1) = 7"], stop="moves")),
        ("does not apply", "the wheel reported no filter positions to move to",
         run(**NO_POSITIONS)),
        ("not reached", "the run ended before its first move", run(stop="reread")),
        ("not reached", "1 of 2 moves accepted; the run ended before the rest",
         run(moves=MOVE_2, stop="moves")),
    ],
    "Each move ends within the limit": [
        # The longest, the first, within the limit up to its last microsecond.
        ("passed", "2 moves ended, the longest after 60.0 s",
         run(moves=MOVE_2[:2] + [(59_999_990, status(homed=1, position=2))] + MOVE_1)),
        ("failed", "the wheel did not reach position 2 within 60 s",
         run(moves=MOVE_2[:2] + [(60_000_000, status(homed=1, moving=1, position=1))],
             stop="moves")),
        ("failed", "the move to position 2 ended after 60.0 s, past the 60 s limit",
         run(moves=MOVE_2[:2] + [(59_999_991, status(homed=1, position=2))] + MOVE_1)),
        ("does not apply", "the wheel reported no filter positions to move to",
         run(**NO_POSITIONS)),
        ("not reached", "no move ended", run(stop="reread")),
        ("not reached", "1 of 2 moves ended, the longest after 10 ms; the run ended before the "
                        "rest", run(moves=MOVE_2, stop="moves")),
    ],
    "Each move ends at its target": [
        ("passed", "2 moves ended at their targets", run()),
        ("passed", "1 move ended at its target",
         run(description=[description(1)], reread=[description(1)], moves=MOVE_1)),
        ("warning", "the move to 2 ended at position 3",
         run(moves=MOVE_2[:2] + [status(homed=1, position=3)] + MOVE_1)),
        ("warning", "the move to 2 ended at position 3, and 1 more move missed",
         run(moves=MOVE_2[:2] + [status(homed=1, position=3)] + MOVE_1[:2]
             + [status(homed=1, position=2)])),
        ("does not apply", "the wheel reported no filter positions to move to",
         run(**NO_POSITIONS)),
        ("not reached", "no move ended", run(stop="reread")),
        ("not reached", "1 of 2 moves ended at their targets; the run ended before the rest",
         run(moves=MOVE_2, stop="moves")),
        # A refused move did not end at its target.
        ("not reached", "1 of 2 moves ended at their targets; the run ended before the rest",
         run(moves=MOVE_2 + ["move_zelm(wheel, 1) = 7"], stop="moves")),
    ],
    "Every name ends within its slot": [
        ("passed", "every slot of the 12 tables read holds its NUL", run()),
        ("passed", "every slot of the 1 table read holds its NUL",
         run(names=NAMES, stop="names")),
        ("failed", "wheel A's name fills its 9 bytes without a NUL",
         run(names=["read_wheel_names_zelm(wheel) = 0 -> " + slots(["NINECHARS"], 12)]
             + FILTERS)),
        ("failed", "wheel C's filter 2 fills its 9 bytes without a NUL",
         run(names=NAMES + FILTERS[:2] + [
             "read_filter_names_zelm(wheel, 'C') = 0 -> " + slots(["L", "NINECHARS"], 8)]
             + FILTERS[3:])),
        ("failed", "wheel K's filter 8 fills its 9 bytes without a NUL",
         run(names=NAMES + FILTERS[:10] + [
             "read_filter_names_zelm(wheel, 'K') = 0 -> " + slots(["L"] * 7 + ["NINECHARS"], 8)])),
        ("not reached", "the names were not read", run(stop="moves")),
    ],
    "The wheel's identifier is a printable character": [
        ("passed", "wheel_id is 'C'", run()),
        # The ends of printable ASCII, and a byte past them each way.
        ("passed", "wheel_id is ' '", run(**wheel_id("' '"))),
        ("passed", "wheel_id is '~'", run(**wheel_id("'~'"))),
        ("warning", "wheel_id is the byte 0x1f", run(**wheel_id("0x1f"))),
        ("warning", "wheel_id is the byte 0x7f", run(**wheel_id("0x7f"))),
        ("warning", "wheel_id is the byte 0xe9", run(**wheel_id("0xe9"))),
        ("not reached", "the description was not read", run(until="get_zelm_status")),
    ],
    "Every call returns": [
        ("passed", "every call returned", run()),
        ("passed", "every call the recorder named returned", run(writer="recorder")),
        ("failed", "move_zelm(wheel, 2) crashed: signal SIGSEGV", run(**CRASHED_MOVE)),
        ("failed", "home_zelm(wheel) never returned", run(**HUNG_HOMING)),
        ("not reached", "the trace stops before get_zelm_status(wheel) returned",
         run(**CUT_HOMING_READ)),
    ],
    "No call breaks the library's contract": [
        ("passed", "29 calls, none marked", run()),
        ("passed", "1 call, none marked", run(**NO_WHEEL)),
        ("failed", "1 call breaks the library's contract, at line 16 (null record)",
         run(names=["read_wheel_names_zelm(wheel) = -1 !! null record"] + FILTERS)),
        ("failed", "2 calls break the library's contract, the first at line 16 (null record)",
         run(names=["read_wheel_names_zelm(wheel) = -1 !! null record",
                    "read_filter_names_zelm(wheel, 'A') = -1 !! null record"] + FILTERS[1:])),
        ("not reached", "the run made no call", run(**NO_CALL)),
    ],
    "The run goes through to its shutdown": [
        ("passed", "the program read every name and shut down", run()),
        ("passed", "the program shut down after its failure",
         run(first_status=[FAILED_READ], stop="first status")),
        ("passed", "with no wheel listed there is nothing to shut down", run(**NO_WHEEL)),
        ("failed", "the run was stopped during homing, 1.3 s into it", run(**STOPPED_HOMING)),
        ("failed", "the run was stopped after reading the filter names",
         run(names=NAMES + FILTERS[:1], stop="names")),
        # One table short of the 11.
        ("failed", "the run was stopped after reading the filter names",
         run(names=NAMES + FILTERS[:10], stop="names")),
        ("failed", "the trace stops after get_zelm_status(wheel) at line 7, before the shutdown",
         run(until=KILLED_HOMING)),
        ("not reached", "the library crashed first", run(**CRASHED_MOVE)),
        ("not reached", "the trace stops before it", run(**CUT_HOMING_READ)),
        ("not reached", "a call never returned", run(**HUNG_HOMING)),
    ],
    "The trace is whole": [
        ("passed", "every line is whole", run()),
        ("passed", "line 30 lacks its line end; the run it ends is whole",
         run(line_end=False)),
        ("failed", "line 7 was never finished", run(until=KILLED_HOMING, unfinished=True)),
        # Whole as far as it goes, but the run it ends is not.
        ("failed", "line 7 was never finished", run(until=KILLED_HOMING, line_end=False)),
    ],
}


class CheckResultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        work = Path(cls.temporary.name)
        cases = [(check, index, row) for check, rows in CHECKS.items()
                 for index, row in enumerate(rows)]

        def show(case):
            check, index, (_, _, trace) = case
            name = f"{list(CHECKS).index(check)}-{index}"
            (work / f"{name}.trace").write_bytes(trace.encode())
            report = tool(COMMAND, work, "report", f"{name}.trace")
            page = tool(COMMAND, work, "page", f"{name}.trace", "-o", f"{name}.html")
            return report, page, work / f"{name}.html"

        with ThreadPoolExecutor(max_workers=8) as pool:
            cls.shown = dict(zip([(check, index) for check, index, _ in cases],
                                 pool.map(show, cases)))

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def test_every_check_gives_each_of_its_results(self):
        for check, rows in CHECKS.items():
            for index, (result, why, trace) in enumerate(rows):
                with self.subTest(check=check, result=result, why=why):
                    report, page, html = self.shown[(check, index)]
                    # A trace whose last line lacks its line end is read up
                    # to there, with a note; any other is read whole.
                    for made in (report, page):
                        self.assertIn(made.returncode, (0, 3), made.stderr)
                        self.assertEqual(b"was never finished" in made.stderr, trace.unended)
                        self.assertEqual(bool(made.stderr), trace.unended, made.stderr)
                    said = report_checks(report.stdout.decode())
                    self.assertEqual(len(said), 19)
                    self.assertEqual(said[check], (REPORT_WORD.get(result, result), why))
                    kind = PAGE_CLASS[result]
                    row_class, badge_class, word, _, page_why = page_checks(page_of(html))[check]
                    self.assertEqual((row_class, badge_class, word, page_why),
                                     (f"check {kind}", f"result {kind}", result, why))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper", default="")
    parser.add_argument("tool")
    args = parser.parse_args()
    COMMAND = shlex.split(args.wrapper) + [str(Path(args.tool).resolve())]
    unittest.main(argv=sys.argv[:1])
