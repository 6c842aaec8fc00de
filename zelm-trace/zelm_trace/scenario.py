"""Turns a call trace into a simulator scenario that replays it.

scenario_from_trace(records, warn) takes the records that trace.parse_trace (or
trace.read_trace) gives and returns the scenario as a dict, ready for
json.dump. Run against the simulator with that scenario, a caller that makes
the recorded calls is given back what was recorded, call by call:

- "devices": the device list of the first enumerate_wheels (a serial that is
  not Unicode text as its character codes, a null one as null). What the
  simulator cannot give back is said through `warn`: a list that the trace
  cut after its first entries is replayed as those entries alone;
- "open_fails": true when an open that went ahead returned null;
- "description": the first description read, so that moves are judged by
  its filter count before any read;
- "results": for every numbered call of every operation that the simulator
  scripts, its recorded result, and for a read what it gave: the status or
  description with all its fields and unread bytes, the 9 bytes of every
  name slot; for home_zelm and move_zelm the recorded motion time, from the
  call to the first status read that showed its flag clear;
- "status" and "motion": for any read past the recorded ones (a wait that the
  caller's own clock ends makes as many as its time allows), the last status
  read with its flag still set, as the flag last read, for good.

Every call counts in the numbering, pauses aside. A call that the trace marks
as breaking the contract is counted but not scripted: the simulator refuses
it again by itself. A status read gives back the recorded flags, so a wait
polls as many times as it did in the recorded run.
"""

from typing import Any, Callable, Dict, Iterable, List, Optional

from .trace import LONGEST_DEVICE_LIST

# The operations whose calls a scenario scripts one by one; enumerate_wheels
# and open_zelm answer from "devices" and "open_fails".
SCRIPTED = (
    "wheels_free_enumeration", "close_zelm", "exit_zelm", "get_zelm_status",
    "get_zelm_description", "clear_error_zelm", "home_zelm", "move_zelm",
    "read_wheel_names_zelm", "read_filter_names_zelm",
)
READS = {
    "get_zelm_status": "status",
    "get_zelm_description": "description",
    "read_wheel_names_zelm": "names",
    "read_filter_names_zelm": "names",
}
MOTION_FLAGS = {"home_zelm": "homing", "move_zelm": "moving"}
# An open refused for this reason never reached the library.
LIST_FREED = "device list freed"
# The longest motion the simulator takes, in ms.
LONGEST_MOTION_MS = 2 ** 31 - 1


def _serial(text: Optional[str]):
    """A serial as the scenario takes it: text, its character codes, or null
    for a device listed with none."""
    if text is None:
        return None
    if any(0xD800 <= ord(c) <= 0xDFFF for c in text):
        return [ord(c) for c in text]
    return text


def _devices(record, warn) -> List[Dict[str, Any]]:
    devices = []
    for entry in record.contents or []:
        if entry.get("truncated"):
            warn(f"line {record.number}: the trace shows only the first "
                 f"{LONGEST_DEVICE_LIST} entries of the device list: the replay "
                 f"lists those {LONGEST_DEVICE_LIST} alone")
            break
        devices.append({"type_id_1": entry["type_id_1"],
                        "type_id_2": entry["type_id_2"],
                        "serial_number": _serial(entry["serial_number"])})
    return devices


def _read_contents(call: str, contents):
    if call in ("get_zelm_status", "get_zelm_description"):
        return dict(contents)
    return [list(slot) for slot in contents]


def motion_ms(records: List[Any], at: int) -> Optional[int]:
    """The time from the motion started at records[at] to the first status
    read after it that shows its flag clear; None when none did."""
    started = records[at]
    flag = MOTION_FLAGS[started.call]
    for record in records[at + 1:]:
        if record.call in MOTION_FLAGS and record.fault is None:
            return None  # another motion took its place first
        if (record.call == "get_zelm_status" and record.fault is None
                and record.contents is not None and record.contents[flag] == 0):
            return min(LONGEST_MOTION_MS,
                       max(0, round((record.time - started.time) * 1000)))
    return None


def _after_the_recording(records: List[Any]) -> Dict[str, Any]:
    """What reads past the recorded ones report: the last status read, and a
    motion flag that stays as it was last read."""
    statuses = [r.contents for r in records
                if r.call == "get_zelm_status" and r.fault is None
                and r.contents is not None]
    if not statuses:
        return {}
    last = dict(statuses[-1])
    flags = [s[f] for s in statuses for f in ("homing", "moving") if s[f]]
    motion = {"homing_reads": "forever", "moving_reads": "forever"}
    if flags:
        motion["flag_value"] = flags[-1]
    return {"status": last, "motion": motion}


def scenario_from_trace(records: Iterable[Any],
                        warn: Callable[[str], None] = lambda _: None) -> Dict[str, Any]:
    """The scenario that replays the calls of `records` (see the module's
    docstring); `warn` is given each thing that it cannot replay as
    recorded."""
    records = [r for r in records if not r.is_pause]
    scenario: Dict[str, Any] = {}
    results: Dict[str, Dict[str, Any]] = {}
    counts = dict.fromkeys(SCRIPTED, 0)
    listed = opened = described = False

    for at, record in enumerate(records):
        call = record.call
        if call == "enumerate_wheels":
            if not listed:
                scenario["devices"] = _devices(record, warn)
                listed = True
            continue
        if call == "open_zelm":
            if record.fault != LIST_FREED and not opened:
                scenario["open_fails"] = record.result == "null"
                opened = True
            continue
        counts[call] += 1
        if record.fault is not None:
            continue
        answer: Dict[str, Any] = {"result": record.value}
        if call in READS and record.contents is not None:
            answer[READS[call]] = _read_contents(call, record.contents)
            if call == "get_zelm_description" and not described:
                scenario["description"] = dict(record.contents)
                described = True
        if call in MOTION_FLAGS and record.value == 0:
            ms = motion_ms(records, at)
            if ms is not None:
                answer["motion_ms"] = ms
        if len(answer) == 1:
            if record.value == 0:
                continue  # what an unscripted call returns
            answer = record.value
        results.setdefault(call, {})[str(counts[call])] = answer

    scenario.setdefault("devices", [])
    scenario.update(_after_the_recording(records))
    if results:
        scenario["results"] = results
    return scenario
