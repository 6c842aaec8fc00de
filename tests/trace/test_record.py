"""zelm-trace record: one command records a run of the program beside it,
the recorder in front of the library that program loads, and leaves the
trace and the page side by side. The program's output is the bytes it
prints without the recorder; the program's and the library's folders, and
the temporary folder, are as they were; the exit status is the page's;
Ctrl-C stops the run as it stops the program, and what was recorded is
kept.

  test_record.py --tool ZELM_TRACE --bin-dir DIR --recorder DIR
      [--misbehaving LIBRARY] [--wrapper CMD] [--windows]

--bin-dir holds zelm-exerciser and zelm-exerciser-short-wait (with the
simulator beside them on Windows, in ../lib here); --recorder the
recorder's library. Each test lays them out as the zip (Windows) or the
build tree (here) does, in a folder of its own, and runs zelm-trace there.
"""

import argparse
import fcntl
import json
import os
import pty
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

ARGS = None
PASSED, UNREADABLE, USAGE, NOT_PASSED, INTERRUPTED = 0, 1, 2, 3, 130
TIMEOUT_S = 120

# The runs recorded: the program, its scenario (none: the simulator's
# desk setup), the wait limit to read it by, the exit status, how the
# program's output ends, and the verdict.
RUNS = [
    ("a passing desk run", "zelm-exerciser", None, [], PASSED,
     b"\t Filter 8: - Empty\n",
     r"Passed: the wheel homed in 1\.\d s and reached all 5 positions"),
    ("a stuck homing", "zelm-exerciser-short-wait",
     {"motion": {"homing_reads": "forever"}}, ["--wait-limit", "0.2"], NOT_PASSED,
     b"Centering Offset: 12\nERROR homing wheel",
     r"Failed: the wheel did not finish homing within 200 ms"),
    ("a refused move", "zelm-exerciser", {"results": {"move_zelm": {"3": 7}}}, [],
     NOT_PASSED, b"Centering Offset: 12\nERROR moving",
     r"Failed: the library refused to move the wheel to position 3 "
     r"\(move_zelm returned 7\)"),
]
DEFAULT_NAME = re.compile(r"zelm-run-\d{8}-\d{6}")


def exe(name):
    return name + ".exe" if ARGS.windows else name


def seen(path):
    """A path as the program sees it: under wine, on drive Z:."""
    path = str(path)
    return "Z:" + path.replace("/", "\\") if ARGS.windows else path


def crlf(data):
    return data.replace(b"\n", b"\r\n") if ARGS.windows else data


def snapshot(folder):
    """Every file and folder under `folder`: its kind, size, time and mode."""
    found = {}
    for path in sorted(Path(folder).rglob("*")):
        facts = path.lstat()
        found[str(path.relative_to(folder))] = (facts.st_mode, facts.st_size,
                                                facts.st_mtime_ns)
    return found


def temporary_folders():
    """What a Windows program finds in its temporary folder, under wine."""
    if not ARGS.windows:
        return {}
    prefix = Path(os.environ.get("WINEPREFIX", Path.home() / ".wine"))
    return {str(p) for p in prefix.glob("drive_c/users/*/*Temp*/*")} | \
        {str(p) for p in prefix.glob("drive_c/users/*/AppData/Local/Temp/*")}


class Installed:
    """The programs, the simulator and the recorder laid out as they are
    installed: beside each other in the zip's folder, with recorder/ZELM.dll;
    bin/ beside lib/ and lib/recorder/ here."""

    def __init__(self, work):
        self.root = Path(work) / "installed"
        bin_dir = Path(ARGS.bin_dir)
        if ARGS.windows:
            self.bin = self.lib = self.root
            self.recorder_dir = self.root / "recorder"
            self.library = self.lib / "ZELM.dll"
            self.root.mkdir()
            shutil.copy(bin_dir / "ZELM.dll", self.library)
        else:
            self.bin, self.lib = self.root / "bin", self.root / "lib"
            self.recorder_dir = self.lib / "recorder"
            self.library = self.lib / "libzelm.so"
            self.lib.mkdir(parents=True)
            for library in ("libzelm.so", "libzelm_platform.so"):
                shutil.copy(bin_dir.parent / "lib" / library, self.lib)
        self.bin.mkdir(parents=True, exist_ok=True)
        self.recorder_dir.mkdir()
        for program in ("zelm-exerciser", "zelm-exerciser-short-wait"):
            shutil.copy(bin_dir / exe(program), self.bin)
        shutil.copy(ARGS.tool, self.bin)
        shutil.copy(Path(ARGS.recorder) / ("ZELM.dll" if ARGS.windows else "libzelm.so"),
                    self.recorder_dir)
        self.tool = self.bin / exe("zelm-trace")


def environment(work, scenario, **more):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZELM_") and k not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
    if scenario is not None:
        path = Path(work) / "scenario.json"
        path.write_text(json.dumps(scenario))
        env["ZELM_SIM_SCENARIO"] = seen(path)
    env.update(more)
    return env


def command(installed, *args):
    return shlex.split(ARGS.wrapper) + [str(installed.tool), "record", *map(str, args)]


def plain_output(program, env, cwd):
    """The program's output without the recorder."""
    return subprocess.run(shlex.split(ARGS.wrapper) + [str(program)], env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT_S).stdout


def said(stderr):
    """zelm-trace's lines on standard error, without the emulator's."""
    return [line for line in stderr.decode("utf-8", "replace").splitlines()
            if ":fixme:" not in line and ":err:" not in line]


def written(lines, what):
    """The path a line of zelm-trace's names for `what` ("trace", "page")."""
    for line in lines:
        match = re.fullmatch(rf"zelm-trace: the {what}: (.+?)\s*", line)
        if match:
            return match[1]
    raise AssertionError(f"no line names the {what}: {lines}")


def trace_text(text):
    """A text as the trace quotes it."""
    return '"' + "".join(c if " " <= c <= "~" and c not in '"\\' else f"\\x{ord(c):02x}"
                         for c in text) + '"'


def local(path):
    """A path zelm-trace printed, as this process reaches it."""
    if ARGS.windows:
        assert path.startswith("Z:"), path
        return Path(path[2:].replace("\\", "/"))
    return Path(path)


class RecordTest(unittest.TestCase):
    def check_recorded(self, result, name, status, verdict, limit=()):
        """The two files side by side, named on standard error with the
        verdict; the page carries the run."""
        lines = said(result.stderr)
        self.assertEqual(result.returncode, status, lines)
        trace, page = local(written(lines, "trace")), local(written(lines, "page"))
        self.assertEqual((trace.parent, trace.name, page.name),
                         (name.parent, name.name + ".trace", name.name + ".html"))
        self.assertTrue(trace.read_text().split(" ", 2)[1] == "run:", trace)
        self.assertTrue(page.read_bytes().startswith(b"<!DOCTYPE html>"), page)
        self.assertTrue(any(re.fullmatch(rf"zelm-trace: {verdict}.*", line)
                            for line in lines), lines)
        # The page carries the trace: read back, it says the same.
        read_back = subprocess.run(shlex.split(ARGS.wrapper) +
                                   [ARGS.tool, "report", seen(page), *limit],
                                   capture_output=True,
                                   timeout=TIMEOUT_S)
        self.assertEqual(read_back.returncode, status)
        self.assertRegex(read_back.stdout.decode().splitlines()[0], "^" + verdict)
        return lines

    def test_each_run_recorded_in_one_step(self):
        for title, program, scenario, limit, status, ending, verdict in RUNS:
            with self.subTest(title), tempfile.TemporaryDirectory() as work:
                installed = Installed(work)
                here = Path(work, "here")
                here.mkdir()
                env = environment(work, scenario)
                build_lib = (Path(ARGS.bin_dir).parent / "lib").resolve()
                before = (snapshot(installed.root), temporary_folders(),
                          snapshot(installed.lib if ARGS.windows or
                                   program == "zelm-exerciser" else build_lib))
                args = limit
                if program != "zelm-exerciser":
                    args = limit + ["--", seen(installed.bin / exe(program))]
                result = subprocess.run(command(installed, *args), env=env, cwd=here,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=TIMEOUT_S)
                # The output is the program's own, byte for byte.
                plain = plain_output(installed.bin / exe(program), env, here)
                self.assertEqual(result.stdout, plain)
                self.assertTrue(result.stdout.endswith(crlf(ending)), result.stdout[-60:])
                made = sorted(p.name for p in here.iterdir())
                self.assertEqual(len(made), 2, made)
                name = here / Path(made[0]).stem
                self.assertRegex(name.name, DEFAULT_NAME)
                lines = self.check_recorded(result, name, status, verdict, limit)
                # The library the program loads, named before the run: here
                # the build's test program finds the build's, by its own
                # search path.
                library = installed.library
                if not ARGS.windows and program != "zelm-exerciser":
                    library = (Path(ARGS.bin_dir).parent / "lib" / "libzelm.so").resolve()
                self.assertIn(f"zelm-trace: the library: {seen(library)}", lines)
                # The trace names the program run, not a copy of it.
                header = (name.parent / (name.name + ".trace")).read_text().splitlines()[0]
                self.assertIn(f" program={trace_text(seen(installed.bin / exe(program)))} ",
                              header)
                # Nothing is left in the program's or the library's folder,
                # nor in the temporary one.
                self.assertEqual((snapshot(installed.root), temporary_folders()),
                                 before[:2])
                self.assertEqual(snapshot(library.parent), before[2])

    def test_names_and_libraries(self):
        # -o names both files (a suffix given is dropped); --library a library
        # other than the program's; where the working folder cannot be
        # written, the files go to the home folder.
        with tempfile.TemporaryDirectory() as work:
            installed = Installed(work)
            other = Path(work, "other")
            other.mkdir()
            shutil.copy(installed.library, other)
            out = Path(work, "out")
            out.mkdir()
            cases = [(["-o", seen(out / "run 1")], out / "run 1", installed.library),
                     (["-o", seen(out / "run2.trace"), "--library",
                       seen(other / installed.library.name)], out / "run2",
                      other / installed.library.name)]
            if not ARGS.windows:
                # The loader's own search: LD_LIBRARY_PATH first.
                cases.append(([], None, other / "libzelm.so"))
            for args, name, library in cases:
                with self.subTest(args=args):
                    env = environment(work, {"motion": {"homing_ms": 0,
                                                        "position_ms": 0}})
                    cwd = out
                    if name is None:
                        env.update(LD_LIBRARY_PATH=str(other), HOME=str(out))
                        cwd = "/proc"
                    result = subprocess.run(command(installed, *args), env=env, cwd=cwd,
                                            stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=TIMEOUT_S)
                    lines = said(result.stderr)
                    if name is None:
                        name = local(written(lines, "trace")).with_suffix("")
                        self.assertEqual(name.parent, out)
                    self.check_recorded(result, name, PASSED, "Passed: ")
                    self.assertIn(f"zelm-trace: the library: {seen(library)}", lines)
                    header = local(written(lines, "trace")).read_text().splitlines()[0]
                    self.assertIn(f"library={trace_text(seen(library))}", header)

    def test_what_cannot_be_recorded(self):
        # One line each, and nothing written: no library where the program
        # looks for one, a program that is not there.
        with tempfile.TemporaryDirectory() as work:
            installed = Installed(work)
            installed.library.unlink()
            here = Path(work, "here")
            here.mkdir()
            missing = seen(Path(work, "nowhere", exe("zelm-exerciser")))
            if ARGS.windows:
                no_library = (r"zelm-trace: no ZELM\.dll beside "
                              rf"{re.escape(seen(installed.bin / exe('zelm-exerciser')))} "
                              r"nor in the system folder .*: put the wheel's ZELM\.dll "
                              r"beside the program, or name it with --library")
            else:
                no_library = (r"zelm-trace: zelm-exerciser finds no libzelm\.so along "
                              r"LD_LIBRARY_PATH, its own search path and the system's "
                              r"folders: put the wheel's library on LD_LIBRARY_PATH, or "
                              r"name it with --library")
            # The recorder where the wheel's library was, as recording by
            # hand leaves it.
            leftover = seen(Path(work, "left", installed.library.name))
            Path(work, "left").mkdir()
            shutil.copy(Path(ARGS.recorder) / installed.library.name, local(leftover))
            cases = [([], no_library),
                     (["--", missing], rf"zelm-trace: '{re.escape(missing)}': cannot run: .+"),
                     (["--library", leftover],
                      rf"zelm-trace: '{re.escape(leftover)}' is the recorder, not the "
                      r"wheel's library \(a copy left from recording by hand\?\): put "
                      r"the wheel's own library in its place, or name that with --library")]
            for args, message in cases:
                with self.subTest(args=args):
                    result = subprocess.run(command(installed, *args),
                                            env=environment(work, None), cwd=here,
                                            stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=TIMEOUT_S)
                    lines = said(result.stderr)
                    self.assertEqual((result.returncode, result.stdout), (UNREADABLE, b""))
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], message)
                    self.assertEqual(list(here.iterdir()), [])

    def interrupted(self, interrupts, library=None, misdeed=None, scenario=None):
        """A record of a run given `interrupts` Ctrl-Cs once it is homing,
        typed on the terminal it runs in; its lines and its trace."""
        with tempfile.TemporaryDirectory() as work:
            installed = Installed(work)
            name = Path(work, "stopped")
            env = environment(work, scenario)
            if misdeed:
                env["ZELM_TEST_MISDEED"] = misdeed
            args = ["-o", seen(name)] + (["--library", seen(library)] if library else [])
            screen, terminal = pty.openpty()

            def own_terminal():
                os.setsid()
                fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

            # The terminal's Ctrl-C reaches the command and the program, the
            # processes of its foreground group (of its console, on Windows).
            started = subprocess.Popen(command(installed, *args), env=env, cwd=work,
                                       stdin=terminal, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, preexec_fn=own_terminal)
            os.close(terminal)
            trace = name.with_suffix(".trace")
            try:
                deadline = time.monotonic() + TIMEOUT_S
                while not re.search(r"(calling: )?home_zelm\(wheel\)",
                                    trace.read_text() if trace.exists() else ""):
                    self.assertLess(time.monotonic(), deadline, "never homing")
                    time.sleep(0.01)
                time.sleep(0.2)
                for number in range(interrupts):
                    if number:
                        time.sleep(0.5)
                        self.assertIsNone(started.poll(), "ended by the first Ctrl-C")
                    os.write(screen, b"\x03")
                stdout, stderr = started.communicate(timeout=30)
            finally:
                if started.poll() is None:
                    started.kill()
                    started.wait()
                os.close(screen)
            lines = said(stderr)
            self.assertEqual(started.returncode, INTERRUPTED, lines)
            # Nothing printed after the status and description reads.
            self.assertRegex(stdout, crlf(b"\nCentering Offset: \\d+\n") + b"\\Z")
            self.assertTrue(name.with_suffix(".html").read_bytes().startswith(b"<!DOCTYPE"))
            return lines, [line.split(" ", 1)[1] for line in trace.read_text().splitlines()]

    def test_ctrl_c_stops_the_run_and_keeps_what_was_recorded(self):
        # The first stops the run after the call under way: it shuts down.
        lines, trace = self.interrupted(1, scenario={"motion": {"homing_ms": 20000}})
        self.assertEqual([line for line in trace if line.startswith(("close", "exit"))],
                         ["close_zelm(wheel) = 0", "exit_zelm() = 0"])
        self.assertFalse([line for line in trace if line.startswith("move_zelm")])
        self.assertTrue(any(re.fullmatch(r"zelm-trace: The run was stopped during homing.*",
                                         line) for line in lines), lines)
        # In a call that never returns, the second ends it at once.
        if ARGS.misbehaving:
            lines, trace = self.interrupted(2, library=ARGS.misbehaving,
                                            misdeed="home_zelm hang")
            self.assertEqual(trace[-1], "calling: home_zelm(wheel)")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--recorder", required=True, help="the recorder's folder")
    parser.add_argument("--misbehaving", default="")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--windows", action="store_true")
    ARGS = parser.parse_args()
    unittest.main(argv=sys.argv[:1])
