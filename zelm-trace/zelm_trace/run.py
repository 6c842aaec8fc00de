"""What a trace says about the run: its waits, its failure, the calls that
broke the contract. The report and the timeline are both drawn from it."""

from dataclasses import dataclass, field
from typing import List, Optional

from .trace import Record

# The message the program ends with when a call fails, by operation; the
# result contracts of the wheel library say what a failure is.
FAILURE_MESSAGES = {
    "enumerate_wheels": "No ZELM Filter Wheels found",
    "open_zelm": "ERROR, could not open wheel",
    "get_zelm_status": "ERROR reading status",
    "get_zelm_description": "ERROR reading description",
    "home_zelm": "ERROR homing wheel",
    "move_zelm": "ERROR moving",
}


def failed(record: Record) -> bool:
    """Whether the call's result is a failure by its operation's contract."""
    if record.call in ("enumerate_wheels", "open_zelm"):
        return record.result == "null"
    if record.call in ("get_zelm_status", "get_zelm_description"):
        return record.value is not None and record.value < 0
    if record.call in ("home_zelm", "move_zelm"):
        return record.value != 0
    return False


@dataclass
class Wait:
    """A motion and the status reads that waited for it: from the call that
    started it to the read that showed its flag clear."""
    kind: str                      # "homing" or "moving"
    started: Record                # home_zelm or move_zelm
    target: Optional[int] = None   # a move's position
    reads: List[Record] = field(default_factory=list)
    pauses: int = 0
    outcome: str = "not waited for"  # "ended", "gave up", "status read failed"

    @property
    def flag(self):
        return self.kind

    @property
    def start(self):
        return self.started.time

    @property
    def end(self):
        return self.reads[-1].time if self.reads else self.started.time

    @property
    def duration(self):
        return self.end - self.start

    @property
    def name(self):
        return "homing" if self.kind == "homing" else f"move to {self.target}"


@dataclass
class Failure:
    record: Record
    message: str
    why: str


@dataclass
class Run:
    records: List[Record]
    calls: List[Record]
    waits: List[Wait]
    failure: Optional[Failure]
    violations: List[Record]
    pauses: int

    @property
    def start(self):
        return self.records[0].time if self.records else 0.0

    @property
    def end(self):
        return self.records[-1].time if self.records else 0.0

    @property
    def status_reads(self):
        return [r for r in self.calls if r.call == "get_zelm_status"]


def analyse(records: List[Record]) -> Run:
    calls = [r for r in records if not r.is_pause]
    waits, wait, failure = [], None, None
    for record in records:
        if record.is_pause:
            if wait is not None:
                wait.pauses += 1
            continue
        if wait is not None:
            if record.call == "get_zelm_status" and wait.outcome == "waiting":
                wait.reads.append(record)
                if failed(record):
                    wait.outcome = "status read failed"
                    if failure is None:
                        failure = Failure(record, FAILURE_MESSAGES[record.call],
                                          f"{record.call} returned {record.result}")
                elif record.contents and record.contents.get(wait.flag) == 0:
                    wait.outcome = "ended"
                continue
            if wait.outcome == "waiting":
                # Another call while the flag still read set: the program gave
                # up on the wait.
                wait.outcome = "gave up" if wait.reads else "not waited for"
                if failure is None and wait.reads:
                    failure = Failure(wait.reads[-1], FAILURE_MESSAGES[wait.started.call],
                                      f"{wait.flag} still set after {len(wait.reads)} "
                                      f"status reads over {wait.duration * 1000:.1f} ms")
            wait = None
        if failure is None and failed(record):
            failure = Failure(record, FAILURE_MESSAGES[record.call],
                              f"{record.call} returned {record.result}")
        if record.call in ("home_zelm", "move_zelm") and record.value == 0 \
                and record.fault is None:
            wait = Wait("homing" if record.call == "home_zelm" else "moving", record,
                        target=record.arguments[1] if record.call == "move_zelm" else None,
                        outcome="waiting")
            waits.append(wait)
    if wait is not None and wait.outcome == "waiting":
        wait.outcome = "trace ends"
    violations = [r for r in calls if r.fault is not None]
    pauses = sum(1 for r in records if r.is_pause)
    return Run(records, calls, waits, failure, violations, pauses)
