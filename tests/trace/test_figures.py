"""The figures zelm-trace's report and page give a wheel owner, at their
rounding and at their edges, each written here and read in both texts:
durations (ms under a second, tenths of seconds, whole seconds), the calls
table's seconds, the wait limit as it was set, counts and their plurals,
positions; the page's picture's own count of calls and their time. Each
from a small trace (small_trace.py).

  test_figures.py [--wrapper COMMAND] ZELM_TRACE
"""

import argparse
import re
import shlex
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import long_trace  # noqa: E402
from small_trace import (FAILED_READ, description, page_calls, page_checks,  # noqa: E402
                         page_facts, page_motions, page_of, report_calls, report_checks,
                         report_motions, run, run_line, section, status, tool)

COMMAND = None
HOME = "home_zelm(wheel) = 0"
DONE_HOMING = status(homed=1, position=1)
# A limit no homing here reaches: the words of a homing that passed.
NO_LIMIT = ["--wait-limit", "86400"]

# A homing of `us`, from home_zelm to the one read that ends it, which ends
# the trace; every other line at the same time as the header. The run lasts
# as long as its homing, and its last call comes `us` after its first line.
# (us, duration, seconds): as the run's and the homing's durations are
# shown, and as the calls table gives the time of the read.
DURATIONS = [
    (0, "0 ms", "0.000"),
    (499, "0 ms", "0.000"),
    (500, "1 ms", "0.001"),
    (1_499, "1 ms", "0.001"),
    (1_500, "2 ms", "0.002"),
    (10_000, "10 ms", "0.010"),
    (99_999, "100 ms", "0.100"),
    (999_499, "999 ms", "0.999"),
    (999_500, "1.0 s", "1.000"),
    (1_049_999, "1.0 s", "1.050"),
    (1_050_000, "1.1 s", "1.050"),
    (1_234_499, "1.2 s", "1.234"),
    (1_234_500, "1.2 s", "1.235"),
    (9_949_999, "9.9 s", "9.950"),
    (9_950_000, "10.0 s", "9.950"),
    (99_949_999, "99.9 s", "99.950"),
    (99_950_000, "100 s", "99.950"),
    (100_499_999, "100 s", "100.500"),
    (100_500_000, "101 s", "100.500"),
    (3_600_000_000, "3600 s", "3600.000"),
    (86_399_999_500, "86400 s", "86400.000"),
]

# (--wait-limit, as the checks and the motions give it): a homing whose flag
# still reads set at the limit, then the program's shutdown.
LIMITS = [
    (None, "60 s"),
    ("0.2", "200 ms"),
    ("0.999", "999 ms"),
    ("0.001", "1 ms"),
    ("0.0015", "2 ms"),
    ("0.2505", "251 ms"),
    ("1", "1 s"),
    ("1.5", "1.5 s"),
    ("90.25", "90.3 s"),
    ("120.5", "121 s"),
    ("3600", "3600 s"),
    ("86400", "86400 s"),
]


def timed_homing(us):
    return run(gap_us=0, homing=[HOME, (us, DONE_HOMING)], until=DONE_HOMING)


def homing_at_limit(limit):
    us = 60_000_000 if limit is None else round(float(limit) * 1_000_000)
    return run(homing=[HOME, status(homing=1), (us, status(homing=1))], stop="homing")


def summary_count(report):
    """The report's count of calls and time of the run, from its line on the run."""
    return re.search(r"; (\d+ calls?) in (.*)\.$", run_line(report)).groups()


def picture_facts(document):
    """The picture's facts on the page: what it says of the wheel, and of
    the calls."""
    pieces = " \u00b7 ".join(tspan.text() for tspan in
                              document.one("text", id="facts").all("tspan")).split(" \u00b7 ")
    return pieces[0], pieces[-1]


def many_moves(moves):
    """A recorded sweep of `moves` positions, each wait two reads long."""
    out = []

    class lines:
        write = out.append
    long_trace.many_moves(lines, moves, reads=2)
    return "".join(out)


def one_count(count):
    """A wheel of `count` positions, 0 or 1."""
    return dict(description=[description(count)], reread=[description(count)],
                moves=["move_zelm(wheel, 1) = 0", status(homed=1, moving=1, position=1),
                       status(homed=1, position=1)][:3 if count else 0])


TWO_WHEELS = ['enumerate_wheels() = list -> {0x1a5c, 0x0003, L"ZW-2408-0117"} '
              '{0x1a5c, 0x0005, L"ZW-2411-0342"}']
NO_WHEEL = dict(listing=["enumerate_wheels() = null"], stop="listing", shutdown=[])
OPEN_FAILS = dict(opening=['open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = null'],
                  stop="opening", shutdown=[])
PAUSED_HOMING = [HOME, status(homing=1), "Sleep(10)", status(homing=1), "Sleep(10)",
                 DONE_HOMING, "Sleep(10)"]
NOT_HOMED = [HOME, status(homing=1), status(position=1)]
CALLS_TITLE = "Calls (time in seconds from the run's first line)"

# Where a count is read: in the report, on the page.
READ = {
    "calls": (lambda r: summary_count(r)[0], lambda d: page_facts(d, "run")["Calls"]),
    "reads": (None, lambda d: page_facts(d, "run")["Calls"]),
    "rows": (None, lambda d: d.one("section", id="calls").one("summary").text().split(":")[0]),
    "wheels": (lambda r: section(r, "Wheel")[0].strip(),
               lambda d: page_facts(d, "wheel").get("Also listed", "")),
    "positions": (lambda r: section(r, "Wheel")[1].split(", ")[1],
                  lambda d: page_facts(d, "wheel")["Filter positions"]),
    "verdict": (lambda r: r.splitlines()[0], lambda d: d.one("p", id="outcome").text()),
    "picture": (None, picture_facts),
    "motions left out": (lambda r: [line.strip() for line in section(r, "Motions")
                                    if line.startswith("  ...")],
                         lambda d: [row.text() for row in
                                    d.one("section", id="motions").all("tr", class_="more")]),
    "rows left out": (lambda r: [line.strip() for line in section(r, CALLS_TITLE)
                                 if line.startswith("  ...")],
                      lambda d: [row.text() for row in
                                 d.one("section", id="calls").all("tr", class_="more")]),
}

# (where, the trace, what the report says, what the page says): each count
# at 1 and at more, and at 0 where a run can show none; None where a text
# does not give it. The first 100 motions and the last 100 are shown, the
# first 500 rows and the last 500.
COUNTS = [
    ("calls", run(**NO_WHEEL), "1 call", "1 call, 0 status reads, in 0 ms"),
    ("calls", run(**OPEN_FAILS), "2 calls", "2 calls, 0 status reads, in 0 ms"),
    ("reads", run(gap_us=0, until=status()), None, "3 calls, 1 status read, in 0 ms"),
    ("reads", run(gap_us=0, homing=PAUSED_HOMING[:3], until="Sleep"), None,
     "6 calls, 2 status reads, 1 pause, in 0 ms"),
    ("reads", run(gap_us=0, homing=PAUSED_HOMING, stop="homing", shutdown=[]), None,
     "8 calls, 4 status reads, 3 pauses, in 0 ms"),
    ("picture", run(**NO_WHEEL), None, ("no wheel listed", "1 call in 0 ms")),
    ("picture", run(**OPEN_FAILS), None, ("wheel ZW-2408-0117", "2 calls in 0 ms")),
    ("picture", run(**one_count(1)), None,
     ("wheel ZW-2408-0117, 1 filter position", "26 calls in 10 ms")),
    ("picture", run(), None, ("wheel ZW-2408-0117, 2 filter positions", "29 calls in 30 ms")),
    ("rows", run(**NO_WHEEL), None, "1 call in 1 row"),
    ("rows", run(gap_us=0, homing=[HOME, status(homing=1), status(homing=1)], stop="homing",
                 shutdown=[]), None, "7 calls in 6 rows"),
    ("wheels", run(), "serial ZW-2408-0117, type 1a5c 0003", ""),
    ("wheels", run(listing=TWO_WHEELS),
     "serial ZW-2408-0117, type 1a5c 0003 (the first of 2 wheels listed)",
     "ZW-2411-0342 (1a5c 0005); the program opens the first"),
    ("positions", run(**one_count(0)), "0 filter positions", "0"),
    ("positions", run(**one_count(1)), "1 filter position", "1"),
    ("positions", run(), "2 filter positions", "2"),
    ("positions", run(reread=[description(1)]), "2 filter positions",
     "2 before homing, 1 after"),
    ("verdict", run(**one_count(1), homing=NOT_HOMED),
     "Passed with 1 warning: the wheel did not read homed after homing",
     "Passed with 1 warning: the wheel did not read homed after homing"),
    ("verdict", run(**one_count(1)), "Passed: the wheel homed in 10 ms and reached its one "
     "position", "Passed: the wheel homed in 10 ms and reached its one position"),
    ("verdict", run(**one_count(0)), "Passed: the wheel homed in 10 ms; it reported no filter "
     "positions to move to", "Passed: the wheel homed in 10 ms; it reported no filter "
     "positions to move to"),
    # A failed read the program did not stop at, one after the clear.
    ("verdict", run(first_status=[status(error=5)],
                    clearing=["clear_error_zelm(wheel) = 0", FAILED_READ]),
     "Failed: 1 status read failed", "Failed: 1 status read failed"),
    # A read as long as half the limit held the program: the library's;
    # one a microsecond shorter did not: the flag's, the wheel's.
    ("verdict", run(homing=[HOME, status(homing=1), (30_000_000, status(homing=1)),
                            (30_000_000, DONE_HOMING)]),
     "Failed: homing ended 60.0 s after home_zelm, past the 60 s limit (a status read came "
     "30.0 s after the call before it)",
     "Failed: homing ended 60.0 s after home_zelm, past the 60 s limit (a status read came "
     "30.0 s after the call before it)"),
    ("verdict", run(homing=[HOME, status(homing=1), (29_999_999, status(homing=1)),
                            (29_999_999, status(homing=1)), DONE_HOMING]),
     "Failed: homing ended 60.0 s after home_zelm, past the 60 s limit (3 status reads showed "
     "its flag set)",
     "Failed: homing ended 60.0 s after home_zelm, past the 60 s limit (3 status reads showed "
     "its flag set)"),
    ("motions left out", many_moves(200), ["... 1 more motion (3 calls)"],
     ["\u2026 1 more motion (3 calls)"]),
    # The calls of the motion left out: of 201, the 101st, the move to 100.
    ("motions left out", run(description=[description(200)], reread=[description(200)],
                             moves=[line for target in range(1, 201) for line in
                                    [f"move_zelm(wheel, {target}) = 0"]
                                    + [status(homed=1, moving=1, position=1)] * (target == 100)
                                    + [status(homed=1, position=target)]]),
     ["... 1 more motion (3 calls)"], ["\u2026 1 more motion (3 calls)"]),
    ("rows left out", many_moves(326), ["... 1 more row (1 call)"],
     ["\u2026 1 more row (1 call): zelm-trace report --all lists every row, from this page "
      "too"]),
]

# Each motion's positions, as the motions tables give them:
# (the trace, [(motion, target, before, after, how it ended)]).
POSITIONS = [
    (run(), [("homing", "-", "0", "1", "homing flag cleared"),
             ("move to 2", "2", "1", "2", "moving flag cleared"),
             ("move to 1", "1", "2", "1", "moving flag cleared")]),
    # No read before homing; a move that ends elsewhere; one refused.
    (run(first_status=[], moves=["move_zelm(wheel, 2) = 0", status(homed=1, position=-3),
                                 "move_zelm(wheel, 1) = 7"], stop="moves"),
     [("homing", "-", "-", "1", "homing flag cleared"),
      ("move to 2", "2", "1", "-3", "moving flag cleared at position -3"),
      ("move to 1", "1", "-3", "-", "refused (move_zelm returned 7)")]),
    # The ends of a position's range; a wait whose only read failed.
    (run(homing=[HOME, status(homed=1, position=32767)],
         moves=["move_zelm(wheel, 2) = 0", status(homed=1, position=-32768),
                "move_zelm(wheel, 1) = 0", FAILED_READ], stop="moves"),
     [("homing", "-", "0", "32767", "homing flag cleared"),
      ("move to 2", "2", "32767", "-32768", "moving flag cleared at position -32768"),
      ("move to 1", "1", "-32768", "-", "a status read failed")]),
]


class FiguresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.work = Path(cls.temporary.name)
        cases = ([(f"duration-{us}", timed_homing(us), NO_LIMIT) for us, _, _ in DURATIONS]
                 + [(f"limit-{limit}", homing_at_limit(limit),
                     [] if limit is None else ["--wait-limit", limit]) for limit, _ in LIMITS]
                 + [(f"count-{index}", trace, []) for index, (_, trace, _, _) in enumerate(COUNTS)]
                 + [(f"positions-{index}", trace, [])
                    for index, (trace, _) in enumerate(POSITIONS)])
        with ThreadPoolExecutor(max_workers=8) as pool:
            cls.shown = dict(zip([name for name, _, _ in cases], pool.map(cls.show, cases)))

    @classmethod
    def show(cls, case):
        """The report of a case's trace, and its page as read back."""
        name, trace, options = case
        (cls.work / f"{name}.trace").write_bytes(trace.encode())
        report = tool(COMMAND, cls.work, *["report", *options, f"{name}.trace"])
        page = tool(COMMAND, cls.work, *["page", *options, f"{name}.trace", "-o",
                                         f"{name}.html"])
        for made in (report, page):
            assert made.returncode in (0, 3) and not made.stderr, (name, made.stderr)
        return report.stdout.decode(), page_of(cls.work / f"{name}.html")

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def test_durations_and_seconds(self):
        for us, duration, seconds in DURATIONS:
            with self.subTest(us=us):
                report, page = self.shown[f"duration-{us}"]
                homing = report_motions(report)[0]
                self.assertEqual(summary_count(report), ("6 calls", duration))
                self.assertEqual(homing[4], duration)
                self.assertEqual(report_calls(report)[-1][1], seconds)
                self.assertEqual(report_checks(report)["Homing ends within the limit"][1],
                                 f"homing ended after {duration} and 1 status read")
                self.assertEqual(page_facts(page, "run")["Calls"],
                                 f"6 calls, 2 status reads, in {duration}")
                self.assertEqual(page_motions(page)[0][4], duration)
                self.assertEqual(page_calls(page)[-1][1], seconds)
                self.assertEqual(page_checks(page)["Homing ends within the limit"][4],
                                 f"homing ended after {duration} and 1 status read")
                self.assertEqual(picture_facts(page)[1], f"6 calls in {duration}")

    def test_the_wait_limit_as_it_was_set(self):
        for limit, words in LIMITS:
            with self.subTest(limit=limit):
                report, page = self.shown[f"limit-{limit}"]
                gave_up = f"the wheel did not finish homing within {words}"
                ended = f"still homing at the {words} limit"
                self.assertEqual(report_checks(report)["Homing ends within the limit"],
                                 ("FAILED", gave_up))
                self.assertEqual(report_motions(report)[0][-1], ended)
                checks = page_checks(page)
                self.assertEqual(checks["Homing ends within the limit"][3:],
                                 (f"expects the homing flag clears within {words} of "
                                  "home_zelm", gave_up))
                self.assertEqual(checks["Each move ends within the limit"][3],
                                 f"expects the moving flag clears within {words} of move_zelm")
                self.assertEqual(page_motions(page)[0][-1], ended)

    def test_counts_and_plurals(self):
        for index, (where, _, said, shown) in enumerate(COUNTS):
            with self.subTest(where, said=said, shown=shown):
                report, page = self.shown[f"count-{index}"]
                in_report, on_page = READ[where]
                if said is not None:
                    self.assertEqual(in_report(report), said)
                self.assertEqual(on_page(page), shown)

    def test_positions_of_each_motion(self):
        for index, (_, motions) in enumerate(POSITIONS):
            with self.subTest(index):
                report, page = self.shown[f"positions-{index}"]
                self.assertEqual([(name, target, before, after, ended)
                                  for name, target, before, after, _, _, _, ended
                                  in report_motions(report)], motions)
                self.assertEqual([(name if name == "homing" else f"move to {target}", target,
                                   before, after, ended)
                                  for name, target, before, after, _, _, ended
                                  in page_motions(page)], motions)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wrapper", default="")
    parser.add_argument("tool")
    args = parser.parse_args()
    COMMAND = shlex.split(args.wrapper) + [str(Path(args.tool).resolve())]
    unittest.main(argv=sys.argv[:1])
