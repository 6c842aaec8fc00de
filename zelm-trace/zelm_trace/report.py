"""zelm-trace report: the run as tables of text."""

from .run import analyse


def _ms(seconds):
    return f"{seconds * 1000:.1f}"


def _shown(record):
    """The part of a call's contents worth a column."""
    contents = record.contents
    if contents is None:
        return ""
    if record.call == "enumerate_wheels":
        return f"{len(contents)} wheel" + ("s" if len(contents) != 1 else "")
    if record.call == "get_zelm_status":
        return " ".join(f"{key}={contents[key]}"
                        for key in ("position", "homed", "homing", "moving", "error"))
    if record.call == "get_zelm_description":
        return f"filter_count={contents['filter_count']}"
    return ""


def _call_rows(run):
    """One row per call; a run of identical calls (pauses between them
    aside) is one row with its count."""
    rows = []
    for record in run.calls:
        call = record.text.split(" = ", 1)[0]
        key = (call, record.result, _shown(record), record.fault)
        if rows and rows[-1]["key"] == key:
            rows[-1]["count"] += 1
            continue
        rows.append({"key": key, "record": record, "count": 1})
    return rows


def _count(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


def report(records):
    """The report's text, lines ending in newlines."""
    run = analyse(records)
    start = run.start
    out = ["Calls (times in ms from the first line)\n",
           f"{'line':>6} {'time':>9}  {'call':<44} {'result':<7} {'times':>5}  shows\n"]
    for row in _call_rows(run):
        record, (call, result, shown, fault) = row["record"], row["key"]
        mark = f"  !! {fault}" if fault else ""
        out.append(f"{record.number:>6} {_ms(record.time - start):>9}  {call:<44} "
                   f"{result:<7} {row['count']:>5}  {shown}{mark}".rstrip() + "\n")

    out.append("\nWaits\n")
    out.append(f"{'wait':<12} {'start':>9} {'end':>9} {'duration':>9} {'reads':>5} "
               f"{'pauses':>6}  outcome\n")
    for wait in run.waits:
        out.append(f"{wait.name:<12} {_ms(wait.start - start):>9} {_ms(wait.end - start):>9} "
                   f"{_ms(wait.duration):>9} {len(wait.reads):>5} {wait.pauses:>6}  "
                   f"{wait.outcome}\n")
    if not run.waits:
        out.append("none\n")

    out.append("\nFailure\n")
    if run.failure:
        failure = run.failure
        out.append(f"line {failure.record.number}: {failure.record.text}\n")
        out.append(f"  {failure.why}: the run ends \"{failure.message}\"\n")
    else:
        out.append("none\n")

    out.append("\nContract violations\n")
    for record in run.violations:
        out.append(f"line {record.number}: {record.text}\n")
    if not run.violations:
        out.append("none\n")

    failure = f"failed at line {run.failure.record.number} (\"{run.failure.message}\")" \
        if run.failure else "no failure"
    out.append(f"\nSummary: {_count(len(run.calls), 'call')}, "
               f"{_count(len(run.status_reads), 'status read')}, {_count(run.pauses, 'pause')}, "
               f"{_count(len(run.waits), 'wait')} in {_ms(run.end - start)} ms; {failure}; "
               f"{_count(len(run.violations), 'contract violation')}\n")
    return "".join(out)
