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

A line that is not a trace line raises TraceError, which names the line
number and what is wrong; a file whose last line lacks its newline was cut
off, and so does its last line.
"""

import re
from dataclasses import dataclass, field
from typing import Any, Iterable, Iterator, List, Optional

OPERATIONS = (
    "enumerate_wheels", "wheels_free_enumeration", "open_zelm", "close_zelm",
    "exit_zelm", "get_zelm_status", "get_zelm_description", "clear_error_zelm",
    "home_zelm", "move_zelm", "read_wheel_names_zelm", "read_filter_names_zelm",
)
PAUSE = "Sleep"
NAME_SLOT_SIZE = 9
NAME_SLOTS = {"read_wheel_names_zelm": 12, "read_filter_names_zelm": 8}

STATUS_FIELDS = ("report_id", "homed", "homing", "moving", "position", "error")
DESCRIPTION_FIELDS = ("report_id", "firmware_major", "firmware_minor",
                      "firmware_revision", "filter_count", "wheel_id",
                      "centering_offset")

_STAMP = re.compile(r"(\d+)\.(\d{6})")
_CALL = re.compile(r"([A-Za-z_][A-Za-z_0-9]*)\(")
_WORDS = ("wheel", "null", "unknown", "list", "unread")


class TraceError(ValueError):
    """A line that is not a trace line: `number` and `reason` say where and
    what."""

    def __init__(self, number, reason):
        super().__init__(f"line {number}: {reason}")
        self.number = number
        self.reason = reason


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

    def fail(self, what):
        raise TraceError(self.number, f"column {self.base + self.at + 1}: {what}")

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


def decode_serial(text, number=0):
    """L"..." as the trace writes it, back to the text."""
    if not (text.startswith('L"') and text.endswith('"') and len(text) >= 3):
        raise TraceError(number, f"not a serial number: {text}")
    body, out, at = text[2:-1], [], 0
    while at < len(body):
        char = body[at]
        if char != "\\":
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
                raise TraceError(number, f"bad escape in serial number: {text}")
            code = int(digits, 16)
            if code > 0x10FFFF:
                raise TraceError(number, f"bad escape in serial number: {text}")
            out.append(chr(code))
            at += 2 + size
        else:
            raise TraceError(number, f"bad escape in serial number: {text}")
    return "".join(out)


def decode_slot(text, number=0):
    """One name slot "..." back to its 9 bytes."""
    if not (text.startswith('"') and text.endswith('"') and len(text) >= 2):
        raise TraceError(number, f"not a name slot: {text}")
    body, out, at = text[1:-1], bytearray(), 0
    while at < len(body):
        if body[at] == "\\":
            digits = body[at + 2:at + 4]
            if body[at + 1:at + 2] != "x" or not re.fullmatch(r"[0-9a-fA-F]{2}", digits):
                raise TraceError(number, f"bad escape in name slot: {text}")
            out.append(int(digits, 16))
            at += 4
        else:
            code = ord(body[at])
            if not 0x20 <= code < 0x7F:
                raise TraceError(number, f"bad byte in name slot: {text}")
            out.append(code)
            at += 1
    if len(out) != NAME_SLOT_SIZE:
        raise TraceError(number, f"a name slot holds {NAME_SLOT_SIZE} bytes, "
                                 f"not {len(out)}: {text}")
    return bytes(out)


def decode_letter(text, number=0):
    if re.fullmatch(r"'.'", text):
        return ord(text[1])
    if re.fullmatch(r"0x[0-9a-f]{2}", text):
        return int(text, 16)
    raise TraceError(number, f"not a letter: {text}")


def _decode_argument(text, number):
    if text.startswith('L"'):
        return decode_serial(text, number)
    if text.startswith("'"):
        return decode_letter(text, number)
    if re.fullmatch(r"0x[0-9a-f]+", text):
        return int(text, 16)
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if text in _WORDS or re.fullmatch(r"list entry \d+", text):
        return text
    raise TraceError(number, f"not an argument: {text}")


def _split_arguments(text, number):
    if text == "":
        return []
    reader, parts = _Reader(text, number), []
    while True:
        parts.append(reader.until((", ",)))
        if reader.done():
            return parts
        reader.take(", ")


def _fields(text, names, number, what):
    """key=value pairs in the order given, then unread=aa,bb,cc."""
    values, items = {}, text.split(" ")
    expected = list(names) + ["unread"]
    if [item.partition("=")[0] for item in items] != expected:
        raise TraceError(number, f"{what} must be {' '.join(k + '=' for k in expected)}")
    for item in items:
        key, _, value = item.partition("=")
        if key == "unread":
            if not re.fullmatch(r"[0-9a-f]{2},[0-9a-f]{2},[0-9a-f]{2}", value):
                raise TraceError(number, f"unread must be three hex bytes: {value}")
            values[key] = [int(b, 16) for b in value.split(",")]
        elif key == "wheel_id":
            values[key] = decode_letter(value, number)
        elif re.fullmatch(r"-?\d+", value):
            values[key] = int(value)
        else:
            raise TraceError(number, f"{key} is not a number: {value}")
    return values


def _device_list(text, number):
    reader, entries = _Reader(text, number), []
    while not reader.done():
        if reader.peek("..."):
            reader.take("...")
            entries.append({"truncated": True})
        else:
            reader.take("{")
            parts = _split_arguments(reader.until(("}",)), number)
            reader.take("}")
            if len(parts) != 3:
                reader.fail("a device entry is {type word, type word, serial}")
            words = []
            for word in parts[:2]:
                if not re.fullmatch(r"0x[0-9a-f]{4}", word):
                    reader.fail(f"not a type word: {word}")
                words.append(int(word, 16))
            serial = None if parts[2] == "null" else decode_serial(parts[2], number)
            entries.append({"type_id_1": words[0], "type_id_2": words[1],
                            "serial_number": serial})
        if not reader.done():
            reader.take(" ")
    return entries


def _slots(text, call, number):
    reader, slots = _Reader(text, number), []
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


def _contents(call, text, number):
    if call == "enumerate_wheels":
        return _device_list(text, number)
    if call == "get_zelm_status":
        return _fields(text, STATUS_FIELDS, number, "a status")
    if call == "get_zelm_description":
        return _fields(text, DESCRIPTION_FIELDS, number, "a description")
    if call in NAME_SLOTS:
        return _slots(text, call, number)
    raise TraceError(number, f"{call} fills nothing, yet the line shows contents")


def parse_line(line, number):
    """One line (without its newline) as a Record."""
    stamp, space, text = line.partition(" ")
    match = _STAMP.fullmatch(stamp)
    if not match or not space:
        raise TraceError(number, "no time stamp (seconds with six decimals, "
                                 "then a space)")
    record = Record(number=number, time=int(match[1]) + int(match[2]) / 1e6,
                    stamp=stamp, call="", text=text)
    reader = _Reader(text, number, len(stamp) + 1)
    call = _CALL.match(text)
    if not call or (call[1] not in OPERATIONS and call[1] != PAUSE):
        raise TraceError(number, "not a call of the wheel library or a pause")
    record.call = call[1]
    reader.at = call.end()
    record.argument_texts = _split_arguments(reader.until((")",)), number)
    reader.take(")")
    if record.is_pause:
        if not reader.done() or len(record.argument_texts) != 1 or \
                not re.fullmatch(r"\d+", record.argument_texts[0]):
            raise TraceError(number, "a pause is Sleep(milliseconds) alone")
        record.arguments = [int(record.argument_texts[0])]
        return record
    record.arguments = [_decode_argument(a, number) for a in record.argument_texts]
    reader.take(" = ")
    record.result = reader.until((" -> ", " !! "))
    if re.fullmatch(r"-?\d+", record.result):
        record.value = int(record.result)
    elif record.result not in ("list", "wheel", "null"):
        raise TraceError(number, f"not a result: {record.result!r}")
    if reader.peek(" -> "):
        reader.take(" -> ")
        record.contents = _contents(record.call, reader.until((" !! ",)), number)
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
                                     "the trace is truncated")
        record = parse_line(line[:-1], number)
        if last is not None and record.time < last:
            raise TraceError(number, "the time stamp goes back in time")
        last = record.time
        yield record


def read_trace(path) -> List[Record]:
    """Every record of the trace file at `path`. Bytes outside ASCII
    are a TraceError too: a trace is ASCII."""
    with open(path, "rb") as file:
        data = file.read()
    lines = data.split(b"\n")
    texts = []
    for number, raw in enumerate(lines, 1):
        if number == len(lines):
            if raw:
                texts.append(_decode(raw, number))
            break
        texts.append(_decode(raw, number) + "\n")
    return list(parse_trace(texts))


def _decode(raw, number):
    try:
        return raw.decode("ascii")
    except UnicodeDecodeError as error:
        raise TraceError(number, f"column {error.start + 1}: a byte outside "
                                 "ASCII: this is not a trace") from None
