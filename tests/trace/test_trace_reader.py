"""The trace reader: every kind of line back to its values, and a clear
message with the line number for whatever is not a trace."""

import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "zelm-trace"))
from zelm_trace.trace import (LONGEST_DEVICE_LIST, OPERATIONS, TraceError,  # noqa: E402
                              parse_trace, read_trace)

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
        status = LINES[2].split(" -> ")[1]
        description = LINES[3].split(" -> ")[1]
        entry = '{0x1a5c, 0x0003, L"A"}'
        cases = [
            ("hello world", "line 2: no time stamp"),
            ("5.1 exit_zelm() = 0", "line 2: no time stamp"),
            ("05.000009 exit_zelm() = 0", "line 2: no time stamp"),
            ("9999999999999.000000 exit_zelm() = 0", "line 2: the time stamp 9999999999999.000000 is out of range"),
            ("5.000009 printf() = 0", "line 2: not a call of the wheel library"),
            ("5.000009 exit_zelm() = maybe", "line 2: column 24: the result: not a whole number: maybe"),
            ("5.000009 exit_zelm() = 0 -> 1", "line 2: exit_zelm fills nothing"),
            ("5.000009 exit_zelm()", "line 2: column 21: expected ' = '"),
            ("5.000009 open_zelm(0x1a5c, 0x0003, L\"AB) = wheel", "line 2: column 36: unterminated quoted text"),
            # Each operation's arguments: how many, and of what kind.
            ("5.000009 move_zelm(wheel) = 0", "line 2: column 20: move_zelm takes 2 arguments (wheel, position), the line shows 1"),
            ("5.000009 open_zelm(0x1a5c) = wheel", "line 2: column 20: open_zelm takes 3 arguments (type_id_1, type_id_2, serial_number), the line shows 1"),
            ("5.000009 home_zelm(wheel, 3) = 0", "line 2: column 20: home_zelm takes 1 argument (wheel), the line shows 2"),
            ("5.000009 get_zelm_status() = 0", "line 2: column 26: get_zelm_status takes 1 argument (wheel), the line shows 0"),
            ("5.000009 enumerate_wheels(wheel) = null", "line 2: column 27: enumerate_wheels takes no arguments, the line shows 1"),
            ("5.000009 Sleep(1, 2)", "line 2: column 16: a pause is Sleep(milliseconds)"),
            ("5.000009 Sleep(ten)", "line 2: the pause: not a whole number: ten"),
            ("5.000009 close_zelm(list) = 0", "line 2: column 21: close_zelm's wheel: not wheel, null or unknown: list"),
            ("5.000009 wheels_free_enumeration(list entry 1) = 0", "line 2: column 34: wheels_free_enumeration's head: not list, list entry N, null or unknown"),
            ("5.000009 open_zelm(0x1a5c, 0x0003, wheel) = wheel", "line 2: column 36: open_zelm's serial_number: not L\"...\", null or unread: wheel"),
            ("5.000009 read_filter_names_zelm(wheel, 65) = 0", "line 2: column 40: read_filter_names_zelm's wheel_letter: not a letter"),
            ("5.000009 move_zelm(wheel, 007) = 0", "line 2: column 27: move_zelm's position: not a whole number: 007"),
            ("5.000009 open_zelm(0x1a5c, 0x0003, L\"A\") = 0", "line 2: column 44: the result: not wheel or null: 0"),
            ("5.000009 home_zelm(wheel) = wheel", "line 2: column 29: the result: not a whole number: wheel"),
            # What the interface's types cannot hold.
            ("5.000009 open_zelm(0x11a5c, 0x0003, L\"A\") = wheel", "line 2: column 20: open_zelm's type_id_1: not a type word (0x and four hex digits): 0x11a5c"),
            ("5.000009 move_zelm(wheel, 99999999999999) = 0", "line 2: column 27: move_zelm's position: 99999999999999 is out of range (-2147483648 to 2147483647)"),
            ("5.000009 move_zelm(wheel, 1" + "0" * 5000 + ") = 0", "line 2: column 27: move_zelm's position: 1000000000000000000000000000000000000... is out of range"),
            ("5.000009 home_zelm(wheel) = 4294967296", "line 2: column 29: the result: 4294967296 is out of range (-2147483648 to 2147483647)"),
            ("5.000009 Sleep(4294967296)", "line 2: the pause: 4294967296 is out of range (0 to 4294967295)"),
            ("5.000009 get_zelm_status(wheel) = 0 -> " + status.replace("homing=1", "homing=999"), "line 2: the status's homing: 999 is out of range (0 to 255)"),
            ("5.000009 get_zelm_status(wheel) = 0 -> " + status.replace("error=7", "error=32768"), "line 2: the status's error: 32768 is out of range (-32768 to 32767)"),
            ("5.000009 get_zelm_description(wheel) = 0 -> " + description.replace("wheel_id=0xe9", "wheel_id=0x1e9"), "line 2: the description's wheel_id: not a letter"),
            ("5.000009 get_zelm_description(wheel) = 0 -> " + description.replace("filter_count=5", "filter_count=-32769"), "line 2: the description's filter_count: -32769 is out of range"),
            ("5.000009 open_zelm(0x1a5c, 0x0003, L\"A\\u0000B\") = wheel", "line 2: column 36: a NUL inside a serial number"),
            ("5.000009 get_zelm_status(wheel) = 0 -> report_id=1", "line 2: the status must be"),
            ("5.000009 get_zelm_status(wheel) = 0 -> " + status.replace("ab,01,fe", "ab,01"), "line 2: the status's unread: not three hex bytes: ab,01"),
            # Contents that the result rules out, and a list cut where the
            # trace never cuts one.
            ("5.000009 get_zelm_status(wheel) = -1 -> " + status, "line 2: get_zelm_status failed, yet the line shows its record"),
            ("5.000009 enumerate_wheels() = null -> " + entry, "line 2: enumerate_wheels returned null, yet the line shows a device list"),
            ("5.000009 enumerate_wheels() = list", "line 2: enumerate_wheels returned list, yet the line shows no device list"),
            ("5.000009 enumerate_wheels() = list -> " + entry + " ...", "line 2: column 62: a device list is cut only after 1024 entries, not after 1"),
            ("5.000009 enumerate_wheels() = list -> " + " ".join([entry] * 1024) + " ... " + entry, "line 2: column 23595: the device list goes on after its '...' mark"),
            ("5.000009 read_wheel_names_zelm(wheel) = 0 -> " + ZEROS, "line 2: read_wheel_names_zelm fills 12 name slots, the line shows 1"),
            ("5.000009 read_wheel_names_zelm(wheel) = 0 -> \"ABC\"", "line 2: a name slot holds 9 bytes, not 3"),
            ("5.000009 home_zelm(wheel) = 0 !! ", "line 2: column 34: a contract mark without its reason"),
            ("4.000000 exit_zelm() = 0", "line 2: the time stamp goes back in time"),
        ]
        for line, message in cases:
            with self.subTest(line=line):
                with self.assertRaises(TraceError) as raised:
                    list(parse_trace([good + "\n", line + "\n"]))
                self.assertTrue(str(raised.exception).startswith(message),
                                str(raised.exception))
                self.assertEqual(raised.exception.number, 2)

    def test_a_truncated_binary_or_windows_file(self):
        with tempfile.TemporaryDirectory() as work:
            cut = Path(work, "cut.log")
            cut.write_text(LINES[0] + "\n" + LINES[2][:40])
            with self.assertRaises(TraceError) as raised:
                read_trace(cut)
            self.assertEqual(str(raised.exception),
                             "line 2: the line is cut off (no newline): the trace is truncated")
            self.assertTrue(raised.exception.truncated)
            # Copied through Windows: the same trace, cut or whole.
            crlf = Path(work, "crlf.log")
            crlf.write_bytes(("\r\n".join(LINES) + "\r\n").encode())
            self.assertEqual(read_trace(crlf), list(parse_trace(l + "\n" for l in LINES)))
            crlf.write_bytes((LINES[0] + "\r\n" + LINES[2][:40] + "\r").encode())
            with self.assertRaises(TraceError) as raised:
                read_trace(crlf)
            self.assertEqual(str(raised.exception), str(TraceError(2, "the line is cut off (no newline): the trace is truncated")))
            cases = [
                (b"\x89PNG\r\n\x1a\n", "line 1: column 1: a byte outside ASCII"),
                ((LINES[4] + "\r\n" + LINES[4] + "\n").encode(),
                 "line 2: the line ends in LF alone, the lines before it in CR LF"),
                ((LINES[4] + "\n" + LINES[4] + "\r\n").encode(),
                 "line 2: column 19: a carriage return inside the line"),
            ]
            for data, message in cases:
                with self.subTest(message):
                    bad = Path(work, "bad.log")
                    bad.write_bytes(data)
                    with self.assertRaises(TraceError) as raised:
                        read_trace(bad)
                    self.assertEqual(str(raised.exception), message)
                    self.assertFalse(raised.exception.truncated)
            empty = Path(work, "empty.log")
            empty.write_bytes(b"")
            self.assertEqual(read_trace(empty), [])

    def test_the_operations_are_the_interfaces(self):
        # Names, order, arguments and result kinds as interface/zelm.h
        # declares them; the records a read fills are its line's contents.
        source = Path(__file__).resolve().parents[2]
        header = (source / "interface" / "zelm.h").read_text().replace("\\\n", " ")
        body = header[header.index("#define ZELM_OPERATIONS(X)"):].split("\n", 1)[0]
        declared = re.findall(r"X\((\w+), ([^,]+), \(([^)]*)\), \([^)]*\), \d+\)",
                              re.sub(r"\s+", " ", body))
        kinds = {"uint16_t": "word", "wheel_handle": "handle", "wheel_info *": "list",
                 "const wchar_t *": "serial", "int32_t": "int32", "uint8_t": "letter"}
        filled = ("wheel_status *", "wheel_description *", "wheel_name_table *",
                  "filter_name_table *")
        seen = {}
        for name, result, parameters in declared:
            arguments = []
            for parameter in parameters.split(", "):
                if parameter == "void":
                    continue
                kind, argument = re.fullmatch(r"(.*?)\s*(\w+)", parameter).groups()
                kind = re.sub(r"\s*\*", " *", kind)
                if kind not in filled:
                    arguments.append((argument, kinds[kind]))
            seen[name] = (tuple(arguments), kinds[result])
        self.assertEqual(len(seen), 12)
        self.assertEqual(list(seen.items()), list(OPERATIONS.items()))
        longest = re.search(r"longest_device_list = (\d+);",
                            (source / "trace" / "trace_format.h").read_text())
        self.assertEqual(int(longest[1]), LONGEST_DEVICE_LIST)

if __name__ == "__main__":
    unittest.main()
