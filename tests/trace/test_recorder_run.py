"""The recorder in front of the simulator: the program's output and every
call, argument, result and byte are what they are without it, and a library
that cannot be used gets its one line and answers as one with no wheel.

Usage: test_recorder_run.py BIN_DIR RECORDER_DIR SIMULATOR PAUSE_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BASE = json.loads((HERE.parent / "whole_run" / "base.json").read_text())
BIN_DIR, RECORDER_DIR, SIMULATOR, PAUSE_DIR = (None,) * 4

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


def without_stamps(path):
    lines = Path(path).read_text(encoding="ascii").splitlines() if Path(path).exists() else []
    return [line.partition(" ")[2] for line in lines]


def run(work, scenario, recorded, library=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    paths = [PAUSE_DIR]
    if recorded:
        paths.insert(0, RECORDER_DIR)
        env["ZELM_RECORD_LIBRARY"] = library if library is not None else SIMULATOR
        env["ZELM_RECORD_TRACE"] = str(work / "recorded.log")
    env["LD_LIBRARY_PATH"] = ":".join(paths)
    env["ZELM_SIM_TRACE"] = str(work / "simulated.log")
    if scenario is not None:
        merged = dict(BASE, **scenario)
        (work / "scenario.json").write_text(json.dumps(merged))
        env["ZELM_SIM_SCENARIO"] = str(work / "scenario.json")
    return subprocess.run([str(Path(BIN_DIR) / "zelm-exerciser")], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


class RecorderRunTest(unittest.TestCase):
    def test_every_call_and_byte_is_as_without_the_recorder(self):
        for name, scenario in SCENARIOS.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                plain_dir, recorded_dir = Path(work, "plain"), Path(work, "recorded")
                plain_dir.mkdir()
                recorded_dir.mkdir()
                plain = run(plain_dir, scenario, recorded=False)
                recorded = run(recorded_dir, scenario, recorded=True)
                self.assertEqual(recorded.stdout, plain.stdout)
                self.assertEqual((recorded.returncode, recorded.stderr), (0, b""))
                simulated = without_stamps(recorded_dir / "simulated.log")
                # The simulator saw the calls the program made without the
                # recorder, pauses and all: the recorder added none.
                self.assertEqual(simulated, without_stamps(plain_dir / "simulated.log"))
                # And the recorder traced each one as the simulator did.
                self.assertEqual(without_stamps(recorded_dir / "recorded.log"),
                                 [line for line in simulated if not line.startswith("Sleep(")])
                self.assertGreater(len(simulated), 0)

    def test_a_library_that_cannot_be_used(self):
        cases = [
            ("/nonexistent/libzelm.so",
             "zelm recorder: library '/nonexistent/libzelm.so' cannot load: "
             "/nonexistent/libzelm.so: cannot open shared object file: "
             "No such file or directory\n"),
            ("", "zelm recorder: ZELM_RECORD_LIBRARY names no library\n"),
            (str(Path(RECORDER_DIR) / "libzelm.so"),
             f"zelm recorder: library '{Path(RECORDER_DIR) / 'libzelm.so'}' "
             "is the recorder itself\n"),
            ("libc.so.6", "zelm recorder: library 'libc.so.6' has no operation "
                          "enumerate_wheels\n"),
        ]
        for library, message in cases:
            with self.subTest(library), tempfile.TemporaryDirectory() as work:
                result = run(Path(work), {}, recorded=True, library=library)
                self.assertEqual(result.stderr.decode(), message)
                self.assertEqual((result.returncode, result.stdout),
                                 (0, b"No ZELM Filter Wheels found"))
                self.assertEqual(without_stamps(Path(work) / "recorded.log"),
                                 ["enumerate_wheels() = null"])
                self.assertFalse(Path(work, "simulated.log").exists())


if __name__ == "__main__":
    BIN_DIR, RECORDER_DIR, SIMULATOR, PAUSE_DIR = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1])
