"""zelm-trace timeline: every element of the picture that stands for a value
is drawn at its place, read against the picture's own axes: the time axis
from its line's two ends (the run's first and last line), the position axis
from its line's two ends (its lowest and highest label). Runs written here
at known times: a sweep whose reads are drawn one by one, one of them
showing no record, ending in a refused move, a homing whose read fails, and an hour whose reads are too
close to draw one by one; a call refused or failed marked where it was
made, with its label.

Beside them, what else stands for a value: the time axis' words and ticks
at the edges of its steps, the position's labels and grid lines, reads each
kept but gathered in columns (their bars' heights, the position's bands and
steps, the flags), a read kept in a bin, when reads are drawn one by one,
the flags' and waits' rows, where a run ended otherwise than at a refused or
failed call and the side of its label, the call labels' lines, each wait's
name, a refused move's target.

Usage: test_timeline_places.py ZELM_TRACE
"""

import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

TOOL = None
SVG = "{http://www.w3.org/2000/svg}"
TENTH = 0.1 + 1e-9  # every coordinate is drawn to the tenth of a pixel

DEVICES = 'enumerate_wheels() = list -> {0x1a5c, 0x0003, L"ZW-2408-0117"}'
OPEN = 'open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = wheel'
NAMES = ("read_wheel_names_zelm(wheel) = 0 -> " + " ".join(['"' + "\\x00" * 9 + '"'] * 12))
SHUTDOWN = ["close_zelm(wheel) = 0", "exit_zelm() = 0", "wheels_free_enumeration(list) = 0"]


def status(homed=0, homing=0, moving=0, position=0, result=0, record=True):
    if result != 0 or not record:
        return f"get_zelm_status(wheel) = {result}"
    return (f"get_zelm_status(wheel) = 0 -> report_id=10 homed={homed} homing={homing} "
            f"moving={moving} position={position} error=0 unread=00,00,00")


def description(count):
    return ("get_zelm_description(wheel) = 0 -> report_id=11 firmware_major=2 "
            f"firmware_minor=1 firmware_revision=7 filter_count={count} wheel_id='C' "
            "centering_offset=12 unread=00,00,00")


class run_writer:
    """A run's lines, each at the time given: what the picture should show
    of it kept beside them."""

    def __init__(self, start_us):
        self.at = start_us
        self.lines = []
        # (time, position or None, failed): None for a failed read, and for
        # one that shows no record, which the picture leaves as the one before
        self.reads = []
        self.moves = []  # (call time, target, end time or None)
        self.waits = []  # (homing, call time, end time)

    def line(self, text, after_us):
        self.at += after_us
        self.lines.append(f"{self.at // 1_000_000}.{self.at % 1_000_000:06d} {text}")
        if text.startswith("get_zelm_status"):
            position = re.search(r" position=(-?\d+)", text)
            self.reads.append((self.at, int(position.group(1)) if position else None,
                               not text.endswith(" = 0") and position is None))
        return self.at

    def motion(self, call, flag, positions, step_us, blank_after=None):
        """A motion's call and its wait: a read every `step_us` at each of
        `positions` with its flag set, then one at the last, clear; after
        the read `blank_after`, one that shows no record."""
        start = self.line(call, 500)
        for index, position in enumerate(positions):
            self.line(status(homed=1 if flag == "moving" else 0, position=position,
                             **{flag: 1}), step_us)
            if index == blank_after:
                self.line(status(record=False), step_us)
        end = self.line(status(homed=1, position=positions[-1]), step_us)
        self.waits.append((flag == "homing", start, end))
        return start, end

    def text(self):
        return "\n".join(self.lines) + "\n"


def sweep():
    """Homing and two moves read one by one, then a third move refused."""
    run = run_writer(5_000_000)
    for text in (DEVICES, OPEN, status(), description(5)):
        run.line(text, 100)
    run.motion("home_zelm(wheel) = 0", "homing", [0, 0, 1, 1], 40_000)
    run.line(description(5), 300)
    for target, path, blank in ((4, [2, 3, 4], 1), (2, [3, 2], None)):
        start, end = run.motion(f"move_zelm(wheel, {target}) = 0", "moving", path, 60_000,
                                blank)
        run.moves.append((start, target, end))
    refused = run.line("move_zelm(wheel, 5) = 7", 2000)
    run.moves.append((refused, 5, None))
    for text in SHUTDOWN:
        run.line(text, 100)
    return run


def failed():
    """A homing whose third read fails: the program ends its wait there."""
    run = run_writer(7_000_000)
    for text in (DEVICES, OPEN, status(), description(5)):
        run.line(text, 100)
    start = run.line("home_zelm(wheel) = 0", 500)
    run.line(status(homing=1), 40_000)
    run.line(status(homing=1), 40_000)
    end = run.line(status(result=-5), 40_000)
    run.waits.append((True, start, end))
    for text in SHUTDOWN:
        run.line(text, 100)
    return run


def hour():
    """Homing in 50 s, then 12 moves of five minutes each: a read every
    10 ms, far too many to draw one by one."""
    run = run_writer(84_213_000_000)
    for text in (DEVICES, OPEN, status(), description(12)):
        run.line(text, 6)
    run.motion("home_zelm(wheel) = 0", "homing", [0] * 4999, 10_000)
    run.line(description(12), 10_000)
    for target in range(12, 0, -1):
        start, end = run.motion(f"move_zelm(wheel, {target}) = 0", "moving",
                                [target] * 29_999, 10_000)
        run.moves.append((start, target, end))
    run.line(NAMES, 10_000)
    for text in SHUTDOWN:
        run.line(text, 6)
    return run


def many_moves():
    """A sweep of 3,000 moves of 60 ms each, back and forth over 30
    positions: too many to draw one by one."""
    run = run_writer(1_000_000)
    for text in (DEVICES, OPEN, status(), description(30)):
        run.line(text, 100)
    run.motion("home_zelm(wheel) = 0", "homing", [0, 1], 10_000)
    run.line(description(30), 300)
    for move in range(3000):
        target = move % 30 + 1
        start, end = run.motion(f"move_zelm(wheel, {target}) = 0", "moving",
                                [target] * 5, 10_000)
        run.moves.append((start, target, end))
    run.line(NAMES, 10_000)
    for text in SHUTDOWN:
        run.line(text, 100)
    return run


def number(text):
    return float(text)



class axes:
    """The picture's two axes, from its own lines and labels."""

    def __init__(self, root, start_us, end_us):
        axis = root.find(f".//{SVG}g[@id='time-axis']/{SVG}line")
        self.left, self.right = number(axis.get("x1")), number(axis.get("x2"))
        self.start, self.span = start_us, max(end_us - start_us, 1000)
        group = root.find(f".//{SVG}g[@id='position-axis']")
        vertical = [line for line in group.iter(f"{SVG}line")
                    if line.get("x1") == line.get("x2")][0]
        self.top, self.bottom = number(vertical.get("y1")), number(vertical.get("y2"))
        labels = [int(text.text) for text in group.iter(f"{SVG}text")
                  if text.get("class") == "position-label"]
        self.lowest, self.highest = min(labels), max(labels)

    def x(self, at_us):
        return self.left + (self.right - self.left) * (at_us - self.start) / self.span

    def y(self, position):
        return self.bottom - (self.bottom - self.top) * (position - self.lowest) / (
            self.highest - self.lowest)


class TimelinePlacesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.runs = {}
        for name, made in (("sweep", sweep()), ("failed", failed()), ("hour", hour()),
                           ("many", many_moves())):
            trace = Path(cls.temporary.name, f"{name}.trace")
            trace.write_text(made.text(), newline="\n")
            svg = trace.with_suffix(".svg")
            result = subprocess.run([TOOL, "timeline", str(trace), "-o", str(svg)],
                                    capture_output=True, timeout=120)
            assert result.returncode == 0, result.stderr
            root = ET.parse(svg).getroot()
            stamps = [int(line.split(" ", 1)[0].replace(".", "")) for line in made.lines]
            cls.runs[name] = (made, root, axes(root, stamps[0], stamps[-1]))

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def near(self, seen, expected, what):
        self.assertLessEqual(abs(float(seen) - expected), TENTH,
                             f"{what}: drawn at {seen}, its place is {expected:.2f}")

    def group(self, root, name):
        return root.find(f".//{SVG}g[@id='{name}']")

    def test_the_axes_labels_at_their_values(self):
        for name, (_, root, axis) in self.runs.items():
            with self.subTest(name):
                units = {"s": 1_000_000, "min": 60_000_000, "h": 3_600_000_000}
                labels = [text for text in self.group(root, "time-axis").iter(f"{SVG}text")]
                self.assertGreaterEqual(len(labels), 2)
                for text in labels:
                    value, unit = text.text.split()
                    self.near(text.get("x"), axis.x(axis.start + float(value) * units[unit]),
                              f"time label {text.text}")
                for text in self.group(root, "position-axis").iter(f"{SVG}text"):
                    if text.get("class") == "position-label":
                        self.near(number(text.get("y")) - 4, axis.y(int(text.text)),
                                  f"position label {text.text}")

    def test_each_target_at_its_position_over_its_wait(self):
        for name in ("sweep", "failed", "hour"):
            made, root, axis = self.runs[name]
            with self.subTest(name):
                drawn = [line for line in self.group(root, "targets").iter(f"{SVG}line")]
                self.assertEqual([int(line.get("data-target")) for line in drawn],
                                 [target for _, target, _ in made.moves])
                for line, (start, target, end) in zip(drawn, made.moves):
                    self.near(line.get("y1"), axis.y(target), f"target {target}")
                    self.near(line.get("y2"), axis.y(target), f"target {target}")
                    if end is None:
                        # Refused: no wait, its target just before the call.
                        self.near(line.get("x2"), axis.x(start) + 1, f"refused {target}")
                        continue
                    self.near(line.get("x1"), axis.x(start), f"target {target} from")
                    self.near(line.get("x2"), max(axis.x(end), axis.x(start) + 1),
                              f"target {target} to")

    def test_each_wait_from_its_call_to_its_end(self):
        for name in ("sweep", "failed", "hour"):
            made, root, axis = self.runs[name]
            with self.subTest(name):
                for homing in (True, False):
                    group = self.group(root, "homing-waits" if homing else "moving-waits")
                    boxes = [rect for rect in group.iter(f"{SVG}rect")]
                    waits = [(start, end) for kind, start, end in made.waits if kind == homing]
                    self.assertEqual(len(boxes), len(waits))
                    for box, (start, end) in zip(boxes, waits):
                        self.near(box.get("x"), axis.x(start), "a wait's start")
                        self.near(number(box.get("x")) + number(box.get("width")),
                                  max(axis.x(end), axis.x(start) + 1), "a wait's end")

    def test_reads_one_by_one_where_they_happened(self):
        for name in ("sweep", "failed"):
            with self.subTest(name):
                self.reads_one_by_one(*self.runs[name])

    def reads_one_by_one(self, made, root, axis):
        ticks = list(self.group(root, "status-reads").iter(f"{SVG}line"))
        self.assertEqual(len(ticks), len(made.reads))
        for tick, (at, _, failed) in zip(ticks, made.reads):
            self.near(tick.get("x1"), axis.x(at), f"the read at {at}")
            self.assertEqual(tick.get("class") == "status-read failed", failed)
        # The position: a step at each read that reported a new one, level
        # to the run's end.
        points = self.group(root, "position").find(f"{SVG}polyline").get("points").split()
        drawn = [tuple(map(float, point.split(","))) for point in points]
        expected, last = [], None
        for at, position, _ in made.reads:
            if position is None or position == last:
                continue
            if last is not None:
                expected.append((axis.x(at), axis.y(last)))
            expected.append((axis.x(at), axis.y(position)))
            last = position
        expected.append((axis.x(axis.start + axis.span), axis.y(last)))
        self.assertEqual(len(drawn), len(expected))
        for (x, y), (want_x, want_y) in zip(drawn, expected):
            self.near(x, want_x, "a step of the position")
            self.near(y, want_y, "a step of the position")
        # Each flag from the read that showed it set to the next that
        # showed it clear, or to the last that read it.
        for flag, homing in (("homing", True), ("moving", False)):
            spans = [(number(rect.get("x")), number(rect.get("x")) + number(rect.get("width")))
                     for rect in self.group(root, flag).iter(f"{SVG}rect")]
            waits = [(start, end) for kind, start, end in made.waits if kind == homing]
            self.assertEqual(len(spans), len(waits), flag)
            for (left, right), (start, end) in zip(spans, waits):
                read = [at for at, position, _ in made.reads
                        if start < at <= end and position is not None]
                self.near(left, axis.x(read[0]), f"{flag} set")
                self.near(right, axis.x(read[-1]), f"{flag} clear")

    def test_each_refused_or_failed_call_marked_where_it_was_made(self):
        cases = {"sweep": [("refused", "refused (move_zelm returned 7)")],
                 "failed": [("failed", "failed (get_zelm_status returned -5)")],
                 "hour": []}
        for name, expected in cases.items():
            made, root, axis = self.runs[name]
            with self.subTest(name):
                group = self.group(root, "call-marks")
                lines = [] if group is None else list(group.iter(f"{SVG}line"))
                labels = {text.get("data-line"): text
                          for text in ([] if group is None else group.iter(f"{SVG}text"))}
                self.assertEqual([(line.get("class").split()[-1],
                                   labels[line.get("data-line")].text) for line in lines],
                                 expected)
                for line in lines:
                    marked = int(line.get("data-line"))
                    at = int(made.lines[marked - 1].split(" ", 1)[0].replace(".", ""))
                    self.near(line.get("x1"), axis.x(at), f"the mark of line {marked}")
                    self.near(line.get("x2"), axis.x(at), f"the mark of line {marked}")
                    label = labels[line.get("data-line")]
                    # Beside its line, on the side with room.
                    side = -4 if label.get("text-anchor") == "end" else 4
                    self.near(number(label.get("x")), axis.x(at) + side, "its label")
                    # The run ended there: the end's line at the same place.
                    end = self.group(root, "end").find(f"{SVG}line")
                    self.near(end.get("x1"), axis.x(at), "where the run ended")

    def test_many_moves_drawn_within_the_width(self):
        made, root, axis = self.runs["many"]
        drawn = list(self.group(root, "targets").iter(f"{SVG}line"))
        boxes = list(self.group(root, "moving-waits").iter(f"{SVG}rect"))
        # No more than a column's worth each, 2 px a column.
        columns = (axis.right - axis.left) / 2
        self.assertLessEqual(len(drawn), columns)
        self.assertLessEqual(len(boxes), columns)
        self.assertGreater(len(drawn), columns / 4)
        for line in drawn:
            target = int(line.get("data-target"))
            self.near(line.get("y1"), axis.y(target), f"target {target}")
            left, right = number(line.get("x1")), number(line.get("x2"))
            # The target of a move made or ended where the line is drawn.
            self.assertTrue(any(shown == target and left - TENTH <= axis.x(at) <= right + TENTH
                                for start, shown, end in made.moves for at in (start, end)),
                            f"target {target} from {left} to {right}")

    def test_reads_too_close_gathered_in_their_columns(self):
        made, root, axis = self.runs["hour"]
        bars = list(self.group(root, "read-density").iter(f"{SVG}rect"))
        width = number(bars[0].get("width"))
        self.assertEqual(sum(int(bar.get("data-reads")) for bar in bars), len(made.reads))
        for bar in bars:
            column = (number(bar.get("x")) - axis.left) / width
            self.assertAlmostEqual(column, round(column), msg="a bar off its column")
        # A read every 10 ms all along: each column between the first and
        # the last holds the reads of its time, 840 px for the run's span.
        per_column = axis.span * width / (axis.right - axis.left) / 10_000
        for bar in bars[1:-1]:
            self.assertLessEqual(abs(int(bar.get("data-reads")) - per_column), 3,
                                 f"the column at {bar.get('x')}")


# ---- What the first test leaves: the axis' words, columns, the end ---------------------

sys.path.insert(0, str(Path(__file__).resolve().parent))
import small_trace  # noqa: E402

HOME = "home_zelm(wheel) = 0"
DONE_HOMING = small_trace.status(homed=1, position=1)

# The time axis' labels, a round step for at most 8 of them in the unit it
# reads in, at the edges of its steps: (the run's span, its labels).
TIME_LABELS = [
    (0, ["0 s", "0.001 s"]),  # an axis never shorter than 1 ms
    (8_000, [f"0.00{ms} s" if ms else "0 s" for ms in range(9)]),
    (9_000, ["0 s", "0.002 s", "0.004 s", "0.006 s", "0.008 s"]),
    (40_000, ["0 s", "0.005 s", "0.01 s", "0.015 s", "0.02 s", "0.025 s", "0.03 s", "0.035 s",
              "0.04 s"]),
    (400_000, ["0 s", "0.05 s", "0.1 s", "0.15 s", "0.2 s", "0.25 s", "0.3 s", "0.35 s",
               "0.4 s"]),
    (150_000, ["0 s", "0.02 s", "0.04 s", "0.06 s", "0.08 s", "0.1 s", "0.12 s", "0.14 s"]),
    (1_500_000, ["0 s", "0.2 s", "0.4 s", "0.6 s", "0.8 s", "1 s", "1.2 s", "1.4 s"]),
    (16_000_000, [f"{s} s" for s in range(0, 17, 2)]),
    (18_000_000, ["0 s", "5 s", "10 s", "15 s"]),
    (480_000_000, [f"{m} min" for m in range(9)]),
    (1_080_000_000, ["0 min", "5 min", "10 min", "15 min"]),
    (28_800_000_000, [f"{h} h" for h in range(9)]),
    (864_000_000_000, ["0 h", "48 h", "96 h", "144 h", "192 h", "240 h"]),
]


# The position axis' labels, 0 to the filter count: every position up to 10
# of them, else a round step for at most 10, each at least 12 px clear of
# the ends' labels (50 is 12.6 px below 54, 20 only 8.1 px below 21).
POSITION_LABELS = [
    (10, list(range(11))),
    (11, [0, 2, 4, 6, 8, 10, 11]),
    (21, list(range(0, 19, 2)) + [21]),
    (54, list(range(0, 51, 5)) + [54]),
]


def dense():
    """Reads 1 ms apart, each kept but too close to draw one by one: a
    homing, a move whose reads wander 0.7 ms apart (a column holds up to 3),
    a move whose last read fails."""
    run = run_writer(3_000_000)
    for text in (DEVICES, OPEN, status(), description(4)):
        run.line(text, 100)
    run.motion("home_zelm(wheel) = 0", "homing", [0] * 200 + [1] * 100, 1_000)
    run.line(description(4), 1_000)
    run.motion("move_zelm(wheel, 4) = 0", "moving", [1, 2, 3, 2, 3, 4] * 50, 700)
    run.line("move_zelm(wheel, 2) = 0", 500)
    for position in [4, 3] * 100:
        run.line(status(homed=1, moving=1, position=position), 1_000)
    run.line(status(result=-5), 1_000)
    for text in SHUTDOWN:
        run.line(text, 100)
    return run.text()


# Runs that end otherwise than at a call refused or failed: (the trace,
# the end's class, the line it is drawn at, each call marked: its class,
# label and line). The lines as small_trace.py writes them.
T = small_trace  # its run and status, beside this file's own
ENDS = {
    "gave up": (T.run(homing=[HOME, T.status(homing=1), (60_000_000, T.status(homing=1))],
                      stop="homing"), "gave-up", 8, []),
    "past the limit": (T.run(homing=[HOME, T.status(homing=1), (59_999_991, DONE_HOMING)]),
                       "gave-up", 8, []),
    # Drawn where the program began to shut down, half a second before the
    # run's end.
    "stopped": (T.run(homing=[HOME, T.status(homing=1), (1_250_000, T.status(homing=1))],
                      stop="homing", shutdown=["close_zelm(wheel) = 0", "exit_zelm() = 0",
                                               (500_000, "wheels_free_enumeration(list) = 0")]),
                "stopped", 9, []),
    "cut short": (T.run(until=T.status(homing=1)), "cut-short", 7, []),
    "never returned": (T.run(writer="recorder", homing=["calling: home_zelm(wheel)"],
                             until="calling: home_zelm"), "cut-short", 10,
                       [("never-returned", "never returned", 10)]),
    "trace stops": (T.run(writer="recorder", until=T.status(homing=1), unfinished=True),
                    "cut-short", 12, []),
    "crashed": (T.run(writer="recorder", moves=["calling: move_zelm(wheel, 2)",
                                                "crash: move_zelm(wheel, 2): signal SIGSEGV"],
                      until="crash:"), "crashed", 19,
                [("crashed", "crashed (signal SIGSEGV)", 19)]),
    "no wheel": (T.run(listing=["enumerate_wheels() = null"], stop="listing", shutdown=[]),
                 "failed", 2, [("failed", "failed (enumerate_wheels returned null)", 2)]),
}


# Two calls failed, their labels beside each other on the panel's label
# lines, a line below where less than 4 px apart: (px from the first call
# to the second, the label line of each).
FAILED_NAMES = ["read_wheel_names_zelm(wheel) = -1", "read_filter_names_zelm(wheel, 'A') = -1"]
LABEL_WIDTH = 277  # "failed (read_wheel_names_zelm returned -1)", 42 characters
LABEL_LINES = [(LABEL_WIDTH + 2, [0, 1]), (LABEL_WIDTH + 4, [0, 0])]


def two_failed(apart_px):
    """A run of 8.4 s, 10 ms a px: the two calls 1 s in (30 ms of it before
    the names) and `apart_px` on."""
    return T.run(gap_us=0, names=[(970_000, FAILED_NAMES[0]),
                                  (apart_px * 10_000, FAILED_NAMES[1])] + T.DESK["names"][2:],
                 shutdown=[(7_400_000 - apart_px * 10_000, "close_zelm(wheel) = 0"),
                           "exit_zelm() = 0", "wheels_free_enumeration(list) = 0"])


# Reads drawn one by one while nine in ten of them stand on a pixel of their
# own: (the run, drawn one by one). Ten reads 10 ms apart but one 1 us after
# the one before it, eleven with two such; seven a pixel or more apart.
def close_reads(pairs):
    return T.run(gap_us=10_000, homing=[HOME] + [T.status(homing=1), (1, T.status(homing=1))]
                 * pairs + [T.status(homing=1)] * (2 - pairs) + [T.status(homing=1),
                                                                 DONE_HOMING])


CLOSE_READS = {
    "one pair": (close_reads(1), True),
    "two pairs": (close_reads(2), False),
    # A line each 1 ms, the run 840 ms long: 1 px a line.
    "a px apart": (T.run(gap_us=1_000, homing=[HOME, T.status(homing=1), DONE_HOMING],
                         moves=T.DESK["moves"][:2] + [T.status(homed=1, position=2)]
                         + T.DESK["moves"][3:5] + [T.status(homed=1, position=1)],
                         shutdown=["close_zelm(wheel) = 0", "exit_zelm() = 0",
                                   (812_000, "wheels_free_enumeration(list) = 0")]), True),
}


# Where the end's label goes: after its line up to the plot's middle, before
# it past there. A stop at the middle: the shutdown's first call as long
# after the first line as its last one after the shutdown's first.
END_SIDES = {
    "stopped at the middle": (T.run(homing=[HOME, T.status(homing=1),
                                            (1_250_000, T.status(homing=1))],
                                    stop="homing",
                                    shutdown=["close_zelm(wheel) = 0", "exit_zelm() = 0",
                                              (1_250_060, "wheels_free_enumeration(list) = 0")]),
                              "start"),
    "stopped": (ENDS["stopped"][0], "end"),
}


def lone_read():
    """4001 reads 1 us apart, more than are kept one by one, then homing's
    one read 140.3 ms in, alone in the bin of 1 ms from 140 ms; the run
    590.52 ms long, 1.406 ms a column: column 99 ends 600 us into the bin."""
    return T.run(gap_us=1, first_status=[T.status()] * 4001,
                 homing=[HOME, (140_300 - 4005, DONE_HOMING)], moves=[],
                 shutdown=["close_zelm(wheel) = 0", "exit_zelm() = 0",
                           (590_520 - 140_315, "wheels_free_enumeration(list) = 0")])


def line_times(text):
    """Each line's time stamp, by its number from 1; a last line never
    finished left out, as zelm-trace leaves it."""
    lines = text.splitlines()[:-1 if getattr(text, "unended", False) else None]
    return {number: int(line.split(" ", 1)[0].replace(".", ""))
            for number, line in enumerate(lines, 1)}


def columns_of(text, axis):
    """What the reads of each column of 2 px showed, by the column's index:
    reads, failed reads, reads with each flag set, the positions."""
    columns = {}
    for line in text.splitlines():
        stamp, rest = line.split(" ", 1)
        if not rest.startswith("get_zelm_status(wheel) = "):
            continue
        at = int(stamp.replace(".", ""))
        index = min(int((at - axis.start) * 420 // axis.span), 419)
        column = columns.setdefault(index, dict(reads=0, failed=0, homing=0, moving=0,
                                                positions=[]))
        column["reads"] += 1
        fields = dict(re.findall(r"(\w+)=(-?\d+)", rest))
        if not fields:
            column["failed"] += 1
            continue
        column["homing"] += fields["homing"] != "0"
        column["moving"] += fields["moving"] != "0"
        column["positions"].append(int(fields["position"]))
    return dict(sorted(columns.items()))


def column_x(index):
    return 84 + 2 * index


class PictureValuesTest(unittest.TestCase):
    """What the picture shows beyond the places above: the time axis' words
    and ticks, the position's labels and grid lines, reads gathered in
    columns each kept (their bars, the position's bands and steps, the
    flags) or in bins, when reads are drawn one by one, the rows of flags and
    waits, where a run ended otherwise than at a refused or failed call, the
    labels' lines and sides, each wait's name, a refused move's target."""

    near = TimelinePlacesTest.near
    group = TimelinePlacesTest.group

    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.pictures = {}
        texts = {f"span {span}": T.run(gap_us=0, homing=[HOME, (span, DONE_HOMING)],
                                       until=DONE_HOMING) for span, _ in TIME_LABELS}
        texts.update(dense=dense(), sweep=sweep().text(), hour=hour().text())
        texts.update({name: trace for name, (trace, *_) in ENDS.items()})
        # The run's span as long as 840 px: its homing's 100 ms over 95 px, 98 px.
        texts.update({f"homing {px} px": T.run(gap_us=0, homing=[HOME, (100_000, DONE_HOMING)],
                                               reread=[(span - 100_000, T.description())],
                                               moves=[line if isinstance(line, str) else line[1]
                                                      for line in T.DESK["moves"]])
                      for px, span in ((95, 884_211), (98, 857_142))})
        texts.update({f"labels {px}": two_failed(px) for px, _ in LABEL_LINES})
        texts.update({name: trace for name, (trace, _) in CLOSE_READS.items()})
        texts.update({name: trace for name, (trace, _) in END_SIDES.items()})
        texts.update({"lone read": lone_read()})
        texts.update({f"count {count}": T.run(description=[T.description(count)],
                                              reread=[T.description(count)])
                      for count, _ in POSITION_LABELS})
        for name, text in texts.items():
            trace = Path(cls.temporary.name, name.replace(" ", "-") + ".trace")
            trace.write_bytes(text.encode())
            svg = trace.with_suffix(".svg")
            result = subprocess.run([TOOL, "timeline", str(trace), "-o", str(svg)],
                                    capture_output=True, timeout=120)
            assert result.returncode == 0, result.stderr
            root = ET.parse(svg).getroot()
            times = line_times(text)
            cls.pictures[name] = (text, times, root,
                                  axes(root, min(times.values()), max(times.values())))

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def test_the_time_axis_words_and_ticks(self):
        units = {"s": 1_000_000, "min": 60_000_000, "h": 3_600_000_000}
        for span, labels in TIME_LABELS:
            with self.subTest(span=span):
                _, _, root, axis = self.pictures[f"span {span}"]
                group = self.group(root, "time-axis")
                texts = list(group.iter(f"{SVG}text"))
                self.assertEqual([text.text for text in texts], labels)
                # The axis' own line first, then a tick at each label.
                ticks = list(group.iter(f"{SVG}line"))[1:]
                self.assertEqual(len(ticks), len(labels))
                for tick, text in zip(ticks, texts):
                    value, unit = text.text.split()
                    at = axis.x(axis.start + round(float(value) * units[unit]))
                    self.near(text.get("x"), at, f"label {text.text}")
                    self.near(tick.get("x1"), at, f"tick {text.text}")
                    self.near(tick.get("x2"), at, f"tick {text.text}")

    def test_the_position_grid_at_its_labels(self):
        for name in ("sweep", "dense", "span 0"):
            with self.subTest(name):
                _, _, root, axis = self.pictures[name]
                group = self.group(root, "position-axis")
                labels = [int(text.text) for text in group.iter(f"{SVG}text")
                          if text.get("class") == "position-label"]
                grid = [line for line in group.iter(f"{SVG}line")
                        if line.get("y1") == line.get("y2")]
                self.assertEqual(len(grid), len(labels))
                for line, position in zip(grid, labels):
                    self.near(line.get("y1"), axis.y(position), f"the line of {position}")
                    self.near(line.get("x1"), axis.left, f"the line of {position}")
                    self.near(line.get("x2"), axis.right, f"the line of {position}")

    def test_the_position_labels_of_each_filter_count(self):
        for count, labels in POSITION_LABELS:
            with self.subTest(count=count):
                _, _, root, axis = self.pictures[f"count {count}"]
                texts = [text for text in self.group(root, "position-axis").iter(f"{SVG}text")
                         if text.get("class") == "position-label"]
                self.assertEqual([int(text.text) for text in texts], labels)
                for text in texts:
                    self.near(number(text.get("y")) - 4, axis.y(int(text.text)),
                              f"position label {text.text}")

    def test_reads_in_columns_each_as_they_were(self):
        text, _, root, axis = self.pictures["dense"]
        columns = columns_of(text, axis)
        self.assertIsNone(self.group(root, "status-reads"))
        most = max(column["reads"] for column in columns.values())
        legend = [t.text for t in self.group(root, "legend").iter(f"{SVG}text")]
        self.assertIn(f"status reads per 2 px, up to {most} (too close to draw one by one)",
                      legend)
        # A bar per column of its reads, one of its failed reads, as tall
        # as their share of the fullest column's 20 px, 1 px at least.
        expected = []
        for index, column in columns.items():
            for kind, count in (("reads", column["reads"]), ("failed-reads", column["failed"])):
                if count:
                    expected.append((kind, count, column_x(index),
                                     max(1.0, -(-count * 200 // most) / 10)))
        bars = list(self.group(root, "read-density").iter(f"{SVG}rect"))
        self.assertEqual([(bar.get("class"), int(bar.get("data-reads"))) for bar in bars],
                         [(kind, count) for kind, count, _, _ in expected])
        # On the reads row's floor, 6 px above the time axis.
        bottom = number(self.group(root, "time-axis").find(f"{SVG}line").get("y1")) - 6
        for bar, (kind, count, x, tall) in zip(bars, expected):
            self.near(bar.get("x"), x, f"{kind} of column {x}")
            # A height is a count, to the tenth it is drawn to.
            self.assertEqual(number(bar.get("height")), tall, f"{kind} of column {x}")
            self.near(number(bar.get("y")) + tall, bottom, f"{kind} of column {x}")
        self.assertIn(20.0, [number(bar.get("height")) for bar in bars])
        # The position: a band over each column whose reads showed more than
        # one, a step at each column whose last read showed a new one.
        group = self.group(root, "position")
        bands = [(number(rect.get("x")), number(rect.get("y")), number(rect.get("height")))
                 for rect in group.iter(f"{SVG}rect")]
        wanted = [(column_x(index), axis.y(max(c["positions"])),
                   axis.y(min(c["positions"])) - axis.y(max(c["positions"])))
                  for index, c in columns.items() if len(set(c["positions"])) > 1]
        self.assertEqual(len(bands), len(wanted))
        for band, place in zip(bands, wanted):
            for seen, value in zip(band, place):
                self.near(seen, value, f"the band of column {place[0]}")
        steps, last = [], None
        for index, column in columns.items():
            if column["positions"] and column["positions"][-1] != last:
                if last is not None:
                    steps.append((column_x(index), axis.y(last)))
                last = column["positions"][-1]
                steps.append((column_x(index), axis.y(last)))
        steps.append((axis.right, axis.y(last)))
        drawn = [tuple(map(float, point.split(",")))
                 for point in group.find(f"{SVG}polyline").get("points").split()]
        self.assertEqual(len(drawn), len(steps))
        for (x, y), (want_x, want_y) in zip(drawn, steps):
            self.near(x, want_x, "a step of the position")
            self.near(y, want_y, "a step of the position")
        # Each flag over the columns whose reads showed it set.
        for flag in ("homing", "moving"):
            spans = []
            for index, column in columns.items():
                if column[flag]:
                    if spans and spans[-1][1] == column_x(index):
                        spans[-1][1] = column_x(index + 1)
                    else:
                        spans.append([column_x(index), column_x(index + 1)])
            drawn = [(number(rect.get("x")), number(rect.get("x")) + number(rect.get("width")))
                     for rect in self.group(root, flag).iter(f"{SVG}rect")]
            self.assertEqual(len(drawn), len(spans), flag)
            for (left, right), (want_left, want_right) in zip(drawn, spans):
                self.near(left, want_left, f"{flag} set")
                self.near(right, want_right, f"{flag} clear")

    def test_a_binned_read_in_the_column_of_most_of_its_bin(self):
        _, _, root, axis = self.pictures["lone read"]
        self.assertEqual(axis.span, 590_520)
        bars = {number(bar.get("x")): int(bar.get("data-reads"))
                for bar in self.group(root, "read-density").iter(f"{SVG}rect")}
        self.assertEqual(sum(bars.values()), 4002)
        # Its bin 600 us in column 99, 400 us in column 100.
        self.assertEqual((bars.get(column_x(99)), bars.get(column_x(100))), (1, None))

    def test_where_each_run_ended(self):
        for name, (_, kind, line, marks) in ENDS.items():
            with self.subTest(name):
                _, times, root, axis = self.pictures[name]
                end = self.group(root, "end")
                self.assertEqual(end.get("class"), kind)
                drawn = end.find(f"{SVG}line")
                self.near(drawn.get("x1"), axis.x(times[line]), "the end")
                self.near(drawn.get("x2"), axis.x(times[line]), "the end")
                label = end.find(f"{SVG}text")
                side = -4 if label.get("text-anchor") == "end" else 4
                self.near(number(label.get("x")), axis.x(times[line]) + side, "the end's label")
                group = self.group(root, "call-marks")
                shown = [] if group is None else list(group.iter(f"{SVG}line"))
                texts = {} if group is None else {text.get("data-line"): text.text
                                                  for text in group.iter(f"{SVG}text")}
                self.assertEqual([(mark.get("class").split()[-1], texts[mark.get("data-line")],
                                   int(mark.get("data-line"))) for mark in shown], marks)
                for mark, (_, _, marked) in zip(shown, marks):
                    self.near(mark.get("x1"), axis.x(times[marked]), f"the mark of {marked}")

    def test_the_ends_label_on_the_side_with_room(self):
        for name, (_, anchor) in END_SIDES.items():
            with self.subTest(name):
                _, _, root, axis = self.pictures[name]
                end = self.group(root, "end")
                at = number(end.find(f"{SVG}line").get("x1"))
                self.assertEqual(at > (axis.left + axis.right) / 2, anchor == "end")
                label = end.find(f"{SVG}text")
                self.assertEqual(label.get("text-anchor"), anchor)
        _, _, root, axis = self.pictures["stopped at the middle"]
        self.near(self.group(root, "end").find(f"{SVG}line").get("x1"),
                  (axis.left + axis.right) / 2, "the end at the middle")

    def test_call_labels_4_px_apart_on_a_line(self):
        for apart, lines in LABEL_LINES:
            with self.subTest(apart=apart):
                _, _, root, axis = self.pictures[f"labels {apart}"]
                labels = list(self.group(root, "call-marks").iter(f"{SVG}text"))
                self.assertEqual([label.text for label in labels],
                                 [f"failed ({call.split('(')[0]} returned -1)"
                                  for call in FAILED_NAMES])
                self.assertEqual([(number(label.get("y")) - axis.top - 13) / 13
                                  for label in labels], lines)

    def test_reads_one_by_one_while_nine_in_ten_stand_apart(self):
        for name, (text, one_by_one) in CLOSE_READS.items():
            with self.subTest(name):
                _, _, root, _ = self.pictures[name]
                ticks = self.group(root, "status-reads")
                self.assertEqual(ticks is not None, one_by_one)
                if one_by_one:
                    self.assertEqual(len(list(ticks.iter(f"{SVG}line"))),
                                     text.count("get_zelm_status"))
                self.assertEqual(self.group(root, "read-density") is None, one_by_one)

    def test_each_wait_named_over_its_middle(self):
        # Every wait's name in the fullest form that fits them all, or none.
        # A homing of 100 ms over 95 px and over 98 px: "homing, 100 ms" is
        # 92 px wide, and a name keeps 6 px of room.
        cases = {"sweep": (["homing, 200 ms"], ["to 4, 300 ms", "to 2, 180 ms"]),
                 "hour": ([], [f"to {target}" for target in range(12, 0, -1)]),
                 "homing 95 px": (["100 ms"], []), "homing 98 px": (["homing, 100 ms"], [])}
        for name, names in cases.items():
            with self.subTest(name):
                _, _, root, _ = self.pictures[name]
                for group_id, wanted in zip(("homing-waits", "moving-waits"), names):
                    group = self.group(root, group_id)
                    boxes = list(group.iter(f"{SVG}rect"))
                    labels = list(group.iter(f"{SVG}text"))
                    self.assertEqual([label.text for label in labels], wanted)
                    for box, label in zip(boxes, labels):
                        self.near(label.get("x"), number(box.get("x")) +
                                  number(box.get("width")) / 2, f"the name {label.text}")

    def test_flags_and_waits_fill_their_rows(self):
        # Each row 18 px tall, its name 13 px below its top.
        for name in ("sweep", "dense"):
            with self.subTest(name):
                _, _, root, _ = self.pictures[name]
                rows = {text.text: number(text.get("y")) - 13
                        for text in self.group(root, "row-names").iter(f"{SVG}text")}
                for row in ("homing", "moving"):
                    rects = (list(self.group(root, row).iter(f"{SVG}rect"))
                             + list(self.group(root, f"{row}-waits").iter(f"{SVG}rect")))
                    self.assertGreater(len(rects), 1, row)
                    for rect in rects:
                        self.assertEqual((number(rect.get("y")), number(rect.get("height"))),
                                         (rows[row], 18.0), f"a {rect.get('class')} of {row}")

    def test_a_refused_moves_target_just_before_its_call(self):
        text, times, root, axis = self.pictures["sweep"]
        refused = self.group(root, "targets").findall(f"{SVG}line")[-1]
        self.assertEqual(refused.get("data-target"), "5")
        call = axis.x(times[next(number for number, line in enumerate(text.splitlines(), 1)
                                 if line.endswith("move_zelm(wheel, 5) = 7"))])
        # 12 px ending 1 px past the call.
        self.near(refused.get("x2"), call + 1, "the refused target's end")
        self.near(refused.get("x1"), call + 1 - 12, "the refused target's start")


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
