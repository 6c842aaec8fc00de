"""zelm-trace: reads a call trace of the wheel library and shows the run.

  zelm-trace report TRACE              the run as tables
  zelm-trace timeline TRACE -o FILE    the run as an SVG picture
  zelm-trace scenario TRACE            a simulator scenario that replays it
"""

import argparse
import json
import os
import sys

from .trace import TraceError, read_trace


def _records(path):
    try:
        return read_trace(path)
    except OSError as error:
        raise SystemExit(f"zelm-trace: {path!r}: cannot read: {error.strerror}")
    except MemoryError:
        raise SystemExit(f"zelm-trace: {path!r}: cannot read: too large to hold")
    except TraceError as error:
        # A cut-off line says so itself; every other fault is a file that is
        # not a trace.
        suffix = "" if error.truncated else ": not a trace of the wheel library"
        raise SystemExit(f"zelm-trace: {path!r}: {error}{suffix}")


def _write(path, text):
    try:
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    except OSError as error:
        raise SystemExit(f"zelm-trace: {path!r}: cannot write: {error.strerror}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="zelm-trace", description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    report = commands.add_parser("report", help="the run as tables")
    report.add_argument("trace")
    timeline = commands.add_parser("timeline", help="the run as an SVG picture")
    timeline.add_argument("trace")
    timeline.add_argument("-o", "--output", required=True, help="the SVG file to write")
    scenario = commands.add_parser("scenario", help="a scenario that replays the run")
    scenario.add_argument("trace")
    args = parser.parse_args(argv)

    records = _records(args.trace)
    if args.command == "report":
        from .report import report as make_report
        sys.stdout.write(make_report(records))
    elif args.command == "timeline":
        from .timeline import timeline as make_timeline
        # A path that is not UTF-8 still makes a title the SVG can hold.
        shown_path = os.fsencode(args.trace).decode("utf-8", "replace")
        _write(args.output, make_timeline(records, title=f"zelm-exerciser run: {shown_path}"))
    else:
        try:
            from .scenario import scenario_from_trace
        except ImportError:
            raise SystemExit("zelm-trace: scenario: not available in this build")
        try:
            replay = scenario_from_trace(
                records, lambda text: print(f"zelm-trace: {args.trace!r}: {text}",
                                            file=sys.stderr))
        except ValueError as error:
            raise SystemExit(f"zelm-trace: {args.trace!r}: {error}")
        sys.stdout.write(json.dumps(replay, indent=1) + "\n")
    return 0
