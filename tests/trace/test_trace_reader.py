"""The trace reader: every kind of line back to its values, and a clear
message with the line number for whatever is not a trace."""

import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "zelm-trace"))
from zelm_trace.trace import TraceError, parse_trace, read_trace  # noqa: E402

ZEROS = '"' + "\\x00" * 9 + '"'
LINES = [
    '5.000001 enumerate_wheels() = list -> {0x1a5c, 0x0003, L"A -> \\"B\\" !! \\u00e9\\U0001f600"} {0x0000, 0xffff, null}',
    '5.000002 open_zelm(0x1a5c, 0x0003, L"A, B)") = wheel !! serial is not the list\'s own string',
    '5.000003 get_zelm_status(wheel) = 0 -> report_id=-1 homed=255 homing=1 moving=0 position=-32768 error=7 unread=ab,01,fe',
    '5.000004 get_zelm_description(wheel) = 3 -> report_id=11 firmware_major=2 firmware_minor=1 firmware_revision=7 filter_count=5 wheel_id=0xe9 centering_offset=12 unread=00,00,00',
    "5.000005 Sleep(10)",
    "5.000006 read_filter_names_zelm(wheel, '\"') = 0 -> " + " ".join(['"LRGB\\x00\\x00\\x00\\x00\\x00"', '"NINECHARS"'] + [ZEROS] * 6),
    "5.000007 read_filter_names_zelm(unknown, 0x27) = -1 !! not the open wheel",
    "5.000008 get_zelm_status(wheel) = -5",
    "5.000009 move_zelm(wheel, 6) = -1 !! position out of range",
    "5.000010 wheels_free_enumeration(list entry 2) = -1 !! not a list head",
    "5.000011 open_zelm(0x1a5c, 0x0003, unread) = null !! device list freed",
]


class ReaderTest(unittest.TestCase):
    def test_every_kind_of_line(self):
        records = list(parse_trace(line + "\n" for line in LINES))
        self.assertEqual([r.number for r in records], list(range(1, 12)))
        devices, opened, status, description, pause, names, stray, failed, \
            move, free, refused = records
        self.assertEqual(devices.contents, [
            {"type_id_1": 0x1a5c, "type_id_2": 3,
             "serial_number": 'A -> "B" !! \u00e9\U0001f600'},
            {"type_id_1": 0, "type_id_2": 0xffff, "serial_number": None}])
        self.assertEqual((devices.result, devices.value, devices.fault), ("list", None, None))
        self.assertEqual(opened.arguments, [0x1a5c, 3, "A, B)"])
        self.assertEqual(opened.fault, "serial is not the list's own string")
        self.assertEqual(status.contents, {
            "report_id": -1, "homed": 255, "homing": 1, "moving": 0,
            "position": -32768, "error": 7, "unread": [0xab, 0x01, 0xfe]})
        self.assertEqual(status.time, 5.000003)
        self.assertEqual(description.value, 3)
        self.assertEqual(description.contents["wheel_id"], 0xe9)
        self.assertEqual(description.contents["unread"], [0, 0, 0])
        self.assertTrue(pause.is_pause)
        self.assertEqual((pause.arguments, pause.result), ([10], None))
        self.assertEqual(names.arguments, ["wheel", ord('"')])
        self.assertEqual(names.contents[:2], [b"LRGB\0\0\0\0\0", b"NINECHARS"])
        self.assertEqual(len(names.contents), 8)
        self.assertEqual((stray.arguments, stray.value, stray.contents, stray.fault),
                         (["unknown", 0x27], -1, None, "not the open wheel"))
        self.assertEqual((failed.value, failed.contents), (-5, None))
        self.assertEqual(move.arguments, ["wheel", 6])
        self.assertEqual(free.arguments, ["list entry 2"])
        self.assertEqual(refused.arguments, [0x1a5c, 3, "unread"])

    def test_what_is_not_a_trace_gets_its_line_and_reason(self):
        good = LINES[2]
        cases = [
            ("hello world", "line 2: no time stamp"),
            ("5.1 exit_zelm() = 0", "line 2: no time stamp"),
            ("5.000009 printf() = 0", "line 2: not a call of the wheel library"),
            ("5.000009 exit_zelm() = maybe", "line 2: not a result"),
            ("5.000009 exit_zelm() = 0 -> 1", "line 2: exit_zelm fills nothing"),
            ("5.000009 exit_zelm()", "line 2: column 21: expected ' = '"),
            ("5.000009 open_zelm(0x1a5c, 0x0003, L\"AB) = wheel", "line 2: column 36: unterminated quoted text"),
            ("5.000009 get_zelm_status(wheel) = 0 -> report_id=1", "line 2: a status must be"),
            ("5.000009 read_wheel_names_zelm(wheel) = 0 -> " + ZEROS, "line 2: read_wheel_names_zelm fills 12 name slots, the line shows 1"),
            ("5.000009 read_wheel_names_zelm(wheel) = 0 -> \"ABC\"", "line 2: a name slot holds 9 bytes, not 3"),
            ("5.000009 home_zelm(wheel) = 0 !! ", "line 2: column 34: a contract mark without its reason"),
            ("5.000009 Sleep(ten)", "line 2: a pause is Sleep(milliseconds) alone"),
            ("4.000000 exit_zelm() = 0", "line 2: the time stamp goes back in time"),
        ]
        for line, message in cases:
            with self.subTest(line=line):
                with self.assertRaises(TraceError) as raised:
                    list(parse_trace([good + "\n", line + "\n"]))
                self.assertTrue(str(raised.exception).startswith(message),
                                str(raised.exception))
                self.assertEqual(raised.exception.number, 2)

    def test_a_truncated_or_binary_file(self):
        with tempfile.TemporaryDirectory() as work:
            cut = Path(work, "cut.log")
            cut.write_text(LINES[0] + "\n" + LINES[2][:40])
            with self.assertRaises(TraceError) as raised:
                read_trace(cut)
            self.assertEqual(str(raised.exception),
                             "line 2: the line is cut off (no newline): the trace is truncated")
            binary = Path(work, "image.png")
            binary.write_bytes(b"\x89PNG\r\n\x1a\n")
            with self.assertRaises(TraceError) as raised:
                read_trace(binary)
            self.assertEqual(str(raised.exception),
                             "line 1: column 1: a byte outside ASCII: this is not a trace")
            empty = Path(work, "empty.log")
            empty.write_bytes(b"")
            self.assertEqual(read_trace(empty), [])


if __name__ == "__main__":
    unittest.main()
