#!/usr/bin/env python3
"""Installs a build into a fresh prefix, then builds a small program of
someone else's against it, once through find_package(zelm CONFIG) and once
through pkg-config, and runs each against the installed simulated library
with a scenario of its own. Also checks that the CMake package refuses a
version of another major number.

Usage: check_consumer.py BUILD_DIR VERSION C_COMPILER CMAKE_GENERATOR PKG_CONFIG [LINK_FLAGS]
  LINK_FLAGS  link flags for the program, as one string: those of a
              sanitized build, whose library needs its runtime loaded first
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCENARIO = {
    "devices": [{"type_id_1": 0x1234, "type_id_2": 0x42, "serial_number": "CONSUMER"}],
    "description": {"filter_count": 7, "wheel_id": "Q"},
    "motion": {"time_scale": 0},
}
WANT = b"wheel 1234 0042: 7 filters, wheel ID Q\nmove to 7: 0\n"


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, **kwargs)


def main():
    build, version, compiler, generator, pkg_config_program = sys.argv[1:6]
    extra_flags = shlex.split(sys.argv[6]) if len(sys.argv) > 6 else []
    problems = []
    with tempfile.TemporaryDirectory(prefix="zelm-consumer-") as work:
        work = Path(work)
        prefix = work / "prefix"
        subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        scenario = work / "scenario.json"
        scenario.write_text(json.dumps(SCENARIO))
        env = {k: v for k, v in os.environ.items()
               if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PKG_CONFIG_PATH")
               and not k.startswith("ZELM_SIM_")}
        env["ZELM_SIM_SCENARIO"] = str(scenario)

        def check_run(how, program, extra_env=None):
            result = run([str(program)], env=dict(env, **(extra_env or {})), cwd="/")
            if result.returncode != 0 or result.stdout != WANT or result.stderr:
                problems.append(f"{how}: exit {result.returncode}, stdout "
                                f"{result.stdout!r}, stderr {result.stderr!r}")

        def configure(binary, *options):
            return run(["cmake", "-S", str(HERE / "consumer"), "-B", str(binary),
                        "-G", generator, f"-DCMAKE_C_COMPILER={compiler}",
                        f"-DCMAKE_PREFIX_PATH={prefix}",
                        f"-DCMAKE_EXE_LINKER_FLAGS={' '.join(extra_flags)}", *options], env=env)

        # CMake: the imported library's full path, so no library path is set.
        configured = configure(work / "cmake")
        built = configured.returncode == 0 and \
            run(["cmake", "--build", str(work / "cmake")], env=env).returncode == 0
        if built:
            check_run("find_package(zelm) build", work / "cmake" / "consumer")
        else:
            problems.append(f"find_package(zelm) build failed: {configured.stderr.decode()}")

        major = int(version.split(".")[0])
        refused = configure(work / "other-major", f"-DZELM_WANT_VERSION={major + 1}.0")
        # Without a version file the offer would read "version: unknown".
        if refused.returncode == 0 or f"version: {version}".encode() not in refused.stderr:
            problems.append(f"find_package(zelm {major + 1}.0) was not refused "
                            f"by the version file: {refused.stderr.decode()}")

        # pkg-config: the program finds the library on the library path.
        pc_env = dict(env, PKG_CONFIG_PATH=str(next(prefix.glob("lib*/pkgconfig"))))
        def pkg_config(*query):
            return run([pkg_config_program, *query, "zelm"], env=pc_env, text=True)
        modversion, flags = pkg_config("--modversion"), pkg_config("--cflags", "--libs")
        libdir = pkg_config("--variable=libdir").stdout.strip()
        if modversion.stdout.strip() != version or flags.returncode != 0:
            problems.append(f"pkg-config zelm: version {modversion.stdout!r}, flags "
                            f"{flags.stdout!r} {flags.stderr!r}")
        else:
            program = work / "pkg-config-consumer"
            compiled = run([compiler, "-std=c99", "-Wall", "-Wextra", "-Werror", *extra_flags,
                            str(HERE / "consumer" / "consumer.c"), "-o", str(program),
                            *shlex.split(flags.stdout)], env=pc_env)
            if compiled.returncode != 0:
                problems.append(f"pkg-config build failed: {compiled.stderr.decode()}")
            else:
                check_run("pkg-config build", program, {"LD_LIBRARY_PATH": libdir})
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
