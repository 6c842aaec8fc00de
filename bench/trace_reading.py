#!/usr/bin/env python3
"""Measures zelm-trace on long traces of two shapes, each command next to its
floor on the same file: `report`, `timeline` and `scenario` next to a plain C
loop that reads the file line by line, `page` next to `gzip -1`.

  A  a stuck homing, generated as the recorder writes it: each status read
     named before it is made, then its line, the same line all along
  B  many moves, recorded: the program run through the recorder in front of
     the simulated library, with a description of many positions, several
     status reads per move and every read's position scripted to a new
     value, so that no status line repeats the one before

Traces of 10^4 and 10^6 lines of each shape (10^7 with --sizes 4,6,7) are
made once into a scratch folder and kept there for the next run. Each
command runs in turn with its floor, several times; the figures are the
medians of wall and CPU time, the ratio to the floor pair by pair, the peak
memory of the command, and the size of what it wrote, each against its goal.
A command that runs past --limit seconds is stopped, and not run at larger
sizes, nor where its time at the size below, times the growth in lines,
already passes the limit.

Usage: trace_reading.py [BUILD_DIR] [--runs N] [--sizes 4,6,7] [--shapes A,B]
                        [--limit SECONDS] [--scratch DIR] [--fresh]
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MIB = 2 ** 20

# The goals each figure is flagged against.
RATIO_GOAL = {"report": 3.0, "timeline": 3.0, "scenario": 3.0, "page": 1.5}
PEAK_GOAL_MIB = 32
TEXT_GOAL_MIB = 1  # the report's text; the page's HTML beside its trace

# Bumped whenever a shape's traces change, so that cached ones are made anew.
GENERATOR = 1

# --- Shape A: a stuck homing, generated -------------------------------------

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


def write_stuck_homing(path, lines, _build):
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
    return 1, "generated"


# --- Shape B: many moves, recorded ------------------------------------------

# The lines of a run besides its moves: the header; the listing, the open,
# a status and a description read, the homing and its two reads (the first
# shows it homing), the second description read, the 12 name reads and the 3
# shutdown calls, two lines each.
RUN_LINES = 1 + 2 * (8 + 12 + 3)
# The description's filter count is 16-bit: at most this many moves a run.
MOST_MOVES = 32767
# Status reads per move: 14 that show it moving and the one that ends it.
READS_PER_MOVE = 15
# Scripted status reads a run's scenario may hold, each some 40 bytes, so
# that it stays well within the 64 MiB the simulated library reads.
MOST_SCRIPTED_READS = 1_300_000


def run_lines(moves, reads):
    return RUN_LINES + moves * (2 + 2 * reads)


def plan_many_moves(lines):
    """(runs, moves, reads per move) for about `lines` lines: one run with 15
    reads a move while the positions suffice; past that, runs of as many
    moves as the description allows, each with as many reads a move as its
    scenario can script, joined in one file."""
    moves = round((lines - RUN_LINES) / (2 + 2 * READS_PER_MOVE))
    if moves <= MOST_MOVES:
        return 1, max(moves, 1), READS_PER_MOVE
    most_reads = MOST_SCRIPTED_READS // MOST_MOVES
    runs = math.ceil(lines / run_lines(MOST_MOVES, most_reads))
    reads = round(((lines / runs - RUN_LINES) / MOST_MOVES - 2) / 2)
    return runs, MOST_MOVES, reads


def many_moves_scenario(moves, reads, run):
    """A scenario of `moves` positions, homing read twice and each move
    `reads` times; every read's position is a new value, but for the read
    that ends a motion, which shows where it ended (1 after homing)."""
    motions = [(2, 1)] + [(reads, target) for target in range(moves, 0, -1)]
    entries = ['"1":{"status":{"position":0}}']
    call = 1
    shown = 0
    counter = run * 7919  # each run of a file reads other positions
    for motion_reads, end in motions:
        for read in range(1, motion_reads + 1):
            call += 1
            if read == motion_reads:
                position = end
            else:
                counter += 1
                position = counter % MOST_MOVES + 1
                if position == shown:
                    position = position % MOST_MOVES + 1
            shown = position
            entries.append(f'"{call}":{{"status":{{"position":{position}}}}}')
    return ('{"description":{"filter_count":%d},'
            '"motion":{"homing_reads":1,"moving_reads":%d},'
            '"results":{"get_zelm_status":{%s}}}' % (moves, reads - 1, ",".join(entries)))


def record_many_moves(path, lines, build):
    """The program's runs recorded through the recorder in front of the
    simulated library, its pause a no-op, into one trace file."""
    runs, moves, reads = plan_many_moves(lines)
    scenario = path.with_suffix(".scenario.json")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    env.update(ZELM_SIM_SCENARIO=str(scenario),
               ZELM_RECORD_LIBRARY=str(build / "lib" / "libzelm.so"),
               ZELM_RECORD_TRACE=str(path),
               LD_LIBRARY_PATH=f"{build / 'lib' / 'recorder'}:{build / 'bench' / 'no_pause'}")
    for run in range(runs):
        scenario.write_text(many_moves_scenario(moves, reads, run))
        subprocess.run([str(build / "bin" / "zelm-exerciser")], env=env,
                       stdout=subprocess.DEVNULL, check=True)
    scenario.unlink()
    expected = runs * run_lines(moves, reads)
    lines = count_lines(path)
    if lines != expected:
        raise SystemExit(f"{path}: the recording holds {lines} lines, not the "
                         f"{expected} its scenario makes")
    return runs, (f"recorded, {runs} run{'s' if runs > 1 else ''} of {moves:,} moves, "
                  f"{reads} status reads a move, every position new")


SHAPES = {"A": ("stuck homing", write_stuck_homing),
          "B": ("many moves", record_many_moves)}


def count_lines(path):
    count = 0
    with open(path, "rb") as file:
        while block := file.read(1 << 24):
            count += block.count(b"\n")
    return count


def trace(scratch, shape, power, build, fresh):
    """The trace of that shape and size, made unless the scratch folder holds
    it whole from an earlier run: its path and facts (lines, runs, how it was
    made)."""
    name, make = SHAPES[shape]
    path = scratch / f"{shape}-{power}.trace"
    facts_path = path.with_suffix(".json")
    wanted = {"generator": GENERATOR, "shape": shape, "power": power}
    if not fresh and path.exists() and facts_path.exists():
        facts = json.loads(facts_path.read_text())
        if {k: facts.get(k) for k in wanted} == wanted and \
                facts.get("bytes") == path.stat().st_size:
            return path, facts
    facts_path.unlink(missing_ok=True)
    path.unlink(missing_ok=True)
    print(f"(making the {name} trace of 10^{power} lines in {scratch} ...", end="", flush=True)
    start = time.monotonic()
    runs, made = make(path, 10 ** power, build)
    print(f" {time.monotonic() - start:.1f} s)")
    facts = dict(wanted, bytes=path.stat().st_size, lines=count_lines(path), runs=runs,
                 made=made)
    facts_path.write_text(json.dumps(facts))
    return path, facts


# --- Measuring --------------------------------------------------------------

MEASURE = None


def measured(command, output=os.devnull, limit=0):
    """Wall and CPU seconds, peak memory (KiB) and exit status of one run, as
    the small measuring program that starts it counts them; the command's
    standard output to `output`, the command stopped after `limit` s."""
    out = subprocess.run([MEASURE, "-t", str(limit), "-o", str(output), *command],
                         capture_output=True, text=True, check=True).stdout.split()
    wall, user, system, peak, status = out
    return {"wall": float(wall), "cpu": float(user) + float(system),
            "peak": int(peak), "status": int(status)}


class Skips:
    """The time each command took at the size below, to skip a size where it
    cannot finish within the limit."""

    def __init__(self, limit):
        self.limit = limit
        self.before = {}  # (shape, command): (power, wall s or None for stopped)

    def why_skip(self, shape, command, power):
        if (shape, command) not in self.before:
            return None
        below, wall = self.before[shape, command]
        if wall is None:
            return f"skipped: stopped at the {self.limit} s limit at 10^{below} lines"
        if wall * 10 ** (power - below) > self.limit:
            return (f"skipped: {wall:.1f} s at 10^{below} lines, at least "
                    f"{wall * 10 ** (power - below):.0f} s here, past the {self.limit} s limit")
        return None

    def took(self, shape, command, power, wall):
        self.before[shape, command] = (power, wall)


def compare(command, floor, runs, limit, output, floor_output=os.devnull):
    """The command and its floor in turn, `runs` times, fewer once the command
    has taken the limit; None where a run was stopped or failed, with why."""
    measured(floor)  # the file into the page cache
    pairs = []
    spent = 0.0
    while len(pairs) < runs and (not pairs or spent < limit):
        got = measured(command, output, limit)
        if got["status"] == 137 and got["wall"] >= limit:
            return None, f"stopped at the {limit} s limit"
        if got["status"] not in (0, 3):
            return None, f"failed: exit status {got['status']}"
        pairs.append((got, measured(floor, floor_output)))
        spent += got["wall"]
    return {
        "wall": statistics.median(p[0]["wall"] for p in pairs),
        "cpu": statistics.median(p[0]["cpu"] for p in pairs),
        "floor": statistics.median(p[1]["wall"] for p in pairs),
        "ratio": statistics.median(p[0]["wall"] / p[1]["wall"] for p in pairs),
        "peak": max(p[0]["peak"] for p in pairs) / 1024,
        "pairs": len(pairs),
    }, None


def flag(value, goal):
    return "ok" if value <= goal else "OVER"


def size_text(size):
    return f"{size / MIB:.2f} MiB" if size >= MIB else f"{size / 1024:.1f} KiB"


def html_beside_trace(page):
    """The page's size without its carried trace's element, and that element's."""
    data = page.read_bytes()
    start = data.find(b'<pre id="zelm-trace-data"')
    end = data.find(b"</pre>", start)
    if start < 0 or end < 0:
        return len(data), 0
    carried = end + len(b"</pre>") - start
    return len(data) - carried, carried


class Bench:
    """Each command on a trace next to its floor; the figures as a table's
    rows, with a count of those past their goals."""

    def __init__(self, build, args):
        self.tool = str(build / "bin" / "zelm-trace")
        self.read_lines = str(build / "bin" / "zelm-bench-read-lines")
        self.write_file = str(build / "bin" / "zelm-bench-write-file")
        self.gzip = shutil.which("gzip")
        self.runs = args.runs
        self.limit = args.limit
        self.skips = Skips(args.limit)
        self.over = 0

    def commands(self, trace, out):
        """(name, command, floor, the command's output, the floor's output)."""
        loop = [self.read_lines, str(trace)]
        return [
            ("report", [self.tool, "report", str(trace)], loop, out.with_suffix(".txt"),
             os.devnull),
            ("timeline", [self.tool, "timeline", str(trace), "-o", str(out.with_suffix(".svg"))],
             loop, None, os.devnull),
            ("scenario", [self.tool, "scenario", str(trace), "-o",
                          str(out.with_suffix(".json"))], loop, None, os.devnull),
            ("page", [self.tool, "page", str(trace), "-o", str(out.with_suffix(".html"))],
             [self.gzip, "-1", "-c", str(trace)], None, out.with_suffix(".gz")),
        ]

    def row(self, shape, power, name, command, floor, stdout, floor_stdout):
        skipped = self.skips.why_skip(shape, name, power)
        if skipped:
            return f"  {name:<9} {skipped}"
        figures, failed = compare(command, floor, self.runs, self.limit,
                                  stdout or os.devnull, floor_stdout)
        if failed:
            self.skips.took(shape, name, power, None)
            self.over += 1
            return f"  {name:<9} {failed}"
        self.skips.took(shape, name, power, figures["wall"])
        self.over += (figures["ratio"] > RATIO_GOAL[name]) + (figures["peak"] > PEAK_GOAL_MIB)
        if name == "report":
            size = stdout.stat().st_size
            self.over += size > TEXT_GOAL_MIB * MIB
            wrote = f"text {size_text(size)} {flag(size / MIB, TEXT_GOAL_MIB)}"
        elif name == "page":
            beside, carried = html_beside_trace(Path(command[-1]))
            self.over += beside > TEXT_GOAL_MIB * MIB
            wrote = (f"HTML {size_text(beside)} {flag(beside / MIB, TEXT_GOAL_MIB)} beside "
                     f"the trace's {size_text(carried)}; gzip -1: "
                     f"{size_text(Path(floor_stdout).stat().st_size)}")
        else:
            wrote = size_text(Path(command[-1]).stat().st_size)
        pairs = "" if figures["pairs"] == self.runs else f"  ({figures['pairs']} pairs)"
        text = (f"  {name:<9} {figures['wall']:8.3f} {figures['cpu']:8.3f} "
                f"{figures['floor']:8.3f}  {figures['ratio']:6.2f} x "
                f"{flag(figures['ratio'], RATIO_GOAL[name]):<4}  "
                f"{figures['peak']:8.1f} {flag(figures['peak'], PEAK_GOAL_MIB):<4}  {wrote}{pairs}")
        if name == "scenario":
            text += self.writing_alone(Path(command[-1]), figures)
        return text

    def writing_alone(self, output, figures):
        """What writing the scenario's bytes alone takes, put in place as the
        command puts them; a line of the table, beside its goal."""
        size = output.stat().st_size
        floor = output.with_name(output.name + ".floor")
        walls = [measured([self.write_file, str(floor.with_name(floor.name + ".new")),
                           str(floor), str(size)])["wall"]
                 for _ in range(self.runs)]
        floor.unlink()
        write = statistics.median(walls)
        both = figures["floor"] + write
        return (f"\n  {'':<9} writing its {size_text(size)} alone: {write:.3f} s, "
                f"{write / figures['floor']:.2f} x the loop; the loop and that write: "
                f"{both:.3f} s, the scenario {figures['wall'] / both:.2f} x them")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=str(ROOT / "build" / "default"))
    parser.add_argument("--runs", type=int, default=5,
                        help="pairs of each command and its floor (default 5)")
    parser.add_argument("--sizes", default="4,6",
                        help="the traces' sizes as powers of ten, in lines (default 4,6)")
    parser.add_argument("--shapes", default="A,B", help="A, B or both (default)")
    parser.add_argument("--limit", type=int, default=60,
                        help="seconds a command may take, once (default 60)")
    parser.add_argument("--scratch", help="where the traces are kept "
                        "(default BUILD_DIR/bench/traces)")
    parser.add_argument("--fresh", action="store_true",
                        help="make the traces anew, whatever the scratch folder holds")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    global MEASURE
    MEASURE = str(build / "bin" / "zelm-bench-measure")
    scratch = Path(args.scratch or build / "bench" / "traces").resolve()
    (scratch / "out").mkdir(parents=True, exist_ok=True)
    bench = Bench(build, args)

    print(f"Goals: report, timeline and scenario within {RATIO_GOAL['report']:g} x the C "
          f"loop, page within {RATIO_GOAL['page']:g} x gzip -1; peak memory within "
          f"{PEAK_GOAL_MIB} MiB; the report's text, and the page's HTML beside the trace "
          f"it carries, within {TEXT_GOAL_MIB} MiB. Medians of {args.runs} pairs, fewer "
          f"once a command has taken {args.limit} s.")
    for power in sorted(int(size) for size in args.sizes.split(",")):
        for shape in args.shapes.split(","):
            path, facts = trace(scratch, shape, power, build, args.fresh)
            print(f"\n{shape}, {SHAPES[shape][0]}, 10^{power}: {facts['lines']:,} lines, "
                  f"{path.stat().st_size / MIB:.1f} MiB ({facts['made']})")
            print(f"  {'command':<9} {'wall s':>8} {'CPU s':>8} {'floor s':>8}  "
                  f"{'ratio':>11}  {'peak MiB':>13}  output")
            for command in bench.commands(path, scratch / "out" / f"{shape}-{power}"):
                print(bench.row(shape, power, *command), flush=True)
            if facts["runs"] > 1:
                print(f"  (each command reads the {facts['runs']} runs and analyses the last; "
                      "the page carries the last alone, gzip -1 packs them all)")
    print(f"\n{bench.over} figure{'s' if bench.over != 1 else ''} past their goals.")


if __name__ == "__main__":
    main()
