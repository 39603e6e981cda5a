#!/usr/bin/env python3
"""Writes the hand-made seeds of the tallwind fuzz targets. Run it from this folder.

reader_job_walk: jobs as long as the language monitor walks them. The monitor
checks the first buffer it collects, at least 64 KiB, so the seeds are that long:
whole jobs of several pages with real-sized image blocks, and the first 64 KiB of
a one-page job whose image runs on past the buffer's end. Written with the same
wire-format writer as the job builder's golden files.

qwp_responses: a well-formed answer to every request of this printer's own
command sequence in the target, so that its turning of replies is reached at once.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "writer"))
from make_golden import FLS, MND, Stream, tag  # noqa: E402

MONITOR_FIRST_BUFFER = 64 * 1024
MAX_LEN = 128 * 1024  # the target's -max_len

MEDIA = ["YMCX 8x12 Glossy", "YMCX 8x10 Matte", "YMCX 6x8 Glossy", "YMCX 8x12 Matte"]


def page(s, number, width, height, pattern):
    n = s.number
    s.command(MND, "BgnLPage", "Normal", n(number, 4))
    s.command(MND, "SetLPage", "", n(width + 8, 4) + n(height + 4, 4))
    s.command(MND, "ImSpec", "Size", n(width, 4) + n(height, 4) + n(width, 4) + n(0, 4))
    s.command(FLS, "ImPositn", "Specify", n(4, 4) + n(2, 4))
    s.command(FLS, "PgCopies", "", n(1 + number % 3, 4))
    if number % 2:
        s.command(FLS, "PgMirror", "Horiz")
    s.command(FLS, "PgRotate", "Auto")
    s.command(FLS, "CutList", "", b"".join(n(100 * (i + 1), 2) for i in range(number % 5)))
    for base in (0x10, 0x40, 0x80):  # blue, green, red
        plane = bytes((base + x * pattern + y) & 0xFF for y in range(height) for x in range(width))
        s.command(FLS, "Data", "Block", tag("Image"), plane)
    s.command(MND, "EndLPage")


def job_start(s, media):
    s.header()
    s.command(MND, "BgnJob", "Print", tag("V001.000"))
    s.command(FLS, "SrtJbDef", "Setup")
    s.command(FLS, "JbMkMed", "Name", s.name(media))
    s.command(FLS, "PgMedia", "Name", s.name('8"'))
    s.command(FLS, "JbLam", "On" if len(media) % 2 else "Off")
    s.command(FLS, "StpJbDef")


def pages_job(encoding):
    """A whole job of as many pages as fill the monitor's first buffer."""
    s = Stream(encoding)
    job_start(s, MEDIA[len(encoding) % len(MEDIA)])
    number = 1
    while len(s.out) < MONITOR_FIRST_BUFFER:
        page(s, number, 64, 48, number)
        number += 1
    s.command(MND, "EndJob")
    assert MONITOR_FIRST_BUFFER <= len(s.out) <= MAX_LEN
    return bytes(s.out)


def first_buffer(encoding):
    """The first 64 KiB of a one-page job: the image goes on past the end."""
    s = Stream(encoding)
    job_start(s, "YMCX 8x12 Glossy")
    page(s, 1, 240, 120, 3)
    s.command(MND, "EndJob")
    assert len(s.out) > MONITOR_FIRST_BUFFER
    return bytes(s.out[:MONITOR_FIRST_BUFFER])


def answer(command, sub, data=b""):
    return b"QWP1" + bytes([command, sub]) + bytes(10) + struct.pack(">I", len(data)) + data


def tallwind_session():
    """Answers in the order the target's printer-specific sequence asks."""
    out = bytearray()
    status = {0x40: 16, 0x05: 28, 0x82: 4, 0x80: 8, 0x04: 6}
    for kind, size in status.items():
        for _ in range(2):  # into a vector, then into a block
            out += answer(0x06, kind, bytes(range(1, size + 1)))
    out += answer(0x06, 0x03, bytes(range(1, 15)))
    for kind in (1, 2, 3):
        for _ in range(2):
            out += answer(0x0C, kind, bytes(i & 0xFF for i in range(528)))
    for item, size in ((1, 16), (5, 10), (4, 20), (8, 40), (36, 4)):
        out += answer(0x81, item, bytes(range(size)))
    out += answer(0x80, 36)
    out += answer(0x82, 0, struct.pack(">I", 7))
    out += answer(0x0F, 5)
    out += answer(0x12, 1)
    return bytes(out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    for encoding in ("BinIntel", "AEHMotrl"):
        write(f"corpus/reader_job_walk/long_pages_{encoding.lower()}.lxo", pages_job(encoding))
    for encoding in ("BinMotrl", "AEHIntel"):
        write(f"corpus/reader_job_walk/first_buffer_{encoding.lower()}.lxo", first_buffer(encoding))
    write("corpus/qwp_responses/tallwind_session", tallwind_session())
