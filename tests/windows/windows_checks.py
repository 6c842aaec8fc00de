#!/usr/bin/env python3
"""Checks of the Windows build that are not whole runs of a case file.

  imports FILE...         each file imports from KERNEL32.dll and the C
                          runtime only: no compiler runtime DLL, no ZELM.dll
  convention --operations NAMES --cdecl DLL --stdcall DLL...
                          each DLL's twelve operations return as their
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
                          run case, through run_case.py); with --reader and
                          --version, the version check on its binaries too
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
RUN_CASE = HERE.parent / "whole_run" / "run_case.py"
DESK_CASE = HERE.parent / "whole_run" / "cases" / "run-desk-setup.json"
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}
ZIP_CONTENTS = {"zelm-exerciser.exe", "README.txt", "simulator/ZELM.dll",
                "recorder/ZELM.dll"}
NO_DLL = (r"zelm-exerciser: ZELM\.dll: cannot be loaded: .+ \(error 126\); "
          r"searched {program_folder} and {system_folder}")
# Where wine's 32-bit prefix has the system's DLLs.
SYSTEM_FOLDER = r"C:\windows\system32"
TIMEOUT_S = 60


def windows_path(path):
    """A path as a program under wine sees it: on drive Z:, the root."""
    return "Z:" + str(path).replace("/", "\\")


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
        if args.reader:
            failures += versions(args.reader, args.wrapper, args.version,
                                 [unpacked / name for name in sorted(ZIP_CONTENTS)
                                  if not name.endswith(".txt")])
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
    args = parser.parse_args()
    if getattr(args, "run_case_args", None) and args.run_case_args[0] == "--":
        args.run_case_args = args.run_case_args[1:]

    failures = args.check(args)
    for failure in failures:
        print(failure)
    print("FAIL" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
