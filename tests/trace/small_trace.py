"""Small traces of one run, for tables of cases: the program's run on a wheel
of two filter positions, part by part as the simulator writes it (or the
recorder, each call named on a line of its own first), any part replaced,
the run shut down after a part as the program does after a failure, or the
trace ending after a line as a killed run's does. Each line 10 us after the
one before, unless a part gives its gap: (gap_us, line).

Also what reads the report and the page back: a section, a check's row,
the motions, the calls.
"""

import re
import subprocess
from pathlib import Path

import long_trace
import test_timeline_and_page as pages

slots = long_trace.slots
FAILED_READ = "get_zelm_status(wheel) = -1"
START_US = 7_000_000_000


def status(homed=0, homing=0, moving=0, position=0, error=0):
    return (f"get_zelm_status(wheel) = 0 -> report_id=10 homed={homed} homing={homing} "
            f"moving={moving} position={position} error={error} unread=00,00,00")


def description(count=2, wheel_id="'C'"):
    return long_trace.description(count).replace("wheel_id='C'", f"wheel_id={wheel_id}")


# The run's parts in the program's order, as it goes on a good wheel.
DESK = {
    "library": [],
    "listing": [long_trace.DEVICES],
    "opening": [long_trace.OPEN],
    "first status": [status()],
    "clearing": [],
    "description": [description()],
    "homing": ["home_zelm(wheel) = 0", status(homing=1),
               (10_000, status(homed=1, position=1))],
    "reread": [description()],
    "moves": ["move_zelm(wheel, 2) = 0", status(homed=1, moving=1, position=1),
              (10_000, status(homed=1, position=2)),
              "move_zelm(wheel, 1) = 0", status(homed=1, moving=1, position=2),
              (10_000, status(homed=1, position=1))],
    "names": ["read_wheel_names_zelm(wheel) = 0 -> " + slots(["LRGB", "Narrow"], 12)]
             + [f"read_filter_names_zelm(wheel, '{letter}') = 0 -> " + slots(["L", "R"], 8)
                for letter in "ABCDEFGHIJK"],
    "shutdown": list(long_trace.SHUTDOWN),
}


def stamp(us):
    return f"{us // 1_000_000}.{us % 1_000_000:06d}"


class trace_text(str):
    unended = False  # its last line without its line end


def run(writer="simulator", stop=None, until=None, unfinished=False, line_end=True, gap_us=10,
        **parts):
    """The trace's text. `parts` replace the desk run's (by their names with
    "_" for " "); `stop`: the part after which the program shuts down;
    `until`: the trace ends at the first line that starts with it;
    `unfinished`: the last line cut in half, without its line end;
    `line_end` False: the last line whole, without one. `writer` None: no
    header. `gap_us`: the time between lines where a part gives none."""
    chosen = dict(DESK)
    for name, lines in parts.items():
        assert name.replace("_", " ") in DESK, name
        chosen[name.replace("_", " ")] = lines
    order = list(DESK)
    if stop is not None:
        order = order[:order.index(stop) + 1] + ["shutdown"]
    lines = [] if writer is None else [
        (0, long_trace.HEADER.replace("writer=simulator", f"writer={writer}"))]
    for name in order:
        lines += [line if isinstance(line, tuple) else (gap_us, line) for line in chosen[name]]
    at, out = START_US, []
    for gap, text in lines:
        at += gap
        # The recorder names each call it makes, 4 us before its answer.
        if writer == "recorder" and " = " in text and not text.startswith("calling: "):
            out.append(f"{stamp(at - 4)} calling: {text.split(' = ')[0]}")
        out.append(f"{stamp(at)} {text}")
        if until is not None and text.startswith(until):
            break
    text = "\n".join(out)
    made = trace_text(text[:len(text) - len(out[-1]) // 2] if unfinished
                      else text + ("\n" if line_end else ""))
    made.unended = unfinished or not line_end
    return made


def tool(command, work, *args):
    """zelm-trace, `command` (a wrapper's words, then the tool), run in `work`."""
    return subprocess.run(command + [*map(str, args)], cwd=work, capture_output=True,
                          timeout=120)


# ---- The report, read back ----------------------------------------------------------------

section = pages.section


def report_checks(report):
    """Each check's result word and what the trace showed, by its name, as
    the report gives them: a line per check, what does not fit under it."""
    checks, name = {}, None
    for line in section(report, "Checks"):
        if line.startswith(" " * 18):
            checks[name][1] += " " + line.strip()
            continue
        name, why = line[18:].split(": ", 1)
        checks[name] = [line[2:18].rstrip(), why]
    return {name: tuple(said) for name, said in checks.items()}


MOTION_ROW = re.compile(r"^  (homing|move to -?\d+) +(\S+) +(\S+) +(\S+) +(-|\S+ m?s) +(\d+)"
                        r"(?: +(\d+))?  (.*)$")


def report_motions(report):
    """(motion, target, before, after, duration, reads, pauses, ended) of
    each motion; pauses None where the run has none."""
    return [MOTION_ROW.match(line).groups() for line in section(report, "Motions")[1:]
            if not line.startswith("  ...")]


CALL_ROW = re.compile(r"^ +(\d+) +(\d+\.\d{3})  (\S+(?: \S+)*) +(\S+) +(\d+)(?:  (.*))?$")


def joined_rows(lines):
    """The calls table's rows, each whole: what a row shows past the
    report's width goes on under its call, 22 columns in or more."""
    rows = []
    for line in lines:
        if line.startswith(" " * 22) and rows:
            rows[-1] += "  " + line.strip()
        else:
            rows.append(line)
    return rows


def report_calls(report):
    """(line, time, call, result, times, shows) of each row of calls."""
    rows = joined_rows(section(report, "Calls (time in seconds from the run's first line)")[1:])
    return [CALL_ROW.match(line).groups(default="") for line in rows
            if not line.startswith("  ...")]


def run_line(report):
    """The report's words on the run, from "From", its lines joined."""
    lines = report.splitlines()
    at = next(index for index, line in enumerate(lines) if line.startswith("From "))
    said = [lines[at]]
    for line in lines[at + 1:]:
        if not line.startswith("  "):
            break
        said.append(line.strip())
    return " ".join(said)


# ---- The page, read back ------------------------------------------------------------------

def cells(row):
    return [c for c in row.children if isinstance(c, pages.node)]


def page_of(path):
    return pages.dom_reader(Path(path).read_text(encoding="utf-8")).root


def page_checks(document):
    """Each check's row class, result badge (its class and word), what it
    expects and what the trace showed, by its name."""
    shown = {}
    for row in document.one("section", id="checks").all("tr", class_="check"):
        badge_cell, name_cell, why_cell = cells(row)
        badge = badge_cell.one("span")
        shown[name_cell.children[0]] = (row.attributes["class"], badge.attributes["class"],
                                        badge.text(), name_cell.one("span").text(),
                                        why_cell.text())
    return shown


def page_motions(document):
    """The cells' texts of each motion's row."""
    return [[cell.text() for cell in cells(row)]
            for row in document.one("section", id="motions").all("tr", class_="motion")]


def page_facts(document, section_id):
    return {row.one("th").text(): row.one("td").text()
            for row in document.one("section", id=section_id).all("tr")}


def page_calls(document):
    """The cells' texts of each row of calls."""
    return [[cell.text() for cell in cells(row)]
            for row in document.one("section", id="calls").one("tbody").all("tr")
            if "more" not in row.attributes.get("class", "").split()]
