"""The installed recorder and zelm-trace: the recorder from its own folder in
front of the installed simulator, and the installed command reading what it
recorded, with nothing of the source or build tree on any path.

Usage: test_installed.py BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = None


class InstalledTest(unittest.TestCase):
    def test_record_and_report_from_the_installed_tree(self):
        with tempfile.TemporaryDirectory(prefix="zelm-install-") as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            root = Path(prefix)
            recorder_dir = next(root.glob("lib*/zelm-recorder"))
            simulator = next(recorder_dir.parent.glob("libzelm.so"))
            self.assertTrue((recorder_dir / "libzelm.so").is_file())
            trace = root / "run.trace"
            env = {k: v for k, v in os.environ.items()
                   if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH")
                   and not k.startswith("ZELM_")}
            env.update(ZELM_RECORD_TRACE=str(trace),
                       ZELM_RECORD_LIBRARY=str(simulator),
                       ZELM_SIM_SCENARIO=str(root / "instant.json"))
            (root / "instant.json").write_text('{"motion": {"homing_ms": 0, "position_ms": 0}}')
            recorded = subprocess.run([str(root / "bin" / "zelm-exerciser")], cwd="/",
                                      env=dict(env, LD_LIBRARY_PATH=str(recorder_dir)),
                                      capture_output=True, timeout=60)
            self.assertEqual((recorded.returncode, recorded.stderr), (0, b""))
            self.assertTrue(recorded.stdout.endswith(b"Filter 8: - Empty\n"))
            # zelm-trace record finds the recorder in its folder beside the
            # libraries, and the library the installed program loads.
            recorded = subprocess.run([str(root / "bin" / "zelm-trace"), "record", "-o",
                                       str(root / "one step")], cwd="/", env=env,
                                      capture_output=True, timeout=60)
            self.assertEqual(recorded.returncode, 0, recorded.stderr)
            self.assertTrue(recorded.stdout.endswith(b"Filter 8: - Empty\n"))
            self.assertIn(f"zelm-trace: the library: {simulator.resolve()}\n".encode(),
                          recorded.stderr)
            self.assertTrue((root / "one step.trace").read_bytes().split(b" ")[1] == b"run:")
            self.assertTrue((root / "one step.html").is_file())
            # The command runs from a copy of the installed tree too.
            moved = Path(prefix + "-moved")
            shutil.copytree(root, moved, symlinks=True)
            try:
                for tree in (root, moved):
                    report = subprocess.run([str(tree / "bin" / "zelm-trace"), "report",
                                             str(trace)], cwd="/", env=env,
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual((report.returncode, report.stderr), (0, ""))
                    self.assertRegex(report.stdout.splitlines()[0],
                                     r"^Passed: the wheel homed in .* and reached all "
                                     r"5 positions$")
            finally:
                shutil.rmtree(moved)


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
