"""The trace a page carries: packed as the trace is read and kept in a
temporary file until the page is written, so that a page of any length
holds its trace whole, line for line; the run asked for is the one carried;
a page saved again by an editor (a byte-order mark, white space before its
markup, CR LF line ends) still reads as its trace; and a temporary file
that cannot be made is the output's fault, named, with no page left behind.

Usage: test_carried_trace.py ZELM_TRACE [--wrapper COMMAND --windows-paths]
(under wine: the tool's output in CR LF, its temporary files where wine puts
them)
"""

import argparse
import base64
import gzip
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None

HEADER = ('run: format=2 writer=recorder version=1.0.0 pid=4242 '
          'date=2026-12-22T10:06:10+01:00 platform="Linux 6.1.0 x86_64" '
          'program="/usr/bin/zelm-exerciser" library="/opt/wheel/libzelm.so" '
          'library_version="" shared=no')


def status(homed, moving, position):
    return (f"get_zelm_status(wheel) = 0 -> report_id=10 homed={homed} homing=0 "
            f"moving={moving} position={position} error=0 unread=00,00,00")


def recorded_run(moves, start_us=1_000_000):
    """A recorded run of `moves` moves down from position `moves`, each call
    named before it is made, every read's position a new one: lines that
    differ, as a long recording of a wheel that moves has them."""
    calls = ['enumerate_wheels() = list -> {0x1a5c, 0x0003, L"ZW-2408-0117"}',
             'open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = wheel', status(0, 0, 0),
             "get_zelm_description(wheel) = 0 -> report_id=11 firmware_major=2 "
             f"firmware_minor=1 firmware_revision=7 filter_count={moves} wheel_id='C' "
             "centering_offset=12 unread=00,00,00",
             "home_zelm(wheel) = 0", status(1, 0, 1)]
    read = 0
    for target in range(moves, 0, -1):
        calls.append(f"move_zelm(wheel, {target}) = 0")
        for _ in range(6):
            read += 1
            calls.append(status(1, 1, read % 30000 + 1))
        calls.append(status(1, 0, target))
    calls += ["close_zelm(wheel) = 0", "exit_zelm() = 0", "wheels_free_enumeration(list) = 0"]
    lines, at = [f"{start_us // 1_000_000}.{start_us % 1_000_000:06d} {HEADER}"], start_us
    for call in calls:
        at += 10_000
        lines.append(f"{at // 1_000_000}.{at % 1_000_000:06d} calling: {call.split(' = ')[0]}")
        lines.append(f"{at // 1_000_000}.{at % 1_000_000 + 30:06d} {call}")
    return "\n".join(lines) + "\n"


def line_end():
    return b"\r\n" if ARGS.windows_paths else b"\n"


def tool(work, *args, folder=None):
    """The tool run in `work`; on Linux its temporary files in `folder`."""
    env = dict(os.environ)
    if folder is not None:
        env.update(TMPDIR=str(folder))
    return subprocess.run(shlex.split(ARGS.wrapper or "") + [ARGS.tool, *map(str, args)],
                          cwd=work, env=env, capture_output=True, timeout=120)


def temporary_files(folder):
    """What the tool left among the temporary files: in `folder`, or under
    wine in the folder that its registry names (it sets TMP and TEMP
    itself)."""
    if ARGS.windows_paths:
        users = Path(os.environ["WINEPREFIX"], "drive_c", "users")
        return sorted(users.glob("*/Temp/zelm-trace-*"))
    return sorted(folder.iterdir())


def carried(page):
    """The lines a page carries, unpacked."""
    text = page.read_bytes().decode("utf-8")
    packed = re.search(r'<pre id="zelm-trace-data" class="packed">([^<]*)</pre>', text)
    return gzip.decompress(base64.b64decode(packed.group(1)))


class CarriedTraceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory()
        work = cls.work = Path(cls.temporary.name)
        cls.long = recorded_run(16_000)  # 256,000 lines, 20 MiB
        cls.short = recorded_run(5, start_us=400_000_000)
        (work / "long.trace").write_bytes(cls.long.encode())
        (work / "two.trace").write_bytes((cls.long + cls.short).encode())
        (work / "spool").mkdir()

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def page(self, trace, name, *options, status=3):
        made = tool(self.work, "page", trace, "-o", name, *options, folder=self.work / "spool")
        self.assertEqual(made.returncode, status, made.stderr)
        # The temporary file is gone with the command.
        self.assertEqual(temporary_files(self.work / "spool"), [])
        return self.work / name

    def report(self, path):
        made = tool(self.work, "report", path)
        return made.returncode, made.stdout.replace(path.encode(), b"TRACE"), made.stderr

    def test_a_long_page_carries_its_trace_line_for_line(self):
        page = self.page("long.trace", "long.html")
        self.assertGreater(page.stat().st_size, 2 << 20)
        self.assertEqual(carried(page), self.long.encode())
        self.assertEqual(self.report("long.html"), self.report("long.trace"))

    def test_the_run_asked_for_is_the_one_carried(self):
        # The last by default: the long run packed first is dropped.
        self.assertEqual(carried(self.page("two.trace", "last.html")), self.short.encode())
        self.assertEqual(carried(self.page("two.trace", "first.html", "--run", "1")),
                         self.long.encode())

    def test_a_page_saved_again_reads_as_a_page(self):
        page = self.page("two.trace", "saved.html")
        original = page.read_bytes()
        expected = self.report("saved.html")
        edits = {
            "a byte-order mark": b"\xef\xbb\xbf" + original,
            "a blank line": b"\n" + original,
            "white space": b" \t\r\n\f" + original,
            "CR LF line ends": original.replace(b"\n", b"\r\n"),
            "all of them": b"\xef\xbb\xbf\r\n  " + original.replace(b"\n", b"\r\n"),
            "more white space than a line": b" " * 1000 + b"\n" + original,
        }
        for name, edited in edits.items():
            with self.subTest(name):
                page.write_bytes(edited)
                self.assertEqual(self.report("saved.html"), expected)
        # White space before what is not a page is still no trace.
        page.write_bytes(b"\xef\xbb\xbf  <p>notes</p>\n")
        self.assertEqual(self.report("saved.html"), (1, b"", b"zelm-trace: 'saved.html': line 1: "
                         b"no time stamp (seconds with six decimals, then a space): not a "
                         b"trace of the wheel library" + line_end()))

    def test_a_temporary_file_that_cannot_be_made(self):
        if ARGS.windows_paths:
            self.skipTest("wine sets the temporary folder from its registry")
        missing = self.work / "missing"
        made = tool(self.work, "page", "long.trace", "-o", "unmade.html", folder=missing)
        self.assertEqual((made.returncode, made.stdout, made.stderr.decode()),
                         (1, b"", f"zelm-trace: 'unmade.html': cannot write: a temporary file "
                          f"in '{missing}': No such file or directory\n"))
        self.assertFalse((self.work / "unmade.html").exists())
        # A page whose trace is held in memory needs none.
        (self.work / "short.trace").write_bytes(self.short.encode())
        made = tool(self.work, "page", "short.trace", "-o", "short.html", folder=missing)
        self.assertEqual((made.returncode, made.stderr), (3, b""))
        self.assertEqual(carried(self.work / "short.html"), self.short.encode())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--wrapper", help="the command that runs the tool (wine)")
    parser.add_argument("--windows-paths", action="store_true",
                        help="the tool is the Windows build, run under wine")
    ARGS = parser.parse_args()
    ARGS.tool = str(Path(ARGS.tool).resolve())
    unittest.main(argv=sys.argv[:1])
