"""Reads a call trace, line by line, into records.

A trace line is

    <seconds> <call>(<arguments>) = <result>[ -> <contents>][ !! <reason>]

or, for a pause that the tests' traced platform wrote, `<seconds> Sleep(N)`.

parse_trace(lines) yields one Record per line, in order:

    number     the line's number, from 1
    time       the monotonic time stamp, in seconds (float)
    stamp      the time stamp as written ("84213.402117")
    call       the operation's name, or "Sleep" for a pause
    arguments  the arguments, decoded (see below); [] for none
    argument_texts
               the arguments as written
    result     the result as written ("0", "-1", "list", "wheel", "null");
               None for a pause
    value      the result as an int when it is a number, else None
    contents   what the call filled or returned, decoded (see below), or
               None when the line shows none
    fault      the contract-violation reason after " !! ", or None
    text       the line after the time stamp, as written

Arguments decode as: a type word 0x1a5c -> int; a decimal -> int; a letter
'A' or 0x41 (read_filter_names_zelm's second argument) -> int; a serial
L"..." -> str; a handle or list word ("wheel", "null", "unknown", "list",
"list entry 2", "unread") -> that str.

Contents decode by call:

    enumerate_wheels         a list of dicts {"type_id_1": int,
                             "type_id_2": int, "serial_number": str or None},
                             and "truncated": True as the last item's only
                             key when the list was cut
    get_zelm_status          a dict of report_id, homed, homing, moving,
                             position, error (ints) and "unread": [3 ints]
    get_zelm_description     a dict of report_id, firmware_major,
                             firmware_minor, firmware_revision, filter_count,
                             wheel_id (the byte, 0 to 255), centering_offset
                             and "unread": [3 ints]
    read_wheel_names_zelm,   a list of bytes objects, one per slot (12 or 8),
    read_filter_names_zelm   each of 9 bytes

Only what the trace writes is read: each operation with its own arguments
(as many as it has, each of its kind), a result of its kind, and numbers
that the interface's types hold (32-bit results and positions, 16-bit
fields, 8-bit flags and letters, four-digit type words). A line that is not
a trace line raises TraceError, which names the line number and what is
wrong; a file whose last line lacks its newline was cut off, and its
TraceError is marked `truncated`. A file whose lines all end in CR LF reads
as the same trace.
"""

import errno
import os
import re
import stat
from dataclasses import dataclass, field
from typing import Any, Iterable, Iterator, List, Optional

# Each operation's arguments as its line shows them (the records that a read
# fills are its contents, not arguments) and its result's kind, in the order
# and with the names of the interface's list of operations.
OPERATIONS = {
    "enumerate_wheels": ((), "list"),
    "wheels_free_enumeration": ((("head", "list"),), "int32"),
    "open_zelm": ((("type_id_1", "word"), ("type_id_2", "word"),
                   ("serial_number", "serial")), "handle"),
    "close_zelm": ((("wheel", "handle"),), "int32"),
    "exit_zelm": ((), "int32"),
    "get_zelm_status": ((("wheel", "handle"),), "int32"),
    "get_zelm_description": ((("wheel", "handle"),), "int32"),
    "clear_error_zelm": ((("wheel", "handle"),), "int32"),
    "home_zelm": ((("wheel", "handle"),), "int32"),
    "move_zelm": ((("wheel", "handle"), ("position", "int32")), "int32"),
    "read_wheel_names_zelm": ((("wheel", "handle"),), "int32"),
    "read_filter_names_zelm": ((("wheel", "handle"), ("wheel_letter", "letter")),
                               "int32"),
}
PAUSE = "Sleep"
NAME_SLOT_SIZE = 9
NAME_SLOTS = {"read_wheel_names_zelm": 12, "read_filter_names_zelm": 8}
# The entries a device list's line shows before its "..." mark.
LONGEST_DEVICE_LIST = 1024

INT8U = (0, 0xFF)
INT16 = (-0x8000, 0x7FFF)
INT32 = (-0x80000000, 0x7FFFFFFF)
# Each field's type's range, in the order the line shows them; wheel_id is a
# letter.
STATUS_FIELDS = {"report_id": INT16, "homed": INT8U, "homing": INT8U,
                 "moving": INT8U, "position": INT16, "error": INT16}
DESCRIPTION_FIELDS = {"report_id": INT16, "firmware_major": INT16,
                      "firmware_minor": INT16, "firmware_revision": INT16,
                      "filter_count": INT16, "wheel_id": None,
                      "centering_offset": INT16}
# The stamp is microseconds in a signed 64-bit count; a pause's milliseconds
# are 32 bits.
LONGEST_STAMP_US = 2 ** 63 - 1
LONGEST_PAUSE_MS = 2 ** 32 - 1

_STAMP = re.compile(r"(0|[1-9][0-9]{0,12})\.([0-9]{6})")
_CALL = re.compile(r"([A-Za-z_][A-Za-z_0-9]*)\(")
_INTEGER = re.compile(r"0|-?[1-9][0-9]*")
_LIST_ENTRY = re.compile(r"list entry [1-9][0-9]{0,19}")
_ARGUMENT_WORDS = {"handle": ("wheel", "null", "unknown"),
                   "list": ("list", "null", "unknown")}
_RESULT_WORDS = {"handle": ("wheel", "null"), "list": ("list", "null")}
_KINDS = {"word": "a type word (0x and four hex digits)",
          "handle": "wheel, null or unknown",
          "list": "list, list entry N, null or unknown",
          "serial": 'L"...", null or unread',
          "int32": "a 32-bit integer",
          "letter": "a letter ('A', or 0x and two hex digits)"}


def shown(text, longest=40):
    """Text from a line as a message shows it: printable ASCII as it is,
    other bytes as \\xHH, and no longer than `longest` characters."""
    if len(text) > longest:
        text = text[:longest - 3] + "..."
    return "".join(c if " " <= c <= "~" else f"\\x{ord(c):02x}" for c in text)


class TraceError(ValueError):
    """A line that is not a trace line: `number` and `reason` say where and
    what. `truncated`: the line was cut off, the lines before it were
    sound."""

    def __init__(self, number, reason, truncated=False):
        super().__init__(f"line {number}: {reason}")
        self.number = number
        self.reason = reason
        self.truncated = truncated


@dataclass
class Record:
    number: int
    time: float
    stamp: str
    call: str
    arguments: List[Any] = field(default_factory=list)
    argument_texts: List[str] = field(default_factory=list)
    result: Optional[str] = None
    value: Optional[int] = None
    contents: Any = None
    fault: Optional[str] = None
    text: str = ""

    @property
    def is_pause(self):
        return self.call == PAUSE


class _Reader:
    """A cursor over one line's text; raises TraceError on what does not
    fit."""

    def __init__(self, text, number, base=0):
        # base: where the text starts in its line, for the columns.
        self.text, self.at, self.number, self.base = text, 0, number, base

    def column(self, at=None):
        return self.base + (self.at if at is None else at) + 1

    def fail(self, what, at=None):
        raise TraceError(self.number, f"column {self.column(at)}: {what}")

    def peek(self, token):
        return self.text.startswith(token, self.at)

    def take(self, token):
        if not self.peek(token):
            self.fail(f"expected {token!r}")
        self.at += len(token)

    def done(self):
        return self.at >= len(self.text)

    def until(self, stops):
        """The text up to the first of `stops` outside quotes."""
        start = self.at
        while not self.done() and not any(self.peek(s) for s in stops):
            if self.peek('L"') or self.peek('"'):
                self.quoted()
            elif self.peek("'"):
                self.letter()
            else:
                self.at += 1
        return self.text[start:self.at]

    def quoted(self):
        """A "..." or L"..." text: its escapes kept as written."""
        start = self.at
        if self.peek("L"):
            self.at += 1
        self.take('"')
        while True:
            if self.done():
                self.at = start
                self.fail("unterminated quoted text")
            char = self.text[self.at]
            self.at += 1 if char != "\\" else 2
            if char == '"':
                return self.text[start:self.at]

    def letter(self):
        start = self.at
        self.take("'")
        if self.at + 2 > len(self.text) or self.text[self.at + 1] != "'":
            self.fail("a letter is one character in single quotes")
        self.at += 2
        return self.text[start:self.at]


def integer(text, low, high, what, number=0):
    """A decimal as the trace writes it, within low to high."""
    if not _INTEGER.fullmatch(text):
        raise TraceError(number, f"{what}: not a whole number: {shown(text)}")
    if len(text) > 24 or not low <= int(text) <= high:
        raise TraceError(number, f"{what}: {shown(text)} is out of range "
                                 f"({low} to {high})")
    return int(text)


def decode_serial(text, number=0):
    """L"..." as the trace writes it, back to the text."""
    if not (text.startswith('L"') and text.endswith('"') and len(text) >= 3):
        raise TraceError(number, f"not a serial number: {shown(text)}")
    body, out, at = text[2:-1], [], 0
    bad = f"bad escape in serial number: {shown(text)}"
    while at < len(body):
        char = body[at]
        if char != "\\":
            if not " " <= char <= "~":
                raise TraceError(number, f"bad character in serial number: "
                                         f"{shown(text)}")
            out.append(char)
            at += 1
            continue
        kind = body[at + 1:at + 2]
        if kind in ('"', "\\"):
            out.append(kind)
            at += 2
        elif kind in ("u", "U"):
            size = 4 if kind == "u" else 8
            digits = body[at + 2:at + 2 + size]
            if len(digits) != size or not re.fullmatch(r"[0-9a-fA-F]+", digits):
                raise TraceError(number, bad)
            code = int(digits, 16)
            if code > 0x10FFFF:
                raise TraceError(number, bad)
            if code == 0:
                # A NUL ends a serial: no library can hand one over.
                raise TraceError(number, f"a NUL inside a serial number: "
                                         f"{shown(text)}")
            out.append(chr(code))
            at += 2 + size
        else:
            raise TraceError(number, bad)
    return "".join(out)


def decode_slot(text, number=0):
    """One name slot "..." back to its 9 bytes."""
    if not (text.startswith('"') and text.endswith('"') and len(text) >= 2):
        raise TraceError(number, f"not a name slot: {shown(text)}")
    body, out, at = text[1:-1], bytearray(), 0
    while at < len(body):
        if body[at] == "\\":
            digits = body[at + 2:at + 4]
            if body[at + 1:at + 2] != "x" or not re.fullmatch(r"[0-9a-fA-F]{2}", digits):
                raise TraceError(number, f"bad escape in name slot: {shown(text)}")
            out.append(int(digits, 16))
            at += 4
        else:
            code = ord(body[at])
            if not 0x20 <= code < 0x7F:
                raise TraceError(number, f"bad byte in name slot: {shown(text)}")
            out.append(code)
            at += 1
    if len(out) != NAME_SLOT_SIZE:
        raise TraceError(number, f"a name slot holds {NAME_SLOT_SIZE} bytes, "
                                 f"not {len(out)}: {shown(text)}")
    return bytes(out)


def decode_letter(text, number=0):
    if re.fullmatch(r"'[ -~]'", text) and text[1] not in "'\\":
        return ord(text[1])
    if re.fullmatch(r"0x[0-9a-f]{2}", text):
        return int(text, 16)
    raise TraceError(number, f"not a letter: {shown(text)}")


def _argument(kind, text, what, number):
    """One argument of the kind the operation takes, decoded."""
    if kind == "int32":
        return integer(text, *INT32, what, number)
    if kind == "word" and re.fullmatch(r"0x[0-9a-f]{4}", text):
        return int(text, 16)
    if kind == "letter" and (text.startswith("'") or text.startswith("0x")):
        return decode_letter(text, number)
    if kind == "serial":
        if text in ("null", "unread"):
            return text
        if text.startswith('L"'):
            return decode_serial(text, number)
    if text in _ARGUMENT_WORDS.get(kind, ()):
        return text
    if kind == "list" and _LIST_ENTRY.fullmatch(text) and text != "list entry 1":
        return text
    raise TraceError(number, f"{what}: not {_KINDS[kind]}: {shown(text)}")


def _arguments(reader, call):
    """The arguments after the call's "(", up to and with its ")"."""
    opening, parts = reader.at, []
    while True:
        at = reader.at
        parts.append((reader.until((", ", ")")), at))
        if not reader.peek(", "):
            break
        reader.take(", ")
    reader.take(")")
    if parts == [("", opening)]:
        parts = []
    if call == PAUSE:
        if len(parts) != 1:
            reader.fail("a pause is Sleep(milliseconds)", opening)
        return [parts[0][0]], [integer(parts[0][0], 0, LONGEST_PAUSE_MS,
                                       "the pause", reader.number)]
    kinds = OPERATIONS[call][0]
    if len(parts) != len(kinds):
        names = ", ".join(name for name, _ in kinds)
        takes = "no arguments" if not kinds else \
            f"{len(kinds)} argument{'' if len(kinds) == 1 else 's'} ({names})"
        reader.fail(f"{call} takes {takes}, the line shows {len(parts)}", opening)
    values = []
    for (text, at), (name, kind) in zip(parts, kinds):
        try:
            values.append(_argument(kind, text, f"{call}'s {name}", reader.number))
        except TraceError as error:
            reader.fail(error.reason, at)
    return [text for text, _ in parts], values


def _fields(text, ranges, number, what):
    """key=value pairs in the order given, then unread=aa,bb,cc."""
    values, items = {}, text.split(" ")
    expected = list(ranges) + ["unread"]
    if [item.partition("=")[0] for item in items] != expected:
        raise TraceError(number, f"{what} must be {' '.join(k + '=' for k in expected)}")
    for item in items:
        key, _, value = item.partition("=")
        if key == "unread":
            if not re.fullmatch(r"[0-9a-f]{2},[0-9a-f]{2},[0-9a-f]{2}", value):
                raise TraceError(number, f"{what}'s unread: not three hex bytes: "
                                         f"{shown(value)}")
            values[key] = [int(b, 16) for b in value.split(",")]
        elif ranges[key] is None:
            try:
                values[key] = decode_letter(value, number)
            except TraceError:
                raise TraceError(number, f"{what}'s {key}: not {_KINDS['letter']}: "
                                         f"{shown(value)}") from None
        else:
            values[key] = integer(value, *ranges[key], f"{what}'s {key}", number)
    return values


def _device_list(text, number, base):
    reader, entries = _Reader(text, number, base), []
    while not reader.done():
        if entries and entries[-1].get("truncated"):
            reader.fail("the device list goes on after its '...' mark")
        if reader.peek("..."):
            if len(entries) != LONGEST_DEVICE_LIST:
                reader.fail(f"a device list is cut only after {LONGEST_DEVICE_LIST} "
                            f"entries, not after {len(entries)}")
            reader.take("...")
            entries.append({"truncated": True})
        else:
            reader.take("{")
            inside = reader.until(("}",))
            parts = _Reader(inside, number)
            fields = [parts.until((", ",))]
            while parts.peek(", "):
                parts.take(", ")
                fields.append(parts.until((", ",)))
            reader.take("}")
            if len(fields) != 3:
                reader.fail("a device entry is {type word, type word, serial}")
            words = []
            for word in fields[:2]:
                if not re.fullmatch(r"0x[0-9a-f]{4}", word):
                    reader.fail(f"not {_KINDS['word']}: {shown(word)}")
                words.append(int(word, 16))
            serial = None if fields[2] == "null" else decode_serial(fields[2], number)
            entries.append({"type_id_1": words[0], "type_id_2": words[1],
                            "serial_number": serial})
        if not reader.done():
            reader.take(" ")
    return entries


def _slots(text, call, number, base):
    reader, slots = _Reader(text, number, base), []
    while not reader.done():
        if not reader.peek('"'):
            reader.fail("expected a quoted name slot")
        slots.append(decode_slot(reader.quoted(), number))
        if not reader.done():
            reader.take(" ")
    if len(slots) != NAME_SLOTS[call]:
        raise TraceError(number, f"{call} fills {NAME_SLOTS[call]} name slots, "
                                 f"the line shows {len(slots)}")
    return slots


def _contents(record, text, number, base):
    call = record.call
    if call == "enumerate_wheels":
        if record.result == "null":
            raise TraceError(number, "enumerate_wheels returned null, yet the line "
                                     "shows a device list")
        return _device_list(text, number, base)
    if call in ("get_zelm_status", "get_zelm_description"):
        if record.value < 0:
            raise TraceError(number, f"{call} failed, yet the line shows its record")
        if call == "get_zelm_status":
            return _fields(text, STATUS_FIELDS, number, "the status")
        return _fields(text, DESCRIPTION_FIELDS, number, "the description")
    if call in NAME_SLOTS:
        return _slots(text, call, number, base)
    raise TraceError(number, f"{call} fills nothing, yet the line shows contents")


def parse_line(line, number):
    """One line (without its newline) as a Record."""
    stamp, space, text = line.partition(" ")
    match = _STAMP.fullmatch(stamp)
    if not match or not space:
        raise TraceError(number, "no time stamp (seconds with six decimals, "
                                 "then a space)")
    micros = int(match[1]) * 1000000 + int(match[2])
    if micros > LONGEST_STAMP_US:
        raise TraceError(number, f"the time stamp {stamp} is out of range")
    record = Record(number=number, time=micros / 1e6, stamp=stamp, call="", text=text)
    reader = _Reader(text, number, len(stamp) + 1)
    call = _CALL.match(text)
    if not call or (call[1] not in OPERATIONS and call[1] != PAUSE):
        raise TraceError(number, "not a call of the wheel library or a pause")
    record.call = call[1]
    reader.at = call.end()
    record.argument_texts, record.arguments = _arguments(reader, record.call)
    if record.is_pause:
        if not reader.done():
            reader.fail("a pause is Sleep(milliseconds) alone")
        return record
    reader.take(" = ")
    at = reader.at
    record.result = reader.until((" -> ", " !! "))
    kind = OPERATIONS[record.call][1]
    if kind == "int32":
        try:
            record.value = integer(record.result, *INT32, "the result", number)
        except TraceError as error:
            reader.fail(error.reason, at)
    elif record.result not in _RESULT_WORDS[kind]:
        reader.fail(f"the result: not {' or '.join(_RESULT_WORDS[kind])}: "
                    f"{shown(record.result)}", at)
    if reader.peek(" -> "):
        reader.take(" -> ")
        base = reader.column() - 1
        record.contents = _contents(record, reader.until((" !! ",)), number, base)
    elif record.result == "list":
        raise TraceError(number, "enumerate_wheels returned list, yet the line "
                                 "shows no device list")
    if reader.peek(" !! "):
        reader.take(" !! ")
        record.fault = text[reader.at:]
        if not record.fault:
            reader.fail("a contract mark without its reason")
    elif not reader.done():
        reader.fail("unexpected text after the result")
    return record


def parse_trace(lines: Iterable[str]) -> Iterator[Record]:
    """Records from lines as a text file gives them (newlines kept)."""
    last = None
    for number, line in enumerate(lines, 1):
        if not line.endswith("\n"):
            raise TraceError(number, "the line is cut off (no newline): "
                                     "the trace is truncated", truncated=True)
        if line.partition(" ")[2].startswith(("run: ", "calling: ", "no library: ")):
            continue
        record = parse_line(line[:-1], number)
        if last is not None and record.time < last:
            raise TraceError(number, "the time stamp goes back in time")
        last = record.time
        yield record


def read_trace(path) -> List[Record]:
    """Every record of the trace file at `path`. A trace is ASCII; its lines
    end in LF, or all of them in CR LF (a trace copied through Windows)."""
    with open(path, "rb") as file:
        mode = os.fstat(file.fileno()).st_mode
        # A device such as /dev/zero would never end.
        if not (stat.S_ISREG(mode) or stat.S_ISFIFO(mode)):
            raise OSError(errno.EINVAL, "not a regular file or a pipe")
        data = file.read()
    lines = data.split(b"\n")
    crlf = len(lines) > 1 and lines[0].endswith(b"\r")
    texts = []
    for number, raw in enumerate(lines, 1):
        last = number == len(lines)
        if crlf and raw.endswith(b"\r"):
            raw = raw[:-1]
        elif crlf and not last:
            raise TraceError(number, "the line ends in LF alone, the lines "
                                     "before it in CR LF")
        text = _decode(raw, number)
        if last:
            if raw:
                texts.append(text)
            break
        texts.append(text + "\n")
    return list(parse_trace(texts))


def _decode(raw, number):
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError as error:
        raise TraceError(number, f"column {error.start + 1}: a byte outside "
                                 "ASCII") from None
    if "\r" in text:
        raise TraceError(number, f"column {text.index(chr(13)) + 1}: a carriage "
                                 "return inside the line")
    return text
