"""Input far past any real one: a scenario inside every bound it documents
makes lines that zelm-trace still reads, a run of many moves gives back each
status read in the scenario zelm-trace writes of it, and every message that
echoes what came from outside (a key, a token, a path, an argument, a
trace's text) quotes a short prefix of it.

Usage: test_long_input.py PROGRAM SIMULATOR RECORDER_DIR ZELM_TRACE
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import long_trace  # noqa: E402

PROGRAM = SIMULATOR = RECORDER_DIR = ZELM_TRACE = None
# The characters of outside text a message quotes, "..." after them.
LONGEST_QUOTE = 200
# The characters of a serial a trace line shows, "..." after its quote.
LONGEST_SERIAL = 4096


def environment(work, **more):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    env.update(more)
    return env


def program(env):
    return subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


def tool(*args):
    return subprocess.run([ZELM_TRACE, *map(str, args)], capture_output=True,
                          timeout=120)


class LinesTest(unittest.TestCase):
    def test_lines_the_writers_write_are_lines_the_reader_takes(self):
        # A scenario is at most 64 MiB, and a serial as long as it holds.
        wide = "\u00e9"  # two bytes in the scenario, six in a trace line
        cases = {
            "one serial of 16 million characters": [wide * 16_000_000],
            "1024 serials of 30000 characters": [wide * 30_000] * 1024,
        }
        shown = 'L"' + "\\u00e9" * LONGEST_SERIAL + '"...'
        for name, serials in cases.items():
            for writer in ("simulator", "recorder"):
                with self.subTest(name, writer=writer), \
                        tempfile.TemporaryDirectory() as work:
                    work = Path(work)
                    scenario = work / "scenario.json"
                    scenario.write_text(json.dumps(
                        {"motion": {"homing_ms": 0, "position_ms": 0},
                         "devices": [{"type_id_1": 6748, "type_id_2": 3,
                                      "serial_number": serial} for serial in serials]},
                        ensure_ascii=False), encoding="utf-8")
                    trace = work / "run.trace"
                    if writer == "simulator":
                        env = environment(work, ZELM_SIM_TRACE=str(trace))
                    else:
                        env = environment(work, ZELM_RECORD_TRACE=str(trace),
                                          ZELM_RECORD_LIBRARY=SIMULATOR,
                                          LD_LIBRARY_PATH=RECORDER_DIR)
                    env["ZELM_SIM_SCENARIO"] = str(scenario)
                    run = program(env)
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    lines = trace.read_bytes().split(b"\n")
                    listing = next(line for line in lines if b" enumerate_wheels() = " in line)
                    self.assertEqual(listing.count(shown.encode()), len(serials))
                    opened = next(line for line in lines if b" open_zelm(" in line)
                    self.assertIn(b", " + shown.encode() + b")", opened)
                    report = tool("report", trace)
                    self.assertEqual((report.returncode, report.stderr), (0, b""))
                    replay = tool("scenario", trace)
                    self.assertEqual(replay.returncode, 0)
                    self.assertRegex(replay.stderr.decode(),
                                     rf"^zelm-trace: '{re.escape(str(trace))}': line \d+: "
                                     rf"the trace shows only the first {LONGEST_SERIAL} "
                                     rf"characters of {len(serials)} serials?: the replay "
                                     "gives those alone\n$")


class ScenarioTest(unittest.TestCase):
    def test_a_long_run_gives_back_every_read_in_its_place(self):
        # 6,000 moves of 14 reads, each read's position its own but the
        # last's: far more answers than the scenario holds in memory.
        moves, reads = 6000, 14
        with tempfile.TemporaryDirectory() as work:
            trace = Path(work) / "moves.trace"
            with open(trace, "w", encoding="ascii", newline="\n") as out:
                long_trace.many_moves(out, moves, reads)
            made = tool("scenario", trace)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            results = json.loads(made.stdout)["results"]
        # Each status read as (homed, homing, moving, position), call by call.
        expected = [(0, 0, 0, 0)] + [(0, 1, 0, 0)] * (reads - 1) + [(1, 0, 0, 1)]
        position = 1
        for target in range(moves, 0, -1):
            for _ in range(reads - 1):
                position = position * 7 % 30011 + 1
                expected.append((1, 0, 1, position))
            expected.append((1, 0, 0, target))
        got = []
        for call, answer in results["get_zelm_status"].items():
            self.assertEqual(int(call), len(got) + 1)
            self.assertEqual(answer["result"], 0)
            status = answer["status"]
            self.assertEqual((status["report_id"], status["error"], status["unread"]),
                             (10, 0, [0, 0, 0]))
            got += [(status["homed"], status["homing"], status["moving"],
                     status["position"])] * answer.get("count", 1)
        self.assertEqual(got, expected)
        # Every move the same: 14 reads of 10 ms and 4 us long.
        self.assertEqual(results["move_zelm"],
                         {"1": {"result": 0, "motion_ms": 140, "count": moves}})
        self.assertEqual(results["home_zelm"], {"1": {"result": 0, "motion_ms": 140}})


def first_line(stderr):
    """Standard error's first line, each of its lines checked to be short."""
    text = stderr.decode("utf-8", "replace")
    lines = text.splitlines()
    assert lines and text.endswith("\n"), text[:400]
    assert all(len(line) < 1000 for line in lines), [line[:100] for line in lines]
    return lines[0]


class MessagesTest(unittest.TestCase):
    def test_messages_quote_a_short_prefix_of_what_they_echo(self):
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            files = {
                "key.json": json.dumps({"k" * 10_000_000: 1}),
                "string.json": '{"serial": "' + "x" * 5_000_000,
                "number.json": '{"open_fails": 1' + "2" * 5_000_000 + 'e999999}',
            }
            for name, text in files.items():
                (work / name).write_text(text)
            header = ('1.000000 run: format=2 writer={} version=1 pid={} date=d '
                      'platform="p" program="p" library="l" library_version="" '
                      'shared={}\n')
            (work / "mixed.trace").write_text(
                header.format("recorder", 1, "no") +
                "1.000001 enumerate_wheels() = null\n" +
                header.format("w" * 1_000_000, 2, "yes"))
            long_path = str(work / ("p" * 100_000))
            long_quote = "p" * (LONGEST_QUOTE - len(str(work)) - 1)
            # Each: the command, its environment, and its one line up to the
            # quote's "...", and after it.
            cases = [
                ("an unknown key", [PROGRAM], {"ZELM_SIM_SCENARIO": work / "key.json"},
                 f"zelm simulator: scenario '{work}/key.json': " + "k" * LONGEST_QUOTE,
                 ": unknown key"),
                ("an unterminated string", [PROGRAM],
                 {"ZELM_SIM_SCENARIO": work / "string.json"},
                 f"zelm simulator: scenario '{work}/string.json': line 1, column "
                 "5000013: syntax error while parsing value - invalid string: missing "
                 "closing quote; last read: '\\\"" + "x" * (LONGEST_QUOTE - 2), "'"),
                ("a number too large", [PROGRAM],
                 {"ZELM_SIM_SCENARIO": work / "number.json"},
                 f"zelm simulator: scenario '{work}/number.json': line 1, column 16: "
                 "number too large: 1" + "2" * (LONGEST_QUOTE - 1), ""),
                ("a scenario's path", [PROGRAM], {"ZELM_SIM_SCENARIO": long_path},
                 f"zelm simulator: scenario '{work}/{long_quote}",
                 "': cannot open: File name too long"),
                ("a trace's path", [PROGRAM], {"ZELM_SIM_TRACE": long_path},
                 f"zelm simulator: trace '{work}/{long_quote}",
                 "': cannot open: File name too long"),
                ("a library's path", [PROGRAM],
                 {"ZELM_RECORD_LIBRARY": long_path, "LD_LIBRARY_PATH": RECORDER_DIR},
                 f"zelm recorder: library '{work}/{long_quote}",
                 # The loader's reason, which names the path again.
                 "' cannot load: " + f"{work}/" +
                 "p" * (LONGEST_QUOTE - len("cannot load: ") - len(str(work)) - 1) + "..."),
                ("the trace zelm-trace reads", [ZELM_TRACE, "report", long_path], {},
                 f"zelm-trace: '{work}/{long_quote}", "': cannot read: File name too long"),
                ("an argument not expected", [ZELM_TRACE, "report", "x", "b" * 100_000], {},
                 "zelm-trace: The following argument was not expected: " +
                 "b" * (LONGEST_QUOTE - len("The following argument was not expected: ")),
                 " (see zelm-trace --help)"),
                ("an option's value", [ZELM_TRACE, "report", "x", "--run", "9" * 100_000], {},
                 "zelm-trace: --run '" + "9" * LONGEST_QUOTE,
                 "' is not a run number: runs count from 1"),
                ("a trace's own text", [ZELM_TRACE, "report", work / "mixed.trace"], {},
                 f"zelm-trace: '{work}/mixed.trace': from line 3 on, two processes wrote "
                 "into this trace at once, the recorder of process 1 and the " +
                 "w" * LONGEST_QUOTE, " of process 2: their lines cannot be told apart"),
            ]
            for name, command, more, before, after in cases:
                with self.subTest(name):
                    env = environment(work, **{k: str(v) for k, v in more.items()})
                    result = subprocess.run([str(part) for part in command], env=env,
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=120)
                    self.assertEqual(first_line(result.stderr), before + "..." + after)


if __name__ == "__main__":
    PROGRAM, SIMULATOR, RECORDER_DIR, ZELM_TRACE = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1])
