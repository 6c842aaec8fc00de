"""Traces of runs too long to record in a test, written line by line as the
simulator writes them and at the times the program makes its calls: a
status read every 10 ms while a wait lasts.

  long_trace.py hour TRACE            a sweep of 64 positions that takes an hour
  long_trace.py stuck LINES TRACE     a homing that never ends, LINES lines long
  long_trace.py moves MOVES TRACE     a recorded sweep of MOVES positions, each
                                      move's 14 reads at positions of their own
"""

import sys

POLL_US = 10_000
HEADER = ('run: format=2 writer=simulator version=1.0.0 pid=4242 '
          'date=2026-12-22T10:06:10+01:00 platform="Linux 6.1.0 x86_64" '
          'program="/usr/bin/zelm-exerciser" library="/usr/lib/libzelm.so" '
          'library_version="1.0.0" shared=no')
DEVICES = 'enumerate_wheels() = list -> {0x1a5c, 0x0003, L"ZW-2408-0117"}'
OPEN = 'open_zelm(0x1a5c, 0x0003, L"ZW-2408-0117") = wheel'
SHUTDOWN = ("close_zelm(wheel) = 0", "exit_zelm() = 0", "wheels_free_enumeration(list) = 0")


def status(homed=0, homing=0, moving=0, position=0):
    return (f"get_zelm_status(wheel) = 0 -> report_id=10 homed={homed} homing={homing} "
            f"moving={moving} position={position} error=0 unread=00,00,00")


def description(count):
    return (f"get_zelm_description(wheel) = 0 -> report_id=11 firmware_major=2 "
            f"firmware_minor=1 firmware_revision=7 filter_count={count} wheel_id='C' "
            f"centering_offset=12 unread=00,00,00")


def slots(names, count):
    shown = []
    for name in (names + [""] * count)[:count]:
        raw = name.encode("ascii").ljust(9, b"\0")
        shown.append('"' + "".join(chr(b) if 0x20 <= b < 0x7f and b not in b'"\\'
                                   else f"\\x{b:02x}" for b in raw) + '"')
    return " ".join(shown)


class writer:
    """Lines as the simulator writes them, or, `recorded`, as the recorder
    does: each call named on a line of its own before it is made."""

    def __init__(self, out, start_us=84_213_000_000, recorded=False):
        self.out = out
        self.at = start_us
        self.lines = 0
        self.recorded = recorded

    def line(self, text, after_us=6):
        self.at += after_us
        self.out.write(f"{self.at // 1_000_000}.{self.at % 1_000_000:06d} {text}\n")
        self.lines += 1

    def call(self, text, after_us=6, takes_us=None):
        """A call's line, `takes_us` after it was made `after_us` from the
        last line; where the recorder wrote the trace, named on a line of
        its own when it was made (and then taking 4 us by default)."""
        if self.recorded:
            self.line("calling: " + text.split(" = ")[0], after_us)
            self.line(text, 4 if takes_us is None else takes_us)
        else:
            self.line(text, after_us + (takes_us or 0))

    def wait(self, reads, flag, clear, before):
        """A wait as the program polls: two reads at once, then one per poll;
        the last read shows `clear`, or none does (clear None)."""
        self.line(status(**before, **{flag: 1}))
        for index in range(reads - 1):
            last = clear is not None and index == reads - 2
            self.line(status(**clear) if last else status(**before, **{flag: 1}),
                      after_us=6 if index == 0 else POLL_US)


def hour(out):
    """Homing in 50 s, then 64 moves of 55.4 s each: an hour, 360,000 reads."""
    run = writer(out)
    count = 64
    for text in (HEADER, DEVICES, OPEN, status(), description(count), "home_zelm(wheel) = 0"):
        run.line(text)
    run.wait(5_000, "homing", dict(homed=1, position=1), dict(homed=0, position=0))
    run.line(description(count), after_us=POLL_US)
    position = 1
    for target in range(count, 0, -1):
        run.line(f"move_zelm(wheel, {target}) = 0", after_us=POLL_US)
        run.wait(5_540, "moving", dict(homed=1, position=target),
                 dict(homed=1, position=position))
        position = target
    run.line("read_wheel_names_zelm(wheel) = 0 -> " + slots(["LRGB", "Narrow"], 12),
             after_us=POLL_US)
    for letter in "ABCDEFGHIJK":
        run.line(f"read_filter_names_zelm(wheel, '{letter}') = 0 -> "
                 + slots(["L", "R", "G", "B"], 8))
    for text in SHUTDOWN:
        run.line(text)
    return run.lines


def stuck(out, lines):
    """A homing whose flag never clears, read until the trace holds `lines`
    lines, then the program's shutdown."""
    run = writer(out)
    for text in (HEADER, DEVICES, OPEN, status(), description(5), "home_zelm(wheel) = 0"):
        run.line(text)
    run.wait(lines - run.lines - len(SHUTDOWN), "homing", None, dict(homed=0, position=0))
    for text in SHUTDOWN:
        run.line(text, after_us=POLL_US)
    return run.lines


def many_moves(out, moves, reads=14):
    """A recorded sweep of `moves` positions (the filter count), each move
    `reads` status reads long, the position of each read but the last one
    of its own, as a wheel that reports where it is on the way; homing of
    `reads` reads before it. Returns the lines written."""
    run = writer(out, recorded=True)
    run.line(HEADER.replace("writer=simulator", "writer=recorder"))
    for text in (DEVICES, OPEN, status(), description(moves), "home_zelm(wheel) = 0"):
        run.call(text)
    for _ in range(reads - 1):
        run.call(status(homing=1), after_us=POLL_US)
    run.call(status(homed=1, position=1), after_us=POLL_US)
    run.call(description(moves), after_us=POLL_US)
    position = 1
    for target in range(moves, 0, -1):
        run.call(f"move_zelm(wheel, {target}) = 0", after_us=POLL_US)
        for _ in range(reads - 1):
            position = position * 7 % 30011 + 1
            run.call(status(homed=1, moving=1, position=position), after_us=POLL_US)
        run.call(status(homed=1, position=target), after_us=POLL_US)
    run.call("read_wheel_names_zelm(wheel) = 0 -> " + slots(["LRGB", "Narrow"], 12),
             after_us=POLL_US)
    for letter in "ABCDEFGHIJK":
        run.call(f"read_filter_names_zelm(wheel, '{letter}') = 0 -> "
                 + slots(["L", "R", "G", "B"], 8))
    for text in SHUTDOWN:
        run.call(text)
    return run.lines


if __name__ == "__main__":
    with open(sys.argv[-1], "w", encoding="ascii", newline="\n") as trace:
        if sys.argv[1] == "hour":
            hour(trace)
        elif sys.argv[1] == "moves":
            many_moves(trace, int(sys.argv[2]))
        else:
            stuck(trace, int(sys.argv[2]))
