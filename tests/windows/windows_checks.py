#!/usr/bin/env python3
"""Checks of the Windows build that are not whole runs of a case file.

  imports FILE...         each file imports from KERNEL32.dll and the C
                          runtime only: no compiler runtime DLL, no ZELM.dll
  convention --operations NAMES --cdecl DLL --stdcall DLL...
                          each DLL's operations return as their
                          convention does: a plain ret (cdecl), or ret N
                          popping the N bytes of their arguments (stdcall)
  bind-fault PROGRAM      the program, where its ZELM.dll cannot be bound,
                          fails as a refused import would: status 1, nothing
                          on standard output, one line on standard error
                          (--stderr, a regular expression, in which
                          {program_folder} and {system_folder} stand for the
                          folders the program looks in), no library call;
                          --planted DLL puts a ZELM.dll in the working folder
                          first, which must not be loaded; --not-a-dll runs a
                          copy of the program with a ZELM.dll beside it that
                          is a text file
  version --reader PROGRAM --version VERSION FILE...
                          each file carries a version resource, as Windows
                          reads it (PROGRAM, version_info.c): the fixed and
                          the string versions are VERSION, the original file
                          name is the file's, and each has a description of
                          its own
  zip CPACK_CONFIG        makes the zip, checks its contents, and runs the
                          unpacked program: without a DLL (the bind message),
                          then with simulator/ZELM.dll beside it (the desk
                          run case, through run_case.py), then with the
                          recorder in its place, as README.txt says, and the
                          zip's zelm-trace.exe reads that run; with --reader
                          and --version, the version check on its binaries
                          too
  trace-tool TOOL --recorded-dir DIR --library DLL
                          zelm-trace.exe on runs that the program in DIR
                          (beside the recorder) recorded with DLL as the real
                          library: the report of a passed and of a failed
                          run, in a folder and by names out of ASCII; the
                          output to a file and to standard output the same
                          bytes; the trace from standard input; what it
                          refuses, each with its one line; Ctrl-C
  paths --recorded-dir DIR --library DLL --tool TOOL --code-page PROGRAM
                          README.txt's recipe in a folder named in letters
                          that the ANSI code page (PROGRAM, code_page.c)
                          cannot spell: the recorder, the simulator behind
                          it (its scenario and trace) and zelm-trace.exe
                          each take the paths as they are, and a message
                          shows the path as it is
  places --recorded-dir DIR --library DLL --tool TOOL
                          a table of paths that the recorder, the simulator
                          and zelm-trace.exe refuse, each with its one line
                          and nothing read or written: device names, in any
                          folder and with any extension, where a library,
                          a trace, a scenario, a trace to read and an
                          output are named; a trace that is the library
                          being traced, or a file that is not a trace. The
                          run goes on as without the file
  pe-header FILE...       each file's PE header states the lowest Windows
                          (--subsystem MAJOR.MINOR, as subsystem and system
                          version); --large-address-aware FILE... also
                          have that flag set
  as-on-linux --tool TOOL --linux-tool TOOL TRACE
                          zelm-trace.exe's report and scenario of TRACE, a
                          run whose homing lasts to the end of the time
                          stamps' range, are the Linux build's bytes, and
                          the scenario's motion the milliseconds that fit
  console --wrapper CMD -- PROGRAM ARGS...
                          the program run with a terminal as its console,
                          as wine gives it to a program started from a
                          shell, and its output to a file: it ends without
                          waiting for a key, with the exit status and the
                          bytes it writes to a pipe, and nothing of a wait
                          on the terminal
"""

import argparse
import array
import fcntl
import itertools
import json
import os
import pty
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
RUN_CASE = HERE.parent / "whole_run" / "run_case.py"
DESK_CASE = HERE.parent / "whole_run" / "cases" / "run-desk-setup.json"
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
ZIP_CONTENTS = {"zelm-exerciser.exe", "zelm-trace.exe", "README.txt",
                "Record a run.cmd", "simulator/ZELM.dll", "recorder/ZELM.dll"}
# What the recorder says after a library it cannot use.
SETUP = ("zelm recorder: that is the setup, not the wheel: every call fails as with "
         "no wheel attached (zelm-exerciser says \"No ZELM Filter Wheels found\"); "
         "ZELM_RECORD_LIBRARY must name the wheel's own library by its path, or "
         "record with \"zelm-trace record\", which sets the recorder up itself")
# What a program waiting for a key says on its console.
WAIT_LINE = b"Press a key to close this window."
NO_DLL = (r"zelm-exerciser: ZELM\.dll: cannot be loaded: .+ \(error 126\); "
          r"searched {program_folder} and {system_folder}")
# Where wine's 32-bit prefix has the system's DLLs.
SYSTEM_FOLDER = r"C:\windows\system32"
TIMEOUT_S = 60


def windows_path(path):
    """A path as a program under wine sees it: on drive Z:, the root."""
    return "Z:" + str(path).replace("/", "\\")


def record(bin_dir, real_library, wrapper, trace, scenario=None):
    """Runs the program in bin_dir, whose ZELM.dll is the recorder, in front
    of real_library, recording into trace; the failures seen."""
    # The libraries' own settings go; the emulator's (TEST_WINE_*) stay, so
    # that the recording runs in the wine set up for the tests, not in a
    # prefix and a server of its own that outlive them.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZELM_SIM_", "ZELM_RECORD_", "ZELM_TEST_", "ZELM_HANG_"))}
    env.update(ZELM_RECORD_LIBRARY=windows_path(Path(real_library).resolve()),
               ZELM_RECORD_TRACE=windows_path(trace))
    if scenario:
        env["ZELM_SIM_SCENARIO"] = windows_path(scenario)
    result = subprocess.run(
        shlex.split(wrapper) + [str(Path(bin_dir) / "zelm-exerciser.exe")],
        cwd=bin_dir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=TIMEOUT_S)
    if result.returncode != 0 or result.stderr:
        return [f"recording: exit status {result.returncode}, standard error "
                f"{result.stderr!r}"]
    if not trace.exists() or not trace.read_bytes():
        return ["recording: the recorder wrote no trace"]
    return []


def trace_tool(tool, wrapper, arguments, cwd, stdin=subprocess.DEVNULL):
    """zelm-trace.exe run once in cwd; its result, in bytes."""
    return subprocess.run(shlex.split(wrapper) + [str(tool)] + arguments,
                          cwd=cwd, stdin=stdin, capture_output=True,
                          timeout=TIMEOUT_S)


def read_back(tool, wrapper, trace, cwd, status, verdict):
    """The report of a recorded trace, by the name it has in cwd: the exit
    status, the verdict that opens it, and the recorder named as its
    writer; the failures seen."""
    result = trace_tool(tool, wrapper, ["report", trace], cwd)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    failures = []
    if (result.returncode, result.stderr) != (status, b""):
        failures.append(f"report {trace}: exit status {result.returncode}, "
                        f"standard error {result.stderr!r}")
    if not lines or not lines[0].startswith(verdict):
        failures.append(f"report {trace}: opens with {lines[:1]}, expected "
                        f"{verdict!r}")
    run = re.compile(rf"From its one run of '{re.escape(trace)}': .*, the "
                     r"recorder \S+ on Windows ")
    # The run's words, wrapped to the report's width, joined again.
    said = ""
    for index, line in enumerate(lines[1:4], 1):
        if line.startswith("From "):
            rest = itertools.takewhile(lambda more: more.startswith("  "), lines[index + 1:])
            said = " ".join([line] + [more.strip() for more in rest])
            break
    if lines and not run.match(said):
        failures.append(f"report {trace}: no line names the run: {lines[:4]}")
    return failures


def check_imports(args):
    failures = []
    for file in args.files:
        dump = subprocess.run([args.objdump, "-p", file], check=True,
                              capture_output=True, text=True).stdout
        names = re.findall(r"^\s*DLL Name: (\S+)$", dump, re.MULTILINE)
        if "kernel32.dll" not in {n.lower() for n in names}:
            failures.append(f"{file}: no imports from KERNEL32.dll: {names}")
        others = [n for n in names if n.lower() not in ALLOWED_IMPORTS]
        if others:
            failures.append(f"{file}: imports from {others}")
    return failures


LABEL = re.compile(r"^[0-9a-f]+ <_(\w+?)(?:@(\d+))?>:$")
RET = re.compile(r"^\s*[0-9a-f]+:\s+ret\s*(?:\$0x([0-9a-f]+))?\s*$")


def returns(objdump, dll, operations):
    """Each operation's code symbol: its @N (None if undecorated) and the
    bytes its first return pops."""
    dump = subprocess.run([objdump, "-d", "--no-show-raw-insn", dll],
                          check=True, capture_output=True, text=True).stdout
    seen, current = {}, None
    for line in dump.splitlines():
        label = LABEL.match(line)
        if label:
            name, decoration = label.groups()
            current = name if name in operations else None
            if current:
                seen[current] = [decoration and int(decoration), None]
            continue
        ret = RET.match(line)
        if current and ret and seen[current][1] is None:
            seen[current][1] = int(ret.group(1) or "0", 16)
    return seen


def check_convention(args):
    failures = []
    for dll, stdcall in [(d, False) for d in args.cdecl] + \
                        [(d, True) for d in args.stdcall]:
        operations = args.operations.split(",")
        seen = returns(args.objdump, dll, operations)
        for name in operations:
            if name not in seen or seen[name][1] is None:
                failures.append(f"{dll}: no code of {name} found")
                continue
            decoration, popped = seen[name]
            if stdcall and (decoration is None or popped != decoration):
                failures.append(f"{dll}: {name} (@{decoration}) pops "
                                f"{popped} bytes, expected stdcall's")
            if not stdcall and popped != 0:
                failures.append(f"{dll}: {name} pops {popped} bytes, "
                                "expected cdecl's none")
    return failures


def bind_fault(program, wrapper, stderr_pattern, planted=None, not_a_dll=False):
    """Runs the program once where binding fails; the failures seen."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-bind-") as work:
        trace = Path(work) / "trace.log"
        if planted:
            shutil.copy(planted, Path(work) / "ZELM.dll")
        if not_a_dll:
            program = shutil.copy(program, work)
            (Path(work) / "ZELM.dll").write_text("not a DLL\n")
        folder = windows_path(Path(program).resolve().parent)
        stderr_pattern = stderr_pattern.replace(
            "{program_folder}", re.escape(folder)).replace(
            "{system_folder}", re.escape(SYSTEM_FOLDER))
        # Wine's loader would add its own line on a missing DLL.
        env = {"ZELM_SIM_TRACE": windows_path(trace), "WINEDEBUG": "-all"}
        result = subprocess.run(
            shlex.split(wrapper) + [str(program)], cwd=work,
            env=dict(os.environ, **env),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_S)
        if result.returncode != 1:
            failures.append(f"exit status {result.returncode}, expected 1")
        if result.stdout:
            failures.append(f"standard output not empty: {result.stdout!r}")
        stderr = result.stderr.decode("utf-8", "replace")
        if not re.fullmatch(stderr_pattern + r"\r\n", stderr):
            failures.append(f"standard error: expected one line matching "
                            f"{stderr_pattern!r}, saw {stderr!r}")
        if trace.exists() and trace.read_bytes():
            failures.append("the library was called:\n" + trace.read_text())
    return failures


def check_bind_fault(args):
    return bind_fault(args.program, args.wrapper, args.stderr, args.planted,
                      args.not_a_dll)


def versions(reader, wrapper, version, files):
    """The failures of the version check of each file."""
    listed = subprocess.run(
        shlex.split(wrapper) + [str(Path(reader).resolve())] +
        [windows_path(Path(f).resolve()) for f in files],
        stdin=subprocess.DEVNULL, capture_output=True, text=True,
        timeout=TIMEOUT_S, check=True).stdout.splitlines()
    if len(listed) != len(files):
        return [f"the reader listed {len(listed)} files of {len(files)}"]
    words = version.split(".")
    fixed = ".".join((words + ["0"] * 4)[:4])
    failures, described = [], {}
    for file, line in zip(files, listed):
        fields = line.rstrip("\r").split("\t")[1:]
        if len(fields) != 6:
            failures.append(f"{file}: no version resource ({fields})")
            continue
        seen = dict(zip(["fixed file version", "fixed product version",
                         "FileVersion", "ProductVersion"], fields))
        want = {"fixed file version": fixed, "fixed product version": fixed,
                "FileVersion": version, "ProductVersion": version}
        failures += [f"{file}: {key} {seen[key]!r}, expected {want[key]!r}"
                     for key in want if seen[key] != want[key]]
        description, original = fields[4:]
        if original != Path(file).name:
            failures.append(f"{file}: OriginalFilename {original!r}")
        if not description:
            failures.append(f"{file}: no FileDescription")
        elif description in described:
            failures.append(f"{file}: the FileDescription of "
                            f"{described[description]}: {description!r}")
        described.setdefault(description, file)
    return failures


def check_versions(args):
    return versions(args.reader, args.wrapper, args.version, args.files)


# A folder and a trace named out of ASCII, as a user's may be.
FOLDER = "Messwerte é €"
TRACE = "Lauf ß.trace"
PASSED = "Passed: the wheel homed"
# The move to position 3 refused (the desk setup's second move).
REFUSED = {"results": {"move_zelm": {"3": 7}}}
FAILED = "Failed: the library refused to move the wheel to position 3"
NOT_A_TRACE = ("line 1: no time stamp (seconds with six decimals, then a "
               "space): not a trace of the wheel library")
IS_THE_TRACE = "cannot write: it is the trace itself"


def refusals(tool, wrapper, folder, std_handles):
    """What zelm-trace.exe refuses, run in folder beside TRACE: each with
    status 1, nothing on standard output, its one line on standard error,
    and the trace as it was; the failures seen."""
    (folder / "output.txt").write_text("Device Found - type: 1a5c 0003\n")
    (folder / "Ordner").mkdir()
    os.link(folder / TRACE, folder / "link.trace")
    rooted = str(folder / TRACE)  # Z:'s root is the root
    # The command's arguments, and the path and reason its line gives.
    cases = [
        (["report", "output.txt"], "output.txt", NOT_A_TRACE),
        (["report", "nowhere é.trace"], "nowhere é.trace",
         "cannot read: No such file or directory"),
        (["report", "Ordner"], "Ordner", "cannot read: not a regular file or a pipe"),
        (["report", "NUL"], "NUL", "cannot read: " + device_name("NUL")),
        # The output is the trace: by its name, its name in other letters,
        # a path to it from the root, and a link to it.
        (["report", TRACE, "-o", TRACE], TRACE, IS_THE_TRACE),
        (["scenario", TRACE, "-o", "LAUF ß.TRACE"], "LAUF ß.TRACE", IS_THE_TRACE),
        (["report", TRACE, "-o", rooted], rooted, IS_THE_TRACE),
        (["report", TRACE, "-o", "link.trace"], "link.trace", IS_THE_TRACE),
        (["report", "link.trace", "-o", ".\\" + TRACE], ".\\" + TRACE,
         IS_THE_TRACE),
    ]
    before = (folder / TRACE).read_bytes()
    failures = []
    for arguments, shown, why in cases:
        result = trace_tool(tool, wrapper, arguments, folder)
        want = f"zelm-trace: '{shown}': {why}\r\n".encode()
        if (result.returncode, result.stdout, result.stderr) != (1, b"", want):
            failures.append(f"{arguments}: exit status {result.returncode}, "
                            f"standard output {result.stdout[:80]!r}, standard "
                            f"error {result.stderr!r}, expected {want!r}")
        if (folder / TRACE).read_bytes() != before:
            return failures + [f"{arguments}: the trace was written over"]
    # Standard output that is the trace, opened to append as >> does.
    result = subprocess.run(
        shlex.split(wrapper) + [str(std_handles), "--append", "link.trace",
                                windows_path(tool), "report", TRACE],
        cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=TIMEOUT_S)
    want = (f"zelm-trace: 'standard output': cannot write: standard output is "
            f"the trace itself\r\n").encode()
    if (result.returncode, result.stderr) != (1, want):
        failures.append(f"report >> the trace: exit status {result.returncode}, "
                        f"standard error {result.stderr!r}, expected {want!r}")
    if (folder / TRACE).read_bytes() != before:
        failures.append("report >> the trace: the trace was written to")
    return failures


def standard_input(tool, wrapper, folder, std_handles):
    """The trace read from standard input as from its file; standard input
    that holds no trace refused as on Linux; the failures seen."""
    failures = []
    by_name = trace_tool(tool, wrapper, ["report", TRACE], folder).stdout.replace(
        f"'{TRACE}'".encode(), b"'standard input'")
    with open(folder / TRACE, "rb") as trace:
        piped = subprocess.run(
            shlex.split(wrapper) + [str(tool), "report", "-"], cwd=folder,
            input=trace.read(), capture_output=True, timeout=TIMEOUT_S)
    if (piped.returncode, piped.stdout) != (0, by_name):
        failures.append(f"report - from a pipe: exit status {piped.returncode}, "
                        f"standard output {piped.stdout[:200]!r}")
    # A pipe whose writer left without writing, and a device.
    cases = [
        ("an empty pipe", [str(std_handles), "--empty-pipe", windows_path(tool)],
         "a trace that holds no calls"),
        ("NUL", [str(tool)], "cannot read: standard input is not a file or a pipe"),
    ]
    for what, command, why in cases:
        result = subprocess.run(
            shlex.split(wrapper) + command + ["report", "-"], cwd=folder,
            stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_S)
        want = f"zelm-trace: 'standard input': {why}\r\n".encode()
        if (result.returncode, result.stderr) != (1, want):
            failures.append(f"report - from {what}: exit status "
                            f"{result.returncode}, standard error "
                            f"{result.stderr!r}, expected {want!r}")
    return failures


def interrupted(tool, wrapper, folder):
    """Ctrl-C while the trace's writer has written only part of it: one line
    and status 130, as on Linux; the failures seen."""
    reader, writer = os.pipe()
    started = subprocess.Popen(
        shlex.split(wrapper) + [str(tool), "report", "-"], cwd=folder,
        stdin=reader, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(reader)
    try:
        # Once the command has taken the first line, it waits for the rest.
        os.write(writer, (folder / TRACE).read_bytes().splitlines(True)[0])
        deadline = time.monotonic() + TIMEOUT_S
        while waiting_bytes(writer) and time.monotonic() < deadline:
            time.sleep(0.05)
        started.send_signal(signal.SIGINT)
        stdout, stderr = started.communicate(timeout=TIMEOUT_S)
    finally:
        os.close(writer)
        if started.poll() is None:
            started.kill()
            started.wait()
    if (started.returncode, stdout, stderr) != (130, b"", b"zelm-trace: interrupted\r\n"):
        return [f"Ctrl-C: exit status {started.returncode}, standard output "
                f"{stdout[:80]!r}, standard error {stderr!r}"]
    return []


def waiting_bytes(pipe_end):
    """The bytes in a pipe that its reader has not taken yet."""
    level = array.array("i", [0])
    fcntl.ioctl(pipe_end, termios.FIONREAD, level)
    return level[0]


def check_trace_tool(args):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-trace-exe-") as work:
        folder = Path(work) / FOLDER
        folder.mkdir()
        failed = folder / "refused.trace"
        (folder / "refused.json").write_text(json.dumps(REFUSED))
        failures += record(args.recorded_dir, args.library, args.wrapper,
                           folder / TRACE)
        failures += record(args.recorded_dir, args.library, args.wrapper, failed,
                           folder / "refused.json")
        if failures:
            return failures
        failures += read_back(args.tool, args.wrapper, TRACE, folder, 0, PASSED)
        failures += read_back(args.tool, args.wrapper, failed.name, folder, 3, FAILED)
        # The output in binary, the same bytes wherever it goes: a file
        # named out of ASCII, standard output by default and by -o -.
        to_file = trace_tool(args.tool, args.wrapper,
                             ["report", TRACE, "-o", "Bericht é.txt"], folder)
        written = folder / "Bericht é.txt"
        outputs = [written.read_bytes() if written.exists() else b""]
        for more in ([], ["-o", "-"]):
            outputs.append(trace_tool(args.tool, args.wrapper,
                                      ["report", TRACE] + more, folder).stdout)
        if to_file.returncode != 0 or not outputs[0] or b"\r" in outputs[0] \
                or outputs.count(outputs[0]) != 3:
            failures.append(f"report to a file (status {to_file.returncode}, "
                            f"{len(outputs[0])} bytes), to standard output and "
                            f"to -o - differ, or end their lines in CR LF")
        # A path from the root with forward slashes is a path, not an option.
        failures += read_back(args.tool, args.wrapper, str(folder / TRACE),
                              folder, 0, PASSED)
        failures += refusals(args.tool, args.wrapper, folder, args.std_handles)
        failures += standard_input(args.tool, args.wrapper, folder,
                                   args.std_handles)
        failures += interrupted(args.tool, args.wrapper, folder)
    return failures


def check_zip(args):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-zip-") as work:
        work = Path(work)
        made = subprocess.run(
            [args.cpack, "--config", args.config, "-B", str(work / "out")],
            capture_output=True, text=True, timeout=TIMEOUT_S * 2)
        if made.returncode != 0:
            return [f"cpack failed:\n{made.stdout}{made.stderr}"]
        zips = list((work / "out").glob("*.zip"))
        if [z.name for z in zips] != [args.zip_name]:
            return [f"expected {args.zip_name}, cpack made {[z.name for z in zips]}"]
        with zipfile.ZipFile(zips[0]) as archive:
            names = {n for n in archive.namelist() if not n.endswith("/")}
            if names != ZIP_CONTENTS:
                failures.append(f"zip holds {sorted(names)}, "
                                f"expected {sorted(ZIP_CONTENTS)}")
            unpacked = work / "unpacked"
            unpacked.mkdir()
            archive.extractall(unpacked)
        program = unpacked / "zelm-exerciser.exe"
        failures += [f"without ZELM.dll: {f}"
                     for f in bind_fault(program, args.wrapper, NO_DLL)]
        shutil.copy(unpacked / "simulator" / "ZELM.dll", unpacked)
        desk = subprocess.run(
            [sys.executable, str(RUN_CASE), str(DESK_CASE),
             "--bin-dir", str(unpacked)] + args.run_case_args,
            capture_output=True, text=True, timeout=TIMEOUT_S * 2)
        if desk.returncode != 0:
            failures.append("with simulator/ZELM.dll beside it:\n" +
                            desk.stdout + desk.stderr)
        # As README.txt says: that ZELM.dll renamed, the recorder in its
        # place, the run recorded and read back there.
        (unpacked / "ZELM.dll").rename(unpacked / "ZELM-real.dll")
        shutil.copy(unpacked / "recorder" / "ZELM.dll", unpacked)
        recorded = record(unpacked, unpacked / "ZELM-real.dll", args.wrapper,
                          unpacked / "run.trace")
        failures += [f"with the recorder: {f}" for f in recorded] or \
            read_back(unpacked / "zelm-trace.exe", args.wrapper, "run.trace",
                      unpacked, 0, PASSED)
        # As its first lines say: the wheel's ZELM.dll beside the program,
        # and Record a run.cmd, which leaves the trace and the page there.
        (unpacked / "ZELM.dll").unlink()
        (unpacked / "ZELM-real.dll").rename(unpacked / "ZELM.dll")
        failures += record_by_the_launcher(unpacked, args.wrapper)
        if args.reader:
            failures += versions(args.reader, args.wrapper, args.version,
                                 [unpacked / name for name in sorted(ZIP_CONTENTS)
                                  if not name.endswith((".txt", ".cmd"))])
    return failures


def record_by_the_launcher(unpacked, wrapper):
    """Record a run.cmd run in its folder as a double click runs it; the
    failures seen."""
    before = {p.name for p in unpacked.iterdir()}
    result = subprocess.run(
        shlex.split(wrapper) + ["cmd", "/c", "Record a run.cmd"], cwd=unpacked,
        env={k: v for k, v in os.environ.items() if not k.startswith("ZELM_")},
        stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_S)
    made = sorted({p.name for p in unpacked.iterdir()} - before)
    failures = []
    if result.returncode != 0 or len(made) != 2 or not made[0].endswith(".html") \
            or made[1] != made[0][:-len(".html")] + ".trace":
        return [f"Record a run.cmd: exit status {result.returncode}, made {made}, "
                f"standard error {result.stderr[-600:]!r}"]
    if not result.stdout.endswith(b"\t Filter 8: - Empty\r\n\r\n") and \
            b"Filter 8: - Empty" not in result.stdout:
        failures.append(f"Record a run.cmd: the run's output {result.stdout[-200:]!r}")
    page = windows_path(unpacked / made[0]).encode()
    if b"zelm-trace: the page: " + page not in result.stderr:
        failures.append(f"Record a run.cmd: the page not named: {result.stderr!r}")
    return failures


def on_a_terminal(wrapper, command, output):
    """The command with a new terminal as its input, its errors and its
    controlling terminal, its output to the file `output`; its exit status
    and what the terminal showed, or None where it did not end by itself."""
    screen, terminal = pty.openpty()

    def own_terminal():
        os.setsid()
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

    shown = bytearray()

    def read_screen():
        while True:
            try:
                chunk = os.read(screen, 65536)
            except OSError:
                return
            if not chunk:
                return
            shown.extend(chunk)

    with open(output, "wb") as sink:
        started = subprocess.Popen(shlex.split(wrapper) + command, stdin=terminal,
                                   stdout=sink, stderr=terminal, preexec_fn=own_terminal)
    os.close(terminal)
    reader = threading.Thread(target=read_screen, daemon=True)
    reader.start()
    try:
        status = started.wait(timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired:
        started.kill()
        started.wait()
        status = None
    reader.join(5)
    os.close(screen)
    return status, bytes(shown)


def check_console(args):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-console-") as work:
        output = Path(work) / "output.txt"
        status, shown = on_a_terminal(args.wrapper, args.program, output)
        piped = subprocess.run(shlex.split(args.wrapper) + args.program,
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=TIMEOUT_S)
        if status is None:
            failures.append(f"{args.program}: still running after {TIMEOUT_S} s on "
                            f"a terminal; it showed {shown[-300:]!r}")
        elif status != piped.returncode:
            failures.append(f"{args.program}: exit status {status} on a terminal, "
                            f"{piped.returncode} to a pipe")
        if output.read_bytes() != piped.stdout:
            failures.append(f"{args.program}: the file holds "
                            f"{output.read_bytes()[-200:]!r}, a pipe got "
                            f"{piped.stdout[-200:]!r}")
        if WAIT_LINE in shown:
            failures.append(f"{args.program}: the terminal showed {shown[-300:]!r}")
    return failures


# ---- Paths from outside ---------------------------------------------------

# Letters that wine's ANSI code page (Western, under the tests' locale)
# lacks: a path in them survives only as UTF-16.
CYRILLIC = "Замеры колеса"
SERIAL = "ZW-PATH-0001"
INSTANT = {"motion": {"homing_ms": 0, "position_ms": 0}}
NO_WHEEL = b"No ZELM Filter Wheels found"


def lay_out(folder, recorded_dir, library, tool):
    """The zip's files in `folder` as README.txt's recipe leaves them: the
    program, the recorder as ZELM.dll, the real one as ZELM-real.dll, and
    zelm-trace.exe."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(Path(recorded_dir) / "zelm-exerciser.exe", folder)
    shutil.copy(Path(recorded_dir) / "ZELM.dll", folder)
    shutil.copy(library, folder / "ZELM-real.dll")
    shutil.copy(tool, folder / "zelm-trace.exe")
    (folder / "instant.json").write_text(json.dumps(INSTANT))


def run_in(folder, wrapper, program, arguments=(), env=None, timeout=TIMEOUT_S):
    """A program of `folder` run there, with only the ZELM_ variables of
    `env`; its result, or None when it did not end in time."""
    clean = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
    # Wine's loader would add its own line on a DLL it cannot load.
    clean.update(env or {}, WINEDEBUG="-all")
    try:
        return subprocess.run(shlex.split(wrapper) + [str(folder / program)] +
                              list(arguments), cwd=folder, env=clean,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def message_path(path):
    """A path as the messages show it: a backslash doubled before a byte
    that is not printable ASCII."""
    return re.sub(r"\\(?=[^\x20-\x7e])", r"\\\\", path)


def check_paths(args):
    page = subprocess.run(shlex.split(args.wrapper) + [str(args.code_page)],
                          stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=TIMEOUT_S).stdout.strip()
    try:
        CYRILLIC.encode(f"cp{page}")
        return [f"the ANSI code page {page} spells {CYRILLIC!r}: this check "
                "would show nothing"]
    except UnicodeEncodeError:
        pass
    except LookupError:
        return [f"the ANSI code page {page!r} is not one Python knows"]
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-paths-") as work:
        folder = Path(work) / CYRILLIC
        lay_out(folder, args.recorded_dir, args.library, args.tool)
        (folder / "колесо.json").write_text(json.dumps(dict(INSTANT, devices=[
            {"type_id_1": 0x1A5C, "type_id_2": 3, "serial_number": SERIAL}])))
        here = windows_path(folder)
        # README.txt's recipe, %CD% being this folder; the simulator behind
        # the recorder takes its scenario and trace from here too.
        env = {"ZELM_RECORD_LIBRARY": here + "\\ZELM-real.dll",
               "ZELM_RECORD_TRACE": here + "\\запись.trace",
               "ZELM_SIM_SCENARIO": here + "\\колесо.json",
               "ZELM_SIM_TRACE": here + "\\симулятор.trace"}
        result = run_in(folder, args.wrapper, "zelm-exerciser.exe", env=env)
        if result is None:
            return [f"the recipe in {CYRILLIC!r}: no end in {TIMEOUT_S} s"]
        if (result.returncode, result.stderr) != (0, b"") or \
                SERIAL.encode() not in result.stdout:
            failures.append(f"the recipe in {CYRILLIC!r}: exit status "
                            f"{result.returncode}, standard error "
                            f"{result.stderr.decode('utf-8', 'replace')!r}, "
                            f"the scenario's wheel {SERIAL} "
                            f"{'listed' if SERIAL.encode() in result.stdout else 'not listed'}")
        simulated = folder / "симулятор.trace"
        if not simulated.exists() or \
                not simulated.read_bytes().split(b" ")[1:3] == [b"run:", b"format=2"]:
            failures.append("the simulator wrote no trace in the folder")
        # The recorder's trace, read and reported into the folder.
        report = run_in(folder, args.wrapper, "zelm-trace.exe",
                        ["report", "запись.trace", "-o", "отчёт.txt"])
        written = folder / "отчёт.txt"
        if report is None or report.returncode != 0 or not written.exists() or \
                not written.read_text("utf-8").startswith(PASSED):
            failures.append("zelm-trace.exe: no report of the recorder's trace "
                            "written in the folder: " +
                            (repr(report.stderr) if report else "no end"))
        # No ZELM.dll beside the program: the folder searched named as it is.
        alone = folder / "без DLL"
        alone.mkdir()
        shutil.copy(folder / "zelm-exerciser.exe", alone)
        result = run_in(alone, args.wrapper, "zelm-exerciser.exe")
        want = (r"zelm-exerciser: ZELM\.dll: cannot be loaded: .+ \(error 126\); "
                f"searched {re.escape(windows_path(alone))} and "
                f"{re.escape(SYSTEM_FOLDER)}\r\n")
        stderr = result.stderr.decode("utf-8", "replace") if result else ""
        if not re.fullmatch(want, stderr):
            failures.append(f"no ZELM.dll in {alone.name!r}: standard error "
                            f"{stderr!r}, expected a match of {want!r}")
        # A library that is not there: its path shown as it is.
        missing = here + "\\нет.dll"
        result = run_in(folder, args.wrapper, "zelm-exerciser.exe",
                        env={"ZELM_RECORD_LIBRARY": missing,
                             "ZELM_RECORD_TRACE": here + "\\нет.trace"})
        want = (f"zelm recorder: library '{re.escape(message_path(missing))}' "
                r"cannot be loaded: .+ \(error 126\)\r\n" + re.escape(SETUP) + "\r\n")
        stderr = result.stderr.decode("utf-8", "replace") if result else ""
        if not re.fullmatch(want, stderr):
            failures.append(f"a library missing from {CYRILLIC!r}: standard error "
                            f"{stderr!r}, expected a match of {want!r}")
    return failures


# The null device by its path in the system's own names, and as a message
# shows it (the backslash before a backslash doubled).
NULL_DEVICE = r"\\?\GLOBALROOT\Device\Null"
NULL_SHOWN = r"\\\?\GLOBALROOT\Device\Null"


# What a device name's refusal gives as its reason.
def device_name(device):
    return f"a device name ({device} in any folder, with any extension)"


def check_places(args):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-places-") as work:
        folder = Path(work) / "run"
        lay_out(folder, args.recorded_dir, args.library, args.tool)
        here = windows_path(folder)
        real = here + "\\ZELM-real.dll"
        # The recorder's trace where a name under test is not, outside the
        # folder whose files must stay as they are.
        good = {"ZELM_RECORD_LIBRARY": real, "ZELM_SIM_SCENARIO": "instant.json",
                "ZELM_RECORD_TRACE": windows_path(Path(work) / "elsewhere.trace")}
        # The runs as they are without a faulty name: every wheel, or none.
        wheels = run_in(folder, args.wrapper, "zelm-exerciser.exe", env=good)
        if wheels is None or wheels.returncode != 0 or wheels.stderr or \
                not wheels.stdout.startswith(b"Device Found"):
            return [f"the run without a faulty name fails: {wheels}"]
        runs = {"wheels": wheels.stdout, "none": NO_WHEEL}
        trace = folder / "kept.trace"
        run_in(folder, args.wrapper, "zelm-exerciser.exe",
               env=dict(good, ZELM_RECORD_TRACE=trace.name))
        report = trace_tool(folder / "zelm-trace.exe", args.wrapper,
                            ["report", trace.name], folder)
        if report.returncode != 0:
            return [f"no trace to read: {report.stderr!r}"]
        refused = "not a trace (it does not begin with a run's header)"
        # Where a name is given, the name, the run as it goes on (wheels,
        # none, or zelm-trace's status 1) and the one line said.
        cases = [
            ("ZELM_RECORD_LIBRARY", "COM1", "none",
             "zelm recorder: library 'COM1' cannot be loaded: " + device_name("COM1")),
            ("ZELM_RECORD_LIBRARY", "nul.dll", "none",
             "zelm recorder: library 'nul.dll' cannot be loaded: " + device_name("NUL")),
            ("ZELM_RECORD_TRACE", "com1.trace", "wheels",
             "zelm recorder: trace 'com1.trace' (ZELM_RECORD_TRACE): refused: " +
             device_name("COM1")),
            ("ZELM_RECORD_TRACE", "aux.trace", "wheels",
             "zelm recorder: trace 'aux.trace' (ZELM_RECORD_TRACE): refused: " +
             device_name("AUX")),
            ("ZELM_RECORD_TRACE", "nul.txt", "wheels",
             "zelm recorder: trace 'nul.txt' (ZELM_RECORD_TRACE): refused: " +
             device_name("NUL")),
            ("ZELM_RECORD_TRACE", here + "\\Con .log", "wheels",
             f"zelm recorder: trace '{here}\\Con .log' (ZELM_RECORD_TRACE): "
             "refused: " + device_name("CON")),
            ("ZELM_SIM_TRACE", "LPT9.trace.txt", "wheels",
             "zelm simulator: trace 'LPT9.trace.txt' (ZELM_SIM_TRACE): refused: " +
             device_name("LPT9")),
            ("ZELM_SIM_SCENARIO", "prn.json", "none",
             "zelm simulator: scenario 'prn.json': cannot open: " + device_name("PRN")),
            ("-o", "com1.html", 1,
             "zelm-trace: 'com1.html': cannot write: " + device_name("COM1")),
            ("-o", "NUL", 1, "zelm-trace: 'NUL': cannot write: " + device_name("NUL")),
            ("input", "COM\u00b9.trace", 1,
             "zelm-trace: 'COM\u00b9.trace': cannot read: " + device_name("COM\u00b9")),
            ("input", "aux", 1, "zelm-trace: 'aux': cannot read: " + device_name("AUX")),
            # A device by a path that is no device's name: opened, then refused.
            ("ZELM_RECORD_LIBRARY", NULL_DEVICE, "none",
             f"zelm recorder: library '{NULL_SHOWN}' cannot be loaded: a device, "
             "not a file"),
            ("ZELM_RECORD_TRACE", NULL_DEVICE, "wheels",
             f"zelm recorder: trace '{NULL_SHOWN}' (ZELM_RECORD_TRACE): refused: "
             "a device, not a file or a pipe"),
            ("ZELM_SIM_SCENARIO", NULL_DEVICE, "none",
             f"zelm simulator: scenario '{NULL_SHOWN}': not a regular file or a pipe"),
            ("-o", NULL_DEVICE, 1,
             f"zelm-trace: '{NULL_SHOWN}': cannot write: a device, not a file or a pipe"),
            # A trace that is the library being traced, under another spelling
            # of its name; the library's place and the trace's swapped.
            ("ZELM_RECORD_TRACE", here + "\\zelm-REAL.dll", "wheels",
             f"zelm recorder: trace '{here}\\zelm-REAL.dll' (ZELM_RECORD_TRACE): "
             "refused: the library being traced"),
            ("ZELM_SIM_TRACE", real, "wheels",
             f"zelm simulator: trace '{real}' (ZELM_SIM_TRACE): refused: the "
             "library being traced"),
            ("swapped", "ZELM-real.dll", "none",
             "zelm recorder: library 'kept\\.trace' cannot be loaded: "
             "[^\r\n]+ \\(error \\d+\\)[^\r\n]*\r\n" + re.escape(SETUP) + "\r\n" +
             re.escape("zelm recorder: trace 'ZELM-real.dll' (ZELM_RECORD_TRACE): "
                       f"refused: {refused}")),
        ]
        for place, name, goes_on, said in cases:
            before = {f.name: f.read_bytes() for f in folder.iterdir()}
            if place in ("-o", "input"):
                arguments = ["page", trace.name, "-o", name] if place == "-o" \
                    else ["report", name]
                result = run_in(folder, args.wrapper, "zelm-trace.exe", arguments,
                                timeout=20)
                want_stdout, status = b"", goes_on
            else:
                env = dict(good, **{place: name}) if place != "swapped" else \
                    dict(good, ZELM_RECORD_LIBRARY=trace.name, ZELM_RECORD_TRACE=name)
                result = run_in(folder, args.wrapper, "zelm-exerciser.exe", env=env,
                                timeout=20)
                want_stdout, status = runs[goes_on], 0
            if result is None:
                failures.append(f"{place} {name!r}: no end in 20 s")
                continue
            stderr = result.stderr.decode("utf-8", "replace")
            pattern = said if place == "swapped" else re.escape(said)
            # A library that cannot be used: then that it is the setup.
            if place == "ZELM_RECORD_LIBRARY":
                pattern += "\r\n" + re.escape(SETUP)
            if (result.returncode, result.stdout) != (status, want_stdout) or \
                    not re.fullmatch(pattern + "\r\n", stderr):
                failures.append(f"{place} {name!r}: exit status {result.returncode}, "
                                f"standard output {result.stdout[:60]!r}, standard "
                                f"error {stderr!r}, expected {said!r}")
            after = {f.name: f.read_bytes() for f in folder.iterdir()}
            if after != before:
                changed = sorted(n for n in set(before) | set(after)
                                 if before.get(n) != after.get(n))
                failures.append(f"{place} {name!r}: the folder changed: {changed}")
                for restored, data in before.items():
                    (folder / restored).write_bytes(data)
    return failures


# ---- The PE header ------------------------------------------------------

LARGE_ADDRESS_AWARE = 0x0020


def pe_header(file):
    """The file's characteristics and its system and subsystem versions."""
    data = Path(file).read_bytes()
    at = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[at:at + 4] != b"PE\0\0":
        raise ValueError(f"{file}: not a PE file")
    characteristics = int.from_bytes(data[at + 22:at + 24], "little")
    optional = at + 24
    words = [int.from_bytes(data[optional + o:optional + o + 2], "little")
             for o in (40, 42, 48, 50)]
    return characteristics, tuple(words[:2]), tuple(words[2:])


def check_pe_headers(args):
    wanted = tuple(int(part) for part in args.subsystem.split("."))
    failures = []
    for file in args.files + args.large_address_aware:
        characteristics, system, subsystem = pe_header(file)
        if (system, subsystem) != (wanted, wanted):
            failures.append(f"{file.name}: system version {system}, subsystem "
                            f"version {subsystem}, expected {wanted}")
        if file in args.large_address_aware and \
                not characteristics & LARGE_ADDRESS_AWARE:
            failures.append(f"{file.name}: not large address aware "
                            f"(characteristics {characteristics:#06x})")
    return failures


# ---- The same bytes as on Linux -------------------------------------------

# A homing from the first time stamp to the last the format holds: the
# scenario's milliseconds as they fit; the report's words are the Linux
# build's, whose own tests hold them.
LONG_HOMING = {
    "report": [],
    "scenario": ['"motion_ms": 2147483647'],
}


def check_as_on_linux(args):
    if not args.linux_tool.exists():
        return [f"no Linux build's zelm-trace at {args.linux_tool}: build it "
                "first (cmake --build --preset default --target zelm-trace)"]
    failures = []
    for command, shown in LONG_HOMING.items():
        # By the same name as on Windows: the report names its trace.
        linux = subprocess.run([str(args.linux_tool), command, args.trace.name],
                               cwd=args.trace.parent, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=TIMEOUT_S)
        windows = trace_tool(args.tool, args.wrapper, [command, args.trace.name],
                             args.trace.parent)
        for where, result in (("Linux", linux), ("Windows", windows)):
            text = result.stdout.decode("utf-8", "replace")
            failures += [f"{command} on {where}: no {piece!r}" for piece in shown
                         if piece not in text]
        if (windows.returncode, windows.stdout) != (linux.returncode, linux.stdout):
            failures.append(f"{command}: exit status {windows.returncode} and "
                            f"{len(windows.stdout)} bytes on Windows, "
                            f"{linux.returncode} and {len(linux.stdout)} on Linux")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    imports = commands.add_parser("imports")
    imports.add_argument("--objdump", required=True)
    imports.add_argument("files", nargs="+")
    imports.set_defaults(check=check_imports)
    convention = commands.add_parser("convention")
    convention.add_argument("--objdump", required=True)
    convention.add_argument("--operations", required=True,
                            help="the operations' names, comma-separated")
    convention.add_argument("--cdecl", nargs="*", default=[])
    convention.add_argument("--stdcall", nargs="*", default=[])
    convention.set_defaults(check=check_convention)
    fault = commands.add_parser("bind-fault")
    fault.add_argument("program", type=Path)
    fault.add_argument("--wrapper", default="")
    fault.add_argument("--stderr", required=True,
                       help="regular expression of the one line expected")
    fault.add_argument("--planted", type=Path,
                       help="a ZELM.dll to put in the working folder")
    fault.add_argument("--not-a-dll", action="store_true",
                       help="a text file as the ZELM.dll beside the program")
    fault.set_defaults(check=check_bind_fault)
    version = commands.add_parser("version")
    version.add_argument("--reader", required=True, type=Path)
    version.add_argument("--wrapper", default="")
    version.add_argument("--version", required=True)
    version.add_argument("files", nargs="+", type=Path)
    version.set_defaults(check=check_versions)
    tool = commands.add_parser("trace-tool")
    tool.add_argument("tool", type=Path, help="zelm-trace.exe")
    tool.add_argument("--recorded-dir", required=True, type=Path,
                      help="the program beside the recorder")
    tool.add_argument("--library", required=True, type=Path,
                      help="the real library behind the recorder")
    tool.add_argument("--std-handles", required=True, type=Path,
                      help="std_handles.c's program")
    tool.add_argument("--wrapper", default="")
    tool.set_defaults(check=check_trace_tool)
    console = commands.add_parser("console")
    console.add_argument("--wrapper", default="")
    console.add_argument("program", nargs=argparse.REMAINDER,
                         help="after --: the program and its arguments")
    console.set_defaults(check=check_console)
    package = commands.add_parser("zip")
    package.add_argument("config", help="the build's CPackConfig.cmake")
    package.add_argument("--cpack", required=True)
    package.add_argument("--zip-name", required=True)
    package.add_argument("--wrapper", default="")
    package.add_argument("--reader", type=Path,
                         help="version_info.c's program: check the versions")
    package.add_argument("--version")
    package.add_argument("run_case_args", nargs=argparse.REMAINDER,
                         help="after --: run_case.py's options for this build")
    package.set_defaults(check=check_zip)
    paths = commands.add_parser("paths")
    places = commands.add_parser("places")
    for command, check in ((paths, check_paths), (places, check_places)):
        command.add_argument("--recorded-dir", required=True, type=Path,
                             help="the program beside the recorder")
        command.add_argument("--library", required=True, type=Path,
                             help="the real library behind the recorder")
        command.add_argument("--tool", required=True, type=Path,
                             help="zelm-trace.exe")
        command.add_argument("--wrapper", default="")
        command.set_defaults(check=check)
    paths.add_argument("--code-page", required=True, type=Path,
                       help="code_page.c's program")
    header = commands.add_parser("pe-header")
    header.add_argument("--subsystem", required=True,
                        help="MAJOR.MINOR: the lowest Windows")
    header.add_argument("files", nargs="+", type=Path)
    header.add_argument("--large-address-aware", nargs="*", default=[], type=Path)
    header.set_defaults(check=check_pe_headers)
    linux = commands.add_parser("as-on-linux")
    linux.add_argument("--tool", required=True, type=Path, help="zelm-trace.exe")
    linux.add_argument("--linux-tool", required=True, type=Path,
                       help="the Linux build's zelm-trace")
    linux.add_argument("--wrapper", default="")
    linux.add_argument("trace", type=Path)
    linux.set_defaults(check=check_as_on_linux)
    args = parser.parse_args()
    if getattr(args, "run_case_args", None) and args.run_case_args[0] == "--":
        args.run_case_args = args.run_case_args[1:]
    if args.check is check_console and args.program[:1] == ["--"]:
        args.program = args.program[1:]

    failures = args.check(args)
    for failure in failures:
        print(failure)
    print("FAIL" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
