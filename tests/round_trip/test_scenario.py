"""zelm-trace scenario on the calls a whole run does not make: serials that
are not text, a cut device list, refused calls, failed reads, the motion
times taken from the stamps, runs of identical answers, a scenario past
what the simulator reads, and the ending of a run that was stopped or gave
up at the program's limit. Every scenario is laid out one member or
element a line, each level one space further in, UTF-8 as it is.

Usage: test_scenario.py ZELM_TRACE
"""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = None

STATUS = ("report_id=10 homed={homed} homing={homing} moving=0 position={at} "
          "error=0 unread=01,02,03")
SLOTS = " ".join(['"Ha\\x00\\xff\\x01\\x02\\x03\\x04\\x05"'] +
                 ['"' + "\\x00" * 9 + '"'] * 7)
# A list cut as the trace cuts one, after 1024 entries; one with no serial.
PLAIN = [{"type_id_1": 5, "type_id_2": n, "serial_number": f"S{n}"} for n in range(1021)]
LINES = [
    '1.000000 enumerate_wheels() = list -> {0x1a5c, 0x0003, L"Z\\u00e9\\U0001f600"} '
    '{0x0001, 0x0002, L"\\ud800X"} {0x0001, 0x0003, null} '
    + " ".join(f'{{0x0005, 0x{n:04x}, L"S{n}"}}' for n in range(1021)) + ' ...',
    '1.000100 open_zelm(0x1a5c, 0x0003, L"Z\\u00e9\\U0001f600") = null',
    "1.000200 move_zelm(wheel, 9) = -1 !! position out of range",
    "1.000300 home_zelm(wheel) = 0",
    "1.100000 get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=0, homing=7, at=0),
    "1.100100 Sleep(10)",
    "1.250300 get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=1, homing=0, at=1),
    "1.250400 get_zelm_status(wheel) = -5",
    "1.250500 move_zelm(wheel, 2) = 3",
    "1.250600 read_filter_names_zelm(wheel, 'A') = 0 -> " + SLOTS,
    "1.250700 close_zelm(wheel) = 0",
    "1.250800 exit_zelm() = 9",
    "1.250900 open_zelm(0x1a5c, 0x0003, unread) = wheel !! device list freed",
]
HEADER = ('run: format=2 writer=recorder version=1.0.0 pid=7 '
          'date=2026-12-22T10:06:10+01:00 platform="Linux" program="/bin/p" '
          'library="/lib/l.so" library_version="" shared=no')
OPENING = [
    'enumerate_wheels() = list -> {0x1a5c, 0x0003, L"A"}',
    'open_zelm(0x1a5c, 0x0003, L"A") = wheel',
    "get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=0, homing=0, at=0),
    "get_zelm_description(wheel) = 0 -> report_id=11 firmware_major=2 "
    "firmware_minor=1 firmware_revision=7 filter_count=3 wheel_id='C' "
    "centering_offset=12 unread=00,00,00",
    "home_zelm(wheel) = 0",
]
SHUTDOWN = ["close_zelm(wheel) = 0", "exit_zelm() = 0",
            "wheels_free_enumeration(list) = 0"]


def stamped(calls, start_us=1_000_000, step_us=10_000):
    """Lines with time stamps `step_us` apart."""
    lines = []
    for at, call in enumerate(calls):
        micros = start_us + at * step_us
        lines.append(f"{micros // 1_000_000}.{micros % 1_000_000:06d} {call}")
    return "\n".join(lines) + "\n"


def scenario_of(text, *options):
    """The tool's scenario for a trace, and its standard error."""
    with tempfile.TemporaryDirectory() as work:
        trace = Path(work, "run.trace")
        trace.write_text(text)
        result = subprocess.run([TOOL, "scenario", str(trace), *options],
                                capture_output=True, timeout=120)
    stderr = result.stderr.decode()
    if result.returncode != 0:
        raise AssertionError(f"exit status {result.returncode}: {stderr}")
    written = result.stdout.decode()
    scenario = json.loads(written)
    if written != json.dumps(scenario, indent=1, ensure_ascii=False) + "\n":
        raise AssertionError("the scenario is not laid out as every scenario is")
    return scenario, stderr.replace(str(trace), "TRACE")


class ConverterTest(unittest.TestCase):
    def test_each_call_is_answered_as_recorded(self):
        scenario, stderr = scenario_of("\n".join(LINES) + "\n")
        # What the simulator cannot give back is said, once per kind.
        self.assertEqual(stderr.splitlines(), [
            "zelm-trace: 'TRACE': line 1: the trace shows only the first 1024 entries "
            "of the device list: the replay lists those 1024 alone"])
        last_status = {"report_id": 10, "homed": 1, "homing": 0, "moving": 0,
                       "position": 1, "error": 0, "unread": [1, 2, 3]}
        # The keys in the reader's order, the operations in the interface's.
        self.assertEqual(list(scenario), ["devices", "open_fails", "status", "motion",
                                          "results"])
        self.assertEqual(list(scenario["results"]), [
            "exit_zelm", "get_zelm_status", "home_zelm", "move_zelm",
            "read_filter_names_zelm"])
        self.assertEqual(scenario, {
            # The cut list gives the entries it shows; a lone surrogate is
            # no text, so that serial goes as its codes.
            "devices": [
                {"type_id_1": 0x1a5c, "type_id_2": 3,
                 "serial_number": "Z\u00e9\U0001f600"},
                {"type_id_1": 1, "type_id_2": 2,
                 "serial_number": [0xD800, ord("X")]},
                {"type_id_1": 1, "type_id_2": 3, "serial_number": None}] + PLAIN,
            # The refused open after the free is not the library's answer.
            "open_fails": True,
            # Reads past the recorded ones: the last status, and no motion
            # that the run did not show.
            "status": last_status,
            "motion": {"homing_reads": 0, "moving_reads": 0},
            "results": {
                # The refused move counts as call 1 and is not scripted.
                "move_zelm": {"2": 3},
                "home_zelm": {"1": {"result": 0, "motion_ms": 250}},
                "get_zelm_status": {
                    "1": {"result": 0, "status": dict(
                        last_status, homed=0, homing=7, position=0)},
                    "2": {"result": 0, "status": last_status},
                    "3": -5},
                "read_filter_names_zelm": {"1": {"result": 0, "names": [
                    [72, 97, 0, 255, 1, 2, 3, 4, 5]] + [[0] * 9] * 7}},
                "exit_zelm": {"1": 9},
            },
        })

    def test_runs_of_the_same_answer_are_written_once_with_their_count(self):
        # A homing that reads set 100000 times, then clear, and a filter
        # name read answered alike twice; a differing answer ends a run.
        homing = "get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=0, homing=1, at=0)
        homed = "get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=1, homing=0, at=1)
        names = "read_filter_names_zelm(wheel, 'A') = 4 -> " + SLOTS
        calls = OPENING + [homing] * 100000 + [homed, names, names,
                                                names.replace("= 4", "= 5")] + SHUTDOWN
        scenario, _ = scenario_of(stamped(calls, step_us=10))
        status = scenario["results"]["get_zelm_status"]
        self.assertEqual(list(status), ["1", "2", "100002"])
        self.assertEqual(status["2"]["count"], 100000)
        self.assertEqual(status["2"]["status"]["homing"], 1)
        self.assertNotIn("count", status["100002"])
        filters = scenario["results"]["read_filter_names_zelm"]
        self.assertEqual((list(filters), filters["1"]["count"], filters["3"]["result"]),
                         (["1", "3"], 2, 5))

    def test_answers_alike_are_joined_whatever_was_read_before(self):
        # A wheel name read fills 12 slots, a filter name read 8: the two
        # filter name reads after it answer alike.
        wheel = ("read_wheel_names_zelm(wheel) = 0 -> " +
                 " ".join(['"Broad\\x00\\x00\\x00\\x00"'] * 12))
        names = "read_filter_names_zelm(wheel, '{}') = {} -> " + SLOTS
        calls = OPENING + [wheel, names.format("A", 4), names.format("B", 0),
                           names.format("C", 0)] + SHUTDOWN
        scenario, _ = scenario_of(stamped(calls))
        filters = scenario["results"]["read_filter_names_zelm"]
        self.assertEqual({number: (answer["result"], answer.get("count"))
                          for number, answer in filters.items()},
                         {"1": (4, None), "2": (0, 2)})

    def test_a_scenario_of_any_length_is_written_whole(self):
        # 350,000 status reads that each answer otherwise: written in the
        # order of their calls, past the 64 MiB the simulator reads.
        reads = 350_000
        calls = OPENING + [
            "get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=0, homing=1, at=n % 30000)
            for n in range(reads)] + ["get_zelm_status(wheel) = 0 -> " +
                                      STATUS.format(homed=1, homing=0, at=1)] + SHUTDOWN
        scenario, stderr = scenario_of(stamped(calls, step_us=10))
        status = scenario["results"]["get_zelm_status"]
        self.assertEqual(len(status), reads + 2)
        self.assertEqual(list(status)[:3] + list(status)[-2:],
                         ["1", "2", "3", str(reads + 1), str(reads + 2)])
        self.assertEqual([status[str(n + 2)]["status"]["position"]
                          for n in (0, 29_999, 30_000, reads - 1)], [0, 29_999, 0, 19_999])
        self.assertEqual(scenario["results"]["home_zelm"],
                         {"1": {"result": 0, "motion_ms": 3500}})
        self.assertRegex(stderr.splitlines()[-1], r"^zelm-trace: 'TRACE': the scenario is "
                         r"7\d MiB, past the 64 MiB the simulator reads: it cannot be "
                         r"replayed as it is$")

    def test_a_run_that_ended_early_replays_no_wait_it_did_not_make(self):
        # Stopped, and cut short by a kill, while homing, and a homing that
        # reached the program's 60 s limit.
        homing = "get_zelm_status(wheel) = 0 -> " + STATUS.format(homed=0, homing=1, at=0)
        stopped = stamped(OPENING + [homing] * 5 + SHUTDOWN)
        killed = stamped(OPENING + [homing] * 5)
        limit = stamped(OPENING + [homing] * 7 + SHUTDOWN, step_us=10_000_000)
        for name, text, ended in (("stopped", stopped, "was stopped"),
                                  ("killed", killed, "ended")):
            with self.subTest(name):
                scenario, stderr = scenario_of("1.000000 " + HEADER + "\n" + text)
                self.assertEqual(scenario["motion"], {"homing_reads": 0, "moving_reads": 0})
                self.assertEqual(scenario["status"]["homing"], 0)
                self.assertRegex(stderr, rf"^zelm-trace: 'TRACE': line \d+: the recorded "
                                         rf"run ends there \(the run {ended} .*: the replay "
                                         r"gives back its calls up to there")
        scenario, stderr = scenario_of(limit)
        self.assertEqual((scenario["motion"], scenario["status"]["homing"], stderr),
                         ({"homing_reads": "forever", "moving_reads": "forever",
                           "flag_value": 1}, 1, ""))
        # The program's limit, when it is another.
        scenario, _ = scenario_of(stamped(OPENING + [homing] * 7 + SHUTDOWN,
                                          step_us=40_000), "--wait-limit", "0.2")
        self.assertEqual(scenario["motion"]["homing_reads"], "forever")

    def test_a_run_with_no_wheel_replays_an_empty_list(self):
        scenario, stderr = scenario_of("2.000000 enumerate_wheels() = null\n")
        self.assertEqual((scenario, stderr), ({"devices": []}, ""))


if __name__ == "__main__":
    TOOL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
