#!/usr/bin/env python3
"""Writes the seed corpus: small inputs that take a run down each of its paths.

Each input lists the fake library's answers in the order the run asks for
them; see fake_wheels.cpp for how each answer is read. Records are in the
machine's byte order (little-endian here).

    fuzz/make_seeds.py [DIRECTORY]     # default: fuzz/corpus next to this file
"""
import pathlib
import struct
import sys


def result(code=0):
    if -128 < code < 128:
        return struct.pack('<b', code)
    return b'\x80' + struct.pack('<i', code)


def char(c):
    return bytes([ord(c)]) if ord(c) < 0x80 else b'\x80' + struct.pack('<I', ord(c))


def devices(*entries):
    out = bytes([len(entries)])
    for type_id_1, type_id_2, serial in entries:
        out += struct.pack('<HH', type_id_1, type_id_2) + bytes([len(serial)])
        out += b''.join(char(c) for c in serial)
    return out


def opened(ok=True):
    return b'\x00' if ok else b'\x01'


def status(repeats=0, code=0, report_id=10, homed=0, homing=0, moving=0,
           position=0, error=0, unread=(0, 0, 0)):
    return bytes([repeats]) + result(code) + struct.pack(
        '<hBBBBhhBB', report_id, homed, homing, moving, unread[0], position,
        error, unread[1], unread[2])


FOREVER = 0xFF


def description(code=0, report_id=11, firmware=(2, 1, 7), filter_count=5,
                wheel_id=b'C', centering_offset=12, unread=(0, 0, 0)):
    return result(code) + struct.pack(
        '<hhhhhbBhBB', report_id, *firmware, filter_count,
        struct.unpack('<b', wheel_id)[0], unread[0], centering_offset,
        unread[1], unread[2])


def names(code=0, *pieces):
    """Pieces are (offset, data) or (offset, data, length): a length past the
    table's end is cut short there, so only the bytes that fit are taken."""
    out = result(code) + bytes([len(pieces)])
    for offset, data, *length in pieces:
        out += bytes([offset, length[0] if length else len(data)]) + data
    return out


DESK = devices((0x1A5C, 3, 'ZW-2408-0117'), (0x1A5C, 5, 'ZW-2411-0342'))
START = DESK + opened() + status() + description()


def sweep(count):
    """Moves from `count` down to 1, each done on its first status read."""
    return b''.join(result(0) + status() for _ in range(count))


def seeds():
    yield 'no_wheels', devices()
    yield 'open_fails', DESK + opened(False)
    yield 'status_fails', DESK + opened() + status(code=-2**31)
    yield 'description_fails', (DESK + opened() + status(error=-4) + result(5)
                                + description(code=-1))
    yield 'homing_refused', START + result(1)
    yield 'homing_status_fails', (START + result(0) + status(repeats=3, homing=1)
                                  + status(code=-5))
    yield 'homing_given_up', START + result(0) + status(repeats=FOREVER, homing=255)
    yield 'reread_fails', START + result(0) + status() + description(code=-3)
    yield 'move_fails', (START + result(0) + status() + description(filter_count=3)
                         + result(0) + status() + result(-7))
    yield 'moving_given_up', (START + result(0) + status() + description(filter_count=2)
                              + result(0) + status(repeats=FOREVER, moving=1))
    # Hundreds of reads with a flag set, then the wait ends.
    yield 'long_wait', (START + result(0) + status(repeats=63, homing=1) * 16
                        + status() + description(filter_count=2)
                        + (result(0) + status(repeats=63, moving=9) * 3 + status()) * 2)
    # Past the input's end every call succeeds: 300 positions, empty names.
    yield 'many_positions', START + result(0) + status() + description(filter_count=300)
    yield 'names_edge_cases', (
        devices((0, 0xFFFF, ''), (0xBEEF, 1, 'two\nlines'), (1, 2, 'x' * 40))
        + opened() + status(homed=1, position=3, error=1, unread=(0xAA, 0xBB, 0xCC))
        + result(-9)
        + description(firmware=(-1, 0, 32767), filter_count=2, wheel_id=b'\n',
                      centering_offset=-32768, unread=(0xDD, 0xEE, 0xFF))
        + result(0) + status() + description(filter_count=2, wheel_id=b'\0')
        + sweep(2)
        + names(-1, (0, b'Broad\0'), (9, b'NINECHARS'), (18, b'EIGHTCHR\0'),
                (27, b'a\nb\tc\0'), (90, b'\xff\xfe\x01'), (107, b'c', 200))
        + names(3, (0, bytes(range(1, 73))))  # wheel A: no slot terminated
        + names(0)                            # wheel B: nothing written
        + names(0, (71, b'!', 2), (63, b'Clear\0'))
        + b''.join(names(0, (0, b'L\0'), (9, b'R\0')) for _ in range(8))
        + result(-3) + result(7) + result(127))


def main():
    here = pathlib.Path(__file__).resolve().parent
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / 'corpus'
    target.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (target / name).write_bytes(data)


if __name__ == '__main__':
    main()
