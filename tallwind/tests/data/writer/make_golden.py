#!/usr/bin/env python3
"""Writes the golden job streams the job builder's tests compare against.

Built straight from the wire format (28-byte command headers, the 60-byte stream
header, the four encodings), independently of the C++ writer, so that a fault in
the writer cannot hide in its own expectations. Run it from this folder.
"""
import struct

ESC = b"\x1b"
MND, FLS = ESC + b"Mnd", ESC + b"Fls"
ENCODINGS = ["BinIntel", "BinMotrl", "AEHIntel", "AEHMotrl"]


def tag(text):
    assert len(text) <= 8
    return text.ljust(8).encode("ascii")


class Stream:
    def __init__(self, encoding):
        self.encoding = encoding
        self.hex = encoding.startswith("AEH")
        self.intel = encoding.endswith("Intel")
        self.out = bytearray()

    def header(self):
        params = (tag("RPrinter") + tag(self.encoding)).hex().upper().encode()
        self.out += MND + tag("LEXANTO") + tag("V001.001") + b"00000020" + params

    def number(self, value, width):
        order = "<" if self.intel else ">"
        return struct.pack(order + {1: "B", 2: "H", 4: "I", 8: "Q"}[width], value)

    def encode(self, raw):
        return raw.hex().upper().encode() if self.hex else raw

    def length_field(self, value):
        if self.hex:
            return self.number(value, 4).hex().upper().encode()
        return self.number(value, 8)

    def command(self, flush, command, sub="", params=b"", payload=b""):
        body = self.encode(params)
        data = self.encode(payload)
        self.out += flush + tag(command) + tag(sub) + self.length_field(len(body) + len(data))
        self.out += body + data

    def name(self, text):
        raw = text.encode("ascii")
        return raw + b"\0" * (64 - len(raw))


def print_job(encoding):
    s = Stream(encoding)
    n = s.number
    s.header()
    s.command(MND, "BgnJob", "Print", tag("V001.000"))
    s.command(FLS, "SrtJbDef", "Setup")
    s.command(FLS, "JbMkMed", "Name", s.name("YMCX 8x12 Glossy"))
    s.command(FLS, "PgMedia", "Name", s.name('8"'))
    s.command(FLS, "JbLam", "On")
    s.command(FLS, "StpJbDef")
    s.command(MND, "BgnLPage", "Normal", n(1, 4))
    s.command(MND, "SetLPage", "", n(10, 4) + n(6, 4))
    s.command(MND, "ImSpec", "Size", n(4, 4) + n(3, 4) + n(4, 4) + n(0, 4))
    s.command(FLS, "ImPositn", "Specify", n(2, 4) + n(1, 4))
    s.command(FLS, "ImSharp", "SetLevel", n(255, 1) + n(18, 1))
    s.command(FLS, "PgCopies", "", n(2, 4))
    s.command(FLS, "PgMirror", "Horiz")
    s.command(FLS, "PgRotate", "Auto")
    s.command(FLS, "CutList", "", n(300, 2) + n(0x0A0B, 2))
    for base in (0x10, 0x40, 0x80):  # blue, green, red
        s.command(FLS, "Data", "Block", tag("Image"), bytes(base + i for i in range(12)))
    s.command(MND, "EndLPage")
    s.command(MND, "EndJob")
    return s.out


def config_job(encoding):
    s = Stream(encoding)
    s.header()
    s.command(MND, "BgnJob", "SetConfg", tag("V001.000"))
    s.command(FLS, "CtSlot", "", s.number(2, 2))
    s.command(FLS, "BgnCalT")
    s.command(FLS, "CtFormat", "Raw", s.number(0, 8))
    table = b"".join(struct.pack(">H", i * 85) for i in range(768))
    s.command(FLS, "Data", "Block", tag("CalTable"), table)
    s.command(FLS, "EndCalT")
    s.command(MND, "EndJob")
    return s.out


if __name__ == "__main__":
    for encoding in ENCODINGS:
        for name, build in (("print_job", print_job), ("config_job", config_job)):
            with open(f"{name}.{encoding}.lxo", "wb") as f:
                f.write(build(encoding))
