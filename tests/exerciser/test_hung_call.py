#!/usr/bin/env python3
"""The real program against a wheel library with a call that never returns
(hanging_library.c): while it is held there, its output, a file or a pipe,
already holds every line printed before the call; a first interrupt leaves
it held; a second ends it at once, by that signal, with the output kept.

  test_hung_call.py PROGRAM [--library-path DIR] [--wrapper CMD]
                    [--windows-paths] [--crlf] [--ctrl-c-exit STATUS]

Under wine (--ctrl-c-exit) a SIGINT reaches the program as a Ctrl-C; the
cases that send other signals, or start with one ignored, are left out.
"""

import argparse
import fcntl
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

START_TIMEOUT_S = 60  # wine may first start its services
HOLD_S = 0.5          # how long a signal that must not end it is given
ENDS_WITHIN_S = 10

BEFORE_HOMING = (
    "Device Found - type: 1a5c 0003 serial_number: HANG-1\n"
    "Report ID: 10\nPosition: 0\nMoving: 0\nHomed: 0\nHoming: 0\nError: 0\n"
    "Report ID: 11\nFirmware: V1.0.0\nFilter Count: 1\nWheel ID: H\n"
    "Centering Offset: 0\n")
PRINTED = {
    "home_zelm": BEFORE_HOMING,
    # Homing fails: the message, unterminated, comes before the shutdown.
    "close_zelm": BEFORE_HOMING + "ERROR homing wheel",
}

# The call that never returns, where the output goes, the signals sent in
# turn (the last must end the program, each before it must not), and the
# signals the program is started ignoring.
CASES = [
    ("home_zelm", "file", ["SIGINT", "SIGTERM"], []),
    ("home_zelm", "pipe", ["SIGINT", "SIGINT"], []),
    ("home_zelm", "pipe", ["SIGTERM", "SIGINT"], []),
    ("home_zelm", "file", ["SIGHUP", "SIGTERM"], []),
    ("home_zelm", "file", ["SIGINT", "SIGINT"], []),
    ("close_zelm", "file", ["SIGINT", "SIGHUP"], []),
    ("close_zelm", "pipe", ["SIGINT", "SIGINT"], []),
    # An ignored signal counts as no interrupt, first or second.
    ("home_zelm", "pipe", ["SIGHUP", "SIGINT", "SIGHUP", "SIGTERM"], ["SIGHUP"]),
]


class Output:
    """The program's standard output: a file, or a pipe read as it fills."""

    def __init__(self, kind, work):
        self.kind = kind
        if kind == "file":
            self.path = work / "output"
            self.sink = open(self.path, "wb")
        else:
            self.reader, self.sink = os.pipe()
            fcntl.fcntl(self.reader, fcntl.F_SETFL, os.O_NONBLOCK)
            self.data = b""

    def so_far(self):
        if self.kind == "file":
            return self.path.read_bytes()
        while True:
            try:
                chunk = os.read(self.reader, 65536)
            except BlockingIOError:
                return self.data
            if not chunk:
                return self.data
            self.data += chunk

    def close_sink(self):
        if self.kind == "file":
            self.sink.close()
        else:
            os.close(self.sink)

    def at_end(self):
        if self.kind == "file":
            return self.path.read_bytes()
        fcntl.fcntl(self.reader, fcntl.F_SETFL, 0)
        done = threading.Event()

        def read_to_end():
            while chunk := os.read(self.reader, 65536):
                self.data += chunk
            done.set()
        threading.Thread(target=read_to_end, daemon=True).start()
        done.wait(ENDS_WITHIN_S)
        return self.data

    def close(self):
        if self.kind == "pipe":
            os.close(self.reader)


def program_path(path, args):
    return "Z:" + str(path).replace("/", "\\") if args.windows_paths else str(path)


def run_case(args, hung_in, output_to, signals, ignored):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zelm-hung-") as work:
        work = Path(work)
        mark = work / "held"
        env = dict(os.environ, ZELM_HANG_IN=hung_in,
                   ZELM_HANG_MARK=program_path(mark, args))
        if args.library_path:
            env["LD_LIBRARY_PATH"] = args.library_path
        expected = PRINTED[hung_in]
        if args.crlf:
            expected = expected.replace("\n", "\r\n")
        expected = expected.encode()

        def ignore():
            for name in ignored:
                signal.signal(getattr(signal, name), signal.SIG_IGN)

        output = Output(output_to, work)
        process = subprocess.Popen(
            shlex.split(args.wrapper) + [args.program], env=env,
            stdin=subprocess.DEVNULL, stdout=output.sink,
            stderr=subprocess.PIPE, preexec_fn=ignore)
        output.close_sink()
        try:
            deadline = time.monotonic() + START_TIMEOUT_S
            while not mark.exists():
                if process.poll() is not None or time.monotonic() > deadline:
                    return [f"never held in {hung_in} (status "
                            f"{process.poll()})"]
                time.sleep(0.01)
            # Nothing printed waits for the held call to return.
            seen = output.so_far()
            if seen != expected:
                failures.append(f"while held in {hung_in}, the output holds "
                                f"{seen!r}, expected {expected!r}")

            *first, last = signals
            for number, name in enumerate(first, 1):
                process.send_signal(getattr(signal, name))
                time.sleep(HOLD_S)
                if process.poll() is not None:
                    return failures + [f"ended by {name}, signal {number} of "
                                       f"{signals}: status {process.returncode}"]
            process.send_signal(getattr(signal, last))
            try:
                process.wait(timeout=ENDS_WITHIN_S)
            except subprocess.TimeoutExpired:
                return failures + [f"still running {ENDS_WITHIN_S} s after "
                                   f"{last}, the last of {signals}"]
            want = args.ctrl_c_exit if args.ctrl_c_exit is not None \
                else -getattr(signal, last)
            if process.returncode != want:
                failures.append(f"exit status {process.returncode}, "
                                f"expected {want}")
            seen = output.at_end()
            if seen != expected:
                failures.append(f"at the end the output holds {seen!r}, "
                                f"expected {expected!r}")
            errors = process.stderr.read()
            if errors:
                failures.append(f"standard error: {errors!r}")
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stderr.close()
            output.close()
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("--library-path", default="",
                        help="LD_LIBRARY_PATH: the folder of the hanging libzelm.so")
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--windows-paths", action="store_true")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--ctrl-c-exit", type=int, metavar="STATUS",
                        help="signals are console events: SIGINT only, "
                             "ending with STATUS")
    args = parser.parse_args()

    status = 0
    for hung_in, output_to, signals, ignored in CASES:
        if args.ctrl_c_exit is not None and (
                ignored or any(name != "SIGINT" for name in signals)):
            continue
        title = (f"{' then '.join(signals)} while held in {hung_in}, output "
                 f"to a {output_to}" +
                 (f", {' '.join(ignored)} ignored" if ignored else ""))
        failures = run_case(args, hung_in, output_to, signals, ignored)
        print(("FAIL " if failures else "ok   ") + title)
        for failure in failures:
            print("  " + failure)
        status |= bool(failures)
    return status


if __name__ == "__main__":
    sys.exit(main())
