"""zelm-trace on traces of real runs against the simulator: the report's
figures for known motion times and a known failure, the picture's key
elements, and a clear message for what is not a trace.

Usage: test_zelm_trace.py BIN_DIR PAUSE_DIR
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOL = HERE.parents[1] / "zelm-trace" / "zelm-trace"
BASE = json.loads((HERE.parent / "whole_run" / "base.json").read_text())
SVG = "{http://www.w3.org/2000/svg}"
BIN_DIR = PAUSE_DIR = None

# Homing 200 ms, then 40 ms per position turned: from 1 to 3 (80 ms), to 2
# (40 ms), and the move to 1 fails.
TIMED_FAILING = {"motion": {"homing_ms": 200, "position_ms": 40},
                 "results": {"move_zelm": {"3": -7}}}
# A poll interval, and room for a loaded machine.
SLACK_MS = 60


def record(work, scenario, program="zelm-exerciser"):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    (work / "scenario.json").write_text(json.dumps(dict(BASE, **scenario)))
    env.update(ZELM_SIM_SCENARIO=str(work / "scenario.json"),
               ZELM_SIM_TRACE=str(work / "trace.log"), LD_LIBRARY_PATH=PAUSE_DIR)
    subprocess.run([str(Path(BIN_DIR) / program)], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
    return work / "trace.log"


def tool(*args):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)], env=env,
                          capture_output=True, text=True, timeout=60)


def section(report, title):
    return report.split(f"\n{title}\n", 1)[1].split("\n\n", 1)[0].splitlines()


class ZelmTraceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        work = Path(cls.work.name)
        (work / "failing").mkdir()
        (work / "clean").mkdir()
        (work / "given-up").mkdir()
        # The program with a 200 ms wait limit, homing that never ends.
        cls.given_up = record(work / "given-up", {"motion": {"homing_reads": "forever"}},
                              program="zelm-exerciser-short-wait")
        cls.failing = record(work / "failing", TIMED_FAILING)
        cls.clean = record(work / "clean", {"motion": {"homing_reads": 2, "moving_reads": 1}})
        cls.failing_lines = cls.failing.read_text().splitlines()

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_report_figures(self):
        result = tool("report", self.failing)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        report = result.stdout
        waits = [line.split() for line in section(report, "Waits")[1:]]
        self.assertEqual([w[0:3] if w[0] == "move" else w[0:1] for w in waits],
                         [["homing"], ["move", "to", "3"], ["move", "to", "2"]])
        starts = [i for i, line in enumerate(self.failing_lines)
                  if re.search(r" (home|move)_zelm\(wheel(, \d+)?\) = 0$", line)]
        for wait, motion_ms in zip(waits, (200, 80, 40)):
            start, end, duration, reads, pauses = wait[-6:-1]
            self.assertEqual(wait[-1], "ended")
            self.assertAlmostEqual(float(end) - float(start), float(duration), delta=0.11)
            self.assertGreaterEqual(float(duration), motion_ms)
            self.assertLess(float(duration), motion_ms + SLACK_MS)
            # The reads and pauses the trace shows from the wait's start line
            # to the next call of another kind.
            first = starts.pop(0)
            body = []
            for line in self.failing_lines[first + 1:]:
                call = line.split()[1]
                if not (call.startswith("get_zelm_status(") or call.startswith("Sleep(")):
                    break
                body.append(call)
            self.assertEqual(int(reads), sum(c.startswith("get_zelm_status(") for c in body))
            self.assertEqual(int(pauses), sum(c.startswith("Sleep(") for c in body))

        failing_line = next(i for i, line in enumerate(self.failing_lines, 1)
                            if "move_zelm(wheel, 1) = -7" in line)
        self.assertEqual(section(report, "Failure"), [
            f"line {failing_line}: move_zelm(wheel, 1) = -7",
            '  move_zelm returned -7: the run ends "ERROR moving"'])
        self.assertEqual(section(report, "Contract violations"), ["none"])
        calls = sum(not line.split()[1].startswith("Sleep(") for line in self.failing_lines)
        self.assertRegex(report.splitlines()[-1],
                         rf"^Summary: {calls} calls, \d+ status reads, \d+ pauses, 3 waits in "
                         rf"\d+\.\d ms; failed at line {failing_line} \(\"ERROR moving\"\); "
                         r"0 contract violations$")

    def test_report_of_a_wait_given_up(self):
        report = tool("report", self.given_up).stdout
        lines = self.given_up.read_text().splitlines()
        reads = [i for i, line in enumerate(lines, 1) if " get_zelm_status(" in line]
        wait = section(report, "Waits")[1].split()
        self.assertEqual((wait[0], wait[-2:]), ("homing", ["gave", "up"]))
        # Every read after the first one, which came before homing.
        self.assertEqual(int(wait[4]), len(reads) - 1)
        # The last read comes at most a poll (and a pause's lateness) before
        # the 200 ms limit.
        self.assertGreaterEqual(float(wait[3]), 200 - 20)
        self.assertEqual(section(report, "Failure"), [
            f"line {reads[-1]}: {lines[reads[-1] - 1].split(' ', 1)[1]}",
            f"  homing still set after {len(reads) - 1} status reads over {wait[3]} ms: "
            'the run ends "ERROR homing wheel"'])
        self.assertIn(" pauses, 1 wait in ", report.splitlines()[-1])

    def test_report_of_contract_violations(self):
        # As the recorder marks a caller that breaks the contract.
        lines = [
            '1.000000 enumerate_wheels() = list -> {0x1a5c, 0x0003, L"A"}',
            '1.000010 open_zelm(0x1a5c, 0x0003, L"A") = wheel !! serial is not the list\'s own string',
            "1.000020 move_zelm(wheel, 9) = 0 !! position out of range",
            "1.000030 close_zelm(wheel) = 0",
            "1.000040 home_zelm(wheel) = 0 !! wheel closed",
        ]
        trace = Path(self.work.name, "violations.log")
        trace.write_text("\n".join(lines) + "\n")
        report = tool("report", trace).stdout
        self.assertEqual(section(report, "Contract violations"),
                         [f"line {n}: {lines[n - 1].split(' ', 1)[1]}" for n in (2, 3, 5)])
        self.assertTrue(report.splitlines()[-1].endswith("; no failure; 3 contract violations"))

    def test_picture(self):
        for trace, failure in ((self.failing, "ERROR moving"), (self.clean, None)):
            with self.subTest(trace.parent.name):
                svg_path = trace.with_suffix(".svg")
                result = tool("timeline", trace, "-o", svg_path)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                root = ET.parse(svg_path).getroot()
                self.assertEqual(root.tag, f"{SVG}svg")
                axes = root.find(f"{SVG}g[@id='axes']")
                classes = [line.get("class") for line in axes.iter(f"{SVG}line")]
                self.assertIn("axis time-axis", classes)
                self.assertIn("axis position-axis", classes)
                self.assertGreater(classes.count("time-tick"), 1)
                reads = root.find(f"{SVG}g[@id='status-reads']").findall(f"{SVG}line")
                lines = trace.read_text().splitlines()
                self.assertEqual(len(reads), sum(" get_zelm_status(" in l for l in lines))
                self.assertIsNotNone(root.find(f"{SVG}polyline[@id='position']"))
                self.assertTrue(root.find(f"{SVG}g[@id='homing']").findall(f"{SVG}rect"))
                self.assertTrue(root.find(f"{SVG}g[@id='moving']").findall(f"{SVG}rect"))
                mark = root.find(f"{SVG}g[@id='failure']")
                if failure is None:
                    self.assertIsNone(mark)
                else:
                    self.assertIsNotNone(mark.find(f"{SVG}line[@class='failure']"))
                    self.assertIn(failure, mark.find(f"{SVG}text").text)

    def test_scenario_says_what_it_cannot_replay(self):
        # A list cut after its 1024 entries: a line on standard error, and
        # the scenario all the same, null serials kept.
        entries = ['{0x1a5c, 0x0003, null}'] * 2 + ['{0x1a5c, 0x0005, L"B"}'] * 1022
        trace = Path(self.work.name, "cut-list.log")
        trace.write_text("1.000000 enumerate_wheels() = list -> " + " ".join(entries)
                         + " ...\n1.000001 exit_zelm() = 0\n")
        result = tool("scenario", trace)
        self.assertEqual(result.returncode, 0)
        devices = json.loads(result.stdout)["devices"]
        self.assertEqual(len(devices), 1024)
        self.assertEqual([d["serial_number"] for d in devices[:3]], [None, None, "B"])
        self.assertEqual(result.stderr.splitlines(), [
            f"zelm-trace: '{trace}': line 1: the trace shows only the first 1024 entries "
            "of the device list: the replay lists those 1024 alone"])

    def test_what_is_not_a_trace(self):
        work = Path(self.work.name)
        text = self.failing.read_text()
        cut = work / "cut.log"
        cut.write_text(text[:len(text) // 2 - 3])
        cut_line = cut.read_text().count("\n") + 1
        binary = work / "picture.png"
        binary.write_bytes(b"\x89PNG\r\n\x1a\n\0\0")
        program_output = work / "output.txt"
        program_output.write_text("Device Found - type: 1a5c 0003\n")
        # Lines that a run's trace cannot hold, after a sound first line.
        first = text.splitlines()[0] + "\n"
        arity = work / "arity.log"
        arity.write_text(first + "9.000000 move_zelm(wheel) = 0\n")
        wide = work / "wide.log"
        wide.write_text(first + "9.000000 open_zelm(0x11a5c, 0x0003, L\"A\") = wheel\n")
        not_a_trace = ": not a trace of the wheel library"
        cases = [
            (cut, f"line {cut_line}: the line is cut off (no newline): the trace is truncated"),
            (binary, "line 1: column 1: a byte outside ASCII" + not_a_trace),
            (program_output, "line 1: no time stamp (seconds with six decimals, then a space)"
                             + not_a_trace),
            (arity, "line 2: column 20: move_zelm takes 2 arguments (wheel, position), "
                    "the line shows 1" + not_a_trace),
            (wide, "line 2: column 20: open_zelm's type_id_1: not a type word "
                   "(0x and four hex digits): 0x11a5c" + not_a_trace),
        ]
        for path, message in cases:
            for command in ("report", "timeline", "scenario"):
                with self.subTest(path=path.name, command=command):
                    args = [command, path] + (["-o", work / "x.svg"] if command == "timeline" else [])
                    result = tool(*args)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (1, "", f"zelm-trace: '{path}': {message}\n"))
        for path, why in ((work / "missing.log", "No such file or directory"),
                          (Path("/dev/zero"), "not a regular file or a pipe")):
            with self.subTest(path=path):
                result = tool("report", path)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"zelm-trace: '{path}': cannot read: {why}\n"))


if __name__ == "__main__":
    BIN_DIR, PAUSE_DIR = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
