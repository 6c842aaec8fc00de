"""The recorder in front of the simulator: the program's output and every
call, argument, result and byte are what they are without it, and a library
that cannot be used gets its one line and answers as one with no wheel.

  test_recorder_run.py --recorded PROGRAM --against PROGRAM LIBRARY ...
      [--library-path DIRS] [--recorder-dir DIR] [--wrapper CMD] [--windows-paths]
      [--self-calling LIBRARY]

--recorded is the program that loads the recorder; each --against pair is a
program that loads a build of the simulator directly and that build's path,
which the recorder is then given as the real library. --self-calling is a
library that calls its own operations by their exported names.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASE = json.loads((HERE.parent / "whole_run" / "base.json").read_text())
ARGS = None

# Scenarios laid over the whole-run base, each showing bytes a caller sees.
SCENARIOS = {
    "base": {},
    "status bytes": {"status": {"report_id": -1, "homed": 255, "position": 65535,
                                "error": 32768, "unread": [1, 2, 255]}},
    "name slot edges": {"wheel_names": ["NINECHARS", None, "", "a\"b\\c"],
                        "filter_names": {"A": ["EIGHTCHR", None, "x"]}},
    "move fails": {"results": {"move_zelm": {"2": -7}, "get_zelm_status": {"3": -1}}},
    "no wheels": {"devices": []},
    "open fails": {"open_fails": True},
}


def as_program_sees(path):
    """Under wine an absolute path is the same file on drive Z:."""
    path = str(path)
    if ARGS.windows_paths and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


def without_stamps(path):
    if not Path(path).exists():
        return []
    return [line.partition(" ")[2] for line in Path(path).read_text(encoding="ascii").splitlines()
            if not line.partition(" ")[2].startswith(("run: ", "calling: ", "no library: "))]


def run(program, work, scenario, library=None, cwd=None, search=None,
        timeout=120):
    """One run; `library` given: through the recorder, with that library.
    `search`: a folder put first on the library path."""
    # The libraries' own settings go; the emulator's (ZELM_WINE_*) stay.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZELM_SIM_", "ZELM_RECORD_"))}
    paths = ([search] if search else []) + \
        ([ARGS.recorder_dir] if library is not None and ARGS.recorder_dir else []) + \
        ([ARGS.library_path] if ARGS.library_path else [])
    if paths:
        env["LD_LIBRARY_PATH"] = ":".join(paths)
    if library is not None:
        env["ZELM_RECORD_LIBRARY"] = library
        env["ZELM_RECORD_TRACE"] = as_program_sees(work / "recorded.log")
    env["ZELM_SIM_TRACE"] = as_program_sees(work / "simulated.log")
    if isinstance(scenario, Path):
        env["ZELM_SIM_SCENARIO"] = as_program_sees(scenario)
    elif scenario is not None:
        (work / "scenario.json").write_text(json.dumps(dict(BASE, **scenario)))
        env["ZELM_SIM_SCENARIO"] = as_program_sees(work / "scenario.json")
    return subprocess.run(shlex.split(ARGS.wrapper) + [program], env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def loaded_libc():
    """The path of the C library this process has loaded."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            if line.rstrip().endswith("/libc.so.6"):
                return line.split()[-1]
    raise AssertionError("no libc.so.6 in /proc/self/maps")


def own_lines(stderr):
    """Standard error without the emulator's own noise."""
    return [line for line in stderr.decode("utf-8", "replace").splitlines()
            if ":fixme:" not in line and ":err:" not in line]


class RecorderRunTest(unittest.TestCase):
    def test_every_call_and_byte_is_as_without_the_recorder(self):
        for plain_program, library in ARGS.against:
            for name, scenario in SCENARIOS.items():
                with self.subTest(library=library, scenario=name), \
                        tempfile.TemporaryDirectory() as work:
                    plain_dir, recorded_dir = Path(work, "plain"), Path(work, "recorded")
                    plain_dir.mkdir()
                    recorded_dir.mkdir()
                    plain = run(plain_program, plain_dir, scenario)
                    recorded = run(ARGS.recorded, recorded_dir, scenario,
                                   library=as_program_sees(library))
                    self.assertEqual(recorded.stdout, plain.stdout)
                    self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
                    simulated = without_stamps(recorded_dir / "simulated.log")
                    # The simulator saw the calls the program made without the
                    # recorder, pauses and all: the recorder added none.
                    self.assertEqual(simulated, without_stamps(plain_dir / "simulated.log"))
                    # And the recorder traced each one as the simulator did.
                    self.assertEqual(without_stamps(recorded_dir / "recorded.log"),
                                     [line for line in simulated
                                      if not line.startswith("Sleep(")])
                    self.assertGreater(len(simulated), 0)

    def test_a_library_that_cannot_be_used(self):
        missing = "/nonexistent/libzelm.so"
        if ARGS.windows_paths:
            cases = [(as_program_sees(missing),
                      "zelm recorder: library 'Z:\\nonexistent\\libzelm.so' cannot be "
                      "loaded: ")]
        else:
            own = str(Path(ARGS.recorder_dir) / "libzelm.so")
            libc = loaded_libc()
            cases = [
                (missing, f"zelm recorder: library '{missing}' cannot load: {missing}: "
                          "cannot open shared object file: No such file or directory"),
                # The loader's own reason repeats the path: escaped too.
                ("/nonexistent/a\nb", "zelm recorder: library '/nonexistent/a\\x0ab' cannot "
                                      "load: /nonexistent/a\\x0ab: cannot open shared object"),
                ("", "zelm recorder: ZELM_RECORD_LIBRARY names no library"),
                # The loader would wait for a writer for good, here and
                # where its search finds a name without a folder.
                ("./fifo", "zelm recorder: library './fifo' is not a regular file"),
                ("fifo", "zelm recorder: library 'fifo' is a name without a folder: "
                         "give its path (./fifo for one in the working folder)"),
                (own, f"zelm recorder: library '{own}' is the recorder itself"),
                (libc, f"zelm recorder: library '{libc}' has no operation "
                       "enumerate_wheels"),
            ]
        for library, message in cases:
            with self.subTest(library), tempfile.TemporaryDirectory() as work:
                beside = {}
                if library in ("fifo", "./fifo"):
                    os.mkfifo(Path(work, "fifo"))
                    beside = {"cwd": work, "search": work, "timeout": 20}
                result = run(ARGS.recorded, Path(work), {}, library=library, **beside)
                lines = own_lines(result.stderr)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(message), lines[0])
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.rstrip(b"\r\n"), b"No ZELM Filter Wheels found")
                self.assertEqual(without_stamps(Path(work) / "recorded.log"),
                                 ["enumerate_wheels() = null"])
                self.assertFalse(Path(work, "simulated.log").exists())

    def test_a_librarys_calls_to_itself_are_not_the_programs(self):
        # A shared library's calls to its own exported names may reach the
        # recorder in front of it; a DLL's never leave it.
        if not ARGS.self_calling:
            self.skipTest("no library that calls itself through the recorder")
        with tempfile.TemporaryDirectory() as work:
            work = Path(work)
            recorded = run(ARGS.recorded, work, None, library=ARGS.self_calling)
            self.assertEqual((recorded.returncode, own_lines(recorded.stderr)), (0, []))
            replay = work / "replay.json"
            with open(replay, "wb") as out:
                subprocess.run([ARGS.zelm_trace, "scenario", str(work / "recorded.log")],
                               stdout=out, check=True)
            replayed_dir = work / "replayed"
            replayed_dir.mkdir()
            replayed = run(ARGS.against[0][0], replayed_dir, replay)
            # The run replayed from the trace is the recorded run: the trace
            # has the program's calls, each once, and only those.
            self.assertEqual(replayed.stdout, recorded.stdout)
            self.assertEqual(without_stamps(work / "recorded.log"),
                             [line for line in without_stamps(replayed_dir / "simulated.log")
                              if not line.startswith("Sleep(")])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--recorded", required=True)
    parser.add_argument("--against", nargs=2, action="append", required=True)
    parser.add_argument("--library-path", default="")
    parser.add_argument("--recorder-dir", default="")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--windows-paths", action="store_true")
    parser.add_argument("--self-calling", default="")
    parser.add_argument("--zelm-trace", default="",
                        help="the zelm-trace that turns a trace into a scenario")
    ARGS = parser.parse_args()
    unittest.main(argv=sys.argv[:1])
