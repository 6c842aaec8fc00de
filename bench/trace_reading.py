#!/usr/bin/env python3
"""Measures zelm-trace on long traces, next to a plain C loop that reads the
same file line by line (the floor): `report` and `timeline` on traces of
10^4, 10^6 and 10^7 lines, as a stuck homing recorded for hours gives them
(each status read named before it is made, and its line), and `page` on the
10^6-line one. Each command runs in turn with the floor, several times; the
figures are the medians of wall and CPU time, the ratio to the floor pair by
pair, and the peak memory of each.

Usage: trace_reading.py [BUILD_DIR] [--runs N] [--sizes 4,6,7]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

HEADER = ('run: format=2 writer=recorder version=1.0.0 pid=4242 '
          'date=2026-12-22T10:06:10+01:00 platform="Linux 6.1.0 x86_64" '
          'program="/usr/bin/zelm-exerciser" library="/opt/wheel/libzelm.so" '
          'library_version="" shared=no')
OPENING = [
    'enumerate_wheels() = list -> {0x1a5c, 0x0003, L"ZW-2408-0117"}',
    'open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = wheel',
    "get_zelm_status(wheel) = 0 -> report_id=10 homed=0 homing=0 moving=0 "
    "position=0 error=0 unread=00,00,00",
    "get_zelm_description(wheel) = 0 -> report_id=11 firmware_major=2 "
    "firmware_minor=1 firmware_revision=7 filter_count=5 wheel_id='C' "
    "centering_offset=12 unread=00,00,00",
    "home_zelm(wheel) = 0",
]
READ = ("get_zelm_status(wheel) = 0 -> report_id=10 homed=0 homing=1 moving=0 "
        "position=0 error=0 unread=00,00,00")


def stamp(micros):
    return f"{micros // 1_000_000}.{micros % 1_000_000:06d}"


def write_trace(path, lines):
    """A recorded stuck homing of about `lines` lines, a read every 10 ms."""
    micros = 1_000_000
    with open(path, "w") as out:
        out.write(f"{stamp(micros)} {HEADER}\n")
        for call in OPENING:
            micros += 20
            out.write(f"{stamp(micros)} calling: {call.split(' = ')[0]}\n")
            micros += 20
            out.write(f"{stamp(micros)} {call}\n")
        block = []
        for _ in range((lines - 1 - 2 * len(OPENING)) // 2):
            micros += 10_000
            block.append(f"{stamp(micros)} calling: get_zelm_status(wheel)\n"
                         f"{stamp(micros + 30)} {READ}\n")
            if len(block) == 50_000:
                out.write("".join(block))
                block = []
        out.write("".join(block))


MEASURE = None


def measured(command):
    """Wall seconds, CPU seconds and peak memory (KiB) of one run, as the
    small measuring program that starts it counts them."""
    out = subprocess.run([MEASURE, *command], capture_output=True, text=True,
                         check=True).stdout.split()
    wall, user, system, peak, status = out
    if int(status) >= 128:
        raise SystemExit(f"{command[0]} ended by a signal")
    return float(wall), float(user) + float(system), int(peak)


def compare(name, command, floor, runs):
    """The command and the floor in turn; medians and the ratio pair by pair."""
    measured(floor)  # the file into the page cache
    pairs = [(measured(command), measured(floor)) for _ in range(runs)]
    wall = statistics.median(p[0][0] for p in pairs)
    cpu = statistics.median(p[0][1] for p in pairs)
    ratio = statistics.median(p[0][0] / p[1][0] for p in pairs)
    floor_wall = statistics.median(p[1][0] for p in pairs)
    memory = max(p[0][2] for p in pairs)
    print(f"  {name:<10} {wall:8.3f} s wall {cpu:8.3f} s CPU  {ratio:5.2f} x the floor "
          f"({floor_wall:.3f} s)  {memory / 1024:7.1f} MiB peak")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "default"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="4,6,7",
                        help="the traces' sizes as powers of ten, in lines")
    args = parser.parse_args()
    build = Path(args.build)
    global MEASURE
    MEASURE = str(build / "bin" / "zelm-bench-measure")
    tool = str(build / "bin" / "zelm-trace")
    floor_program = str(build / "bin" / "zelm-bench-read-lines")
    with tempfile.TemporaryDirectory(prefix="zelm-bench-trace-") as work:
        for power in (int(size) for size in args.sizes.split(",")):
            trace = Path(work, f"{power}.trace")
            write_trace(trace, 10 ** power)
            size = trace.stat().st_size
            print(f"10^{power} lines, {size / 2**20:.1f} MiB:")
            floor = [floor_program, str(trace)]
            compare("report", [tool, "report", str(trace)], floor, args.runs)
            compare("timeline", [tool, "timeline", str(trace), "-o", os.devnull],
                    floor, args.runs)
            if power == 6:
                page = Path(work, "page.html")
                compare("page", [tool, "page", str(trace), "-o", str(page)], floor,
                        args.runs)
                print(f"  the page: {page.stat().st_size / 1024:.1f} KiB, the trace "
                      f"inside it gzip-compressed in base64")
            trace.unlink()


if __name__ == "__main__":
    main()
