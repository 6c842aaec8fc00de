"""zelm-trace on runs whose time stamps span their whole range, from
0.000000 to 9223372036854.775807 s: every duration and place on the time
axis is worked out without overflow, to the same figures on every platform
(Linux, and the Windows build under wine), and each command ends at once
with an output of its usual size.

Usage: test_time_range.py ZELM_TRACE [--wrapper COMMAND]
"""

import argparse
import json
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

ARGS = None
SVG = "{http://www.w3.org/2000/svg}"
LAST = 9223372036854775807  # the last time stamp, in microseconds

OPENING = [
    'enumerate_wheels() = list -> {0x1a5c, 0x0003, L"ZW-2408-0117"}',
    'open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = wheel',
    "get_zelm_status(wheel) = 0 -> report_id=10 homed=0 homing=0 moving=0 position=0 "
    "error=0 unread=00,00,00",
    "get_zelm_description(wheel) = 0 -> report_id=11 firmware_major=2 firmware_minor=1 "
    "firmware_revision=7 filter_count=5 wheel_id='C' centering_offset=12 unread=00,00,00",
    "home_zelm(wheel) = 0",
]


def read(homing, position):
    return (f"get_zelm_status(wheel) = 0 -> report_id=10 homed={1 - homing} "
            f"homing={homing} moving=0 position={position} error=0 unread=00,00,00")


def stamp(micros):
    return f"{micros // 1_000_000}.{micros % 1_000_000:06d}"


def homing_trace(reads):
    """The opening 10 us apart from 0, then a homing whose `reads` status
    reads are spread evenly up to the last time stamp, the last of them
    showing it done."""
    lines = [f"{stamp(at * 10)} {call}" for at, call in enumerate(OPENING)]
    start = 10 * (len(OPENING) - 1)
    for index in range(1, reads + 1):
        at = start + (LAST - start) * index // reads
        lines.append(f"{stamp(at)} {read(0 if index == reads else 1, index % 7)}")
    return "\n".join(lines) + "\n"


def tool(work, *args):
    return subprocess.run(shlex.split(ARGS.wrapper or "") + [ARGS.tool, *args], cwd=work,
                          capture_output=True, timeout=60)


class WholeRangeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        cls.work = Path(cls.temporary.name)
        (cls.work / "one.trace").write_text(homing_trace(1), newline="\n")
        (cls.work / "many.trace").write_text(homing_trace(100_000), newline="\n")

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def picture(self, trace):
        made = tool(self.work, "timeline", trace, "-o", "picture.svg")
        self.assertEqual((made.returncode, made.stderr), (0, b""))
        svg = self.work / "picture.svg"
        self.assertLess(svg.stat().st_size, 200_000)
        return ET.parse(svg).getroot()

    def test_a_homing_as_long_as_the_range_replays_at_the_longest_motion(self):
        made = tool(self.work, "scenario", "one.trace")
        self.assertEqual(made.returncode, 0, made.stderr)
        scenario = json.loads(made.stdout)
        # 9223372036854775.767 ms: past what the simulator takes, so its
        # longest, 2^31 - 1 ms.
        self.assertEqual(scenario["results"]["home_zelm"],
                         {"1": {"result": 0, "motion_ms": 2147483647}})

    def test_the_time_axis_steps_across_the_range(self):
        root = self.picture("one.trace")
        labels = [(text.text, text.get("x")) for text in root.iter(f"{SVG}text")
                  if text.get("class") == "time-label"]
        # A day doubled 24 times (402653184 h) is the round step of at most 8
        # labels; each at 84 + 840 * t / range px, to the tenth.
        self.assertEqual(labels, [
            ("0 h", "84"), ("402653184 h", "216"), ("805306368 h", "348"),
            ("1207959552 h", "480"), ("1610612736 h", "612.1"), ("2013265920 h", "744.1"),
            ("2415919104 h", "876.1")])
        ticks = [line.get("x1") for line in root.find(f".//{SVG}g[@id='time-axis']")
                 .iter(f"{SVG}line")][1:]
        self.assertEqual(ticks, [x for _, x in labels])
        # The homing's wait, from its call at 40 us to the read at the end.
        wait = root.find(f".//{SVG}g[@id='homing-waits']/{SVG}rect")
        self.assertEqual((wait.get("x"), wait.get("width")), ("84", "840"))

    def test_reads_spread_to_the_end_are_all_drawn(self):
        root = self.picture("many.trace")
        density = root.find(f".//{SVG}g[@id='read-density']")
        columns = [(float(bar.get("x")), int(bar.get("data-reads"))) for bar in density]
        # The first status read and the homing's 100,000, in columns of 2 px
        # up to the last, which holds the read at the last time stamp.
        self.assertEqual(sum(reads for _, reads in columns), 100_001)
        self.assertEqual(columns[-1][0], 922.0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--wrapper", help="the command that runs the tool (wine)")
    ARGS = parser.parse_args()
    ARGS.tool = str(Path(ARGS.tool).resolve())
    unittest.main(argv=sys.argv[:1])
