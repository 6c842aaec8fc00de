#!/usr/bin/env python3
"""Writes the trace fuzzer's seeds: traces of the tests' own runs, one of
each kind of line and ending, and a page that carries one.

Each comes from a run of a built tree's programs, as the tests make them:
the simulator's trace and the recorder's, a failed move, a library that
crashes or forks, a full file system that leaves a gap, no library, a stop
cut short, two runs in one file, and the page of a run.

    fuzz/make_trace_seeds.py BUILD_DIR [DIRECTORY]   # default: fuzz/trace_corpus
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
BASE = json.loads((HERE.parent / "tests" / "whole_run" / "base.json").read_text())
INSTANT = {"motion": {"homing_ms": 0, "position_ms": 0, "homing_reads": 2,
                      "moving_reads": 1}}
# The headers' facts of the machine the seeds were made on, made neutral.
FACTS = [(rb'pid=\d+', b'pid=4242'), (rb'date=\S+', b'date=2026-12-22T10:06:10+01:00'),
         (rb'platform="[^"]*"', b'platform="Linux 6.1.0 x86_64"'),
         (rb'program="[^"]*"', b'program="/usr/bin/zelm-exerciser"'),
         (rb'library="[^"]*"', b'library="/usr/lib/x86_64-linux-gnu/libzelm.so"'),
         (rb"library '[^']*'", b"library '/opt/wheel/missing.so'"),
         (rb'load: [^:]*: ', b'load: /opt/wheel/missing.so: '),
         (rb'child \d+: ', b'child 4243: ')]


def neutral(trace):
    for pattern, fact in FACTS:
        trace = re.sub(pattern, fact, trace)
    return trace


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else HERE / "trace_corpus"
    out.mkdir(parents=True, exist_ok=True)
    program = build / "bin" / "zelm-exerciser"
    simulator = build / "lib" / "libzelm.so"
    recorder = build / "lib" / "recorder"
    misbehaving = build / "tests" / "trace" / "misbehaving" / "libzelm.so"
    full_disk = build / "lib" / "libtrace_full_disk.so"
    tool = build / "bin" / "zelm-trace"

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)

        def record(name, scenario=None, recorded=False, library=None, **more):
            trace = work / f"{name}.trace"
            (work / "scenario.json").write_text(json.dumps(dict(BASE, **(scenario or INSTANT))))
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZELM_")}
            env["ZELM_SIM_SCENARIO"] = str(work / "scenario.json")
            if recorded:
                env.update(ZELM_RECORD_TRACE=str(trace), LD_LIBRARY_PATH=str(recorder),
                           ZELM_RECORD_LIBRARY=str(library or simulator))
            else:
                env["ZELM_SIM_TRACE"] = str(trace)
            env.update({k: str(v) for k, v in more.items()})
            subprocess.run([str(program)], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            return neutral(trace.read_bytes())

        seeds = {
            "simulator_run": record("simulator"),
            "recorder_run": record("recorder", recorded=True),
            "move_refused": record("refused", dict(INSTANT, results={"move_zelm": {"2": -7}}),
                                   recorded=True),
            "status_fails": record("status", dict(INSTANT, results={
                "get_zelm_status": {"3": -1}}), recorded=True),
            "no_library": record("none", recorded=True, library=work / "missing.so"),
            "crash": record("crash", recorded=True, library=misbehaving,
                            ZELM_TEST_MISDEED="move_zelm fpe"),
            "forked_child": record("fork", recorded=True, library=misbehaving,
                                   ZELM_TEST_MISDEED="home_zelm fork"),
            "gap": record("gap", recorded=True, LD_PRELOAD=full_disk,
                          ZELM_TEST_FULL_FILE=work / "gap.trace", ZELM_TEST_FULL_AFTER=11,
                          ZELM_TEST_FULL_WRITES=6),
        }
        # A run cut short inside a line, and two runs of one file.
        seeds["cut_short"] = seeds["recorder_run"][:len(seeds["recorder_run"]) * 2 // 3]
        seeds["two_runs"] = seeds["simulator_run"] + seeds["move_refused"]
        (work / "page.trace").write_bytes(seeds["move_refused"])
        subprocess.run([str(tool), "page", "page.trace", "-o", "page.html"], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        seeds["page"] = (work / "page.html").read_bytes()
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
