"""The trace-to-scenario converter on the calls a whole run does not make:
serials that are not text, a cut device list, refused calls, failed reads
and the motion times taken from the stamps."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "zelm-trace"))
from zelm_trace.scenario import scenario_from_trace  # noqa: E402
from zelm_trace.trace import parse_trace  # noqa: E402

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


class ConverterTest(unittest.TestCase):
    def test_each_call_is_answered_as_recorded(self):
        warnings = []
        scenario = scenario_from_trace(parse_trace(l + "\n" for l in LINES), warnings.append)
        # What the simulator cannot give back is said, once per kind.
        self.assertEqual(warnings, [
            "line 1: the trace shows only the first 1024 entries of the device list: "
            "the replay lists those 1024 alone"])
        last_status = {"report_id": 10, "homed": 1, "homing": 0, "moving": 0,
                       "position": 1, "error": 0, "unread": [1, 2, 3]}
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
            "status": last_status,
            "motion": {"homing_reads": "forever", "moving_reads": "forever",
                       "flag_value": 7},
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

    def test_a_run_with_no_wheel_replays_an_empty_list(self):
        warnings = []
        scenario = scenario_from_trace(parse_trace(
            ["2.000000 enumerate_wheels() = null\n"]), warnings.append)
        self.assertEqual((scenario, warnings), ({"devices": []}, []))


if __name__ == "__main__":
    unittest.main()
