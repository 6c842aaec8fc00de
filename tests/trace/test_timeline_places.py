"""zelm-trace timeline: every element of the picture that stands for a value
is drawn at its place, read against the picture's own axes: the time axis
from its line's two ends (the run's first and last line), the position axis
from its line's two ends (its lowest and highest label). Runs written here
at known times: a sweep whose reads are drawn one by one, one of them
showing no record, ending in a refused move, a homing whose read fails, and an hour whose reads are too
close to draw one by one; a call refused or failed marked where it was
made, with its label.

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


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
