#!/usr/bin/env python3
"""No Python bytecode cache reaches a package. The tests write none: a
module that a test's program imports leaves no __pycache__ beside it,
whatever the environment ctest was started in. And cpack's pre-build script
takes out of the staged files any cache that something else left in the
source tree, keeping what was installed on purpose.

Usage: check_python_caches.py CMAKE PRE_BUILD_SCRIPT
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CMAKE, PRE_BUILD_SCRIPT = sys.argv[1:3]


class PythonCachesTest(unittest.TestCase):
    def test_a_module_a_test_imports_leaves_no_cache(self):
        with tempfile.TemporaryDirectory() as work:
            (Path(work) / "probe.py").write_text("VALUE = 1\n")
            # A program the test starts, as the runners start zelm-trace.
            subprocess.run([sys.executable, "-c", "import probe"], cwd=work, check=True,
                           timeout=60)
            self.assertEqual(sorted(p.name for p in Path(work).iterdir()), ["probe.py"])

    def test_staged_caches_are_dropped_and_nothing_else(self):
        for generator in ("DEB", "TGZ"):
            with self.subTest(generator=generator), tempfile.TemporaryDirectory() as work:
                staged = Path(work)
                package = staged / "usr/share/tool/tool_pkg"
                (package / "__pycache__").mkdir(parents=True)
                (package / "__pycache__" / "main.cpython-311.pyc").write_bytes(b"\x00")
                (package / "main.py").write_text("")
                (package / "stale.pyc").write_bytes(b"\x00")
                (staged / "usr/bin").mkdir()
                (staged / "usr/bin/tool").write_text("#!/usr/bin/env python3\n")
                (staged / "usr/share/doc").mkdir()
                (staged / "usr/share/doc/__pycache__.txt").write_text("a name, not a cache")
                subprocess.run([CMAKE, f"-DCPACK_TEMPORARY_DIRECTORY={staged}",
                                f"-DCPACK_GENERATOR={generator}", "-P", PRE_BUILD_SCRIPT],
                               check=True, timeout=60)
                left = sorted(str(p.relative_to(staged)) for p in staged.rglob("*")
                              if not p.is_dir())
                self.assertEqual(left, ["usr/bin/tool", "usr/share/doc/__pycache__.txt",
                                        "usr/share/tool/tool_pkg/main.py"])
                self.assertFalse((package / "__pycache__").exists())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
