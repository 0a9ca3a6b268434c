#!/usr/bin/env python3
"""Writes M4A files whose tag atoms (moov/udta/meta/ilst) are made by hand.

    scripts/craft-mp4-tags.py SOURCE.m4a FOLDER

SOURCE is an M4A file with its movie box after its media data, as ffmpeg
writes one (the sample offsets then stay where they are when the movie box
grows); each file written into FOLDER is it with another tag list: empty
values, huge values, values that are no UTF-8, cover art, numbers of the
wrong size, free-form items without their parts, a gapless item whose
fields are no numbers, and atoms that say they are larger than they are.
"""
import struct
import sys
from pathlib import Path


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def data(payload, kind=1):
    # The type (1: UTF-8 text, 13: JPEG, 14: PNG, 21: an integer, 0: bytes),
    # the locale, then the value.
    return box(b"data", struct.pack(">II", kind, 0) + payload)


def item(name, payload, kind=1):
    return box(name, data(payload, kind))


def free_form(mean, name, payload):
    parts = b""
    if mean is not None:
        parts += box(b"mean", b"\0\0\0\0" + mean)
    if name is not None:
        parts += box(b"name", b"\0\0\0\0" + name)
    return box(b"----", parts + (data(payload) if payload is not None else b""))


PNG = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0) +
       b"\0\0\0\0" + struct.pack(">I", 0) + b"IEND\xaeB`\x82")

VARIANTS = {
    "empty-values": item(b"\xa9nam", b"") + item(b"\xa9ART", b"") + box(b"\xa9alb", b"") +
    box(b"\xa9day", box(b"data", b"")) + item(b"trkn", b"", 0) + item(b"covr", b"", 13),
    "huge-values": item(b"\xa9nam", b"T" * 60000) + item(b"\xa9cmt", ("\u00e9" * 2000).encode()) +
    item(b"\xa9ART", b"a" * 4000) * 3,
    "not-utf8": item(b"\xa9nam", b"\xff\xfe\x00T\x00o\x00n\x00e") + item(b"\xa9ART", b"Caf\xe9 \xc3") +
    item(b"\xa9alb", "Tr\u00e4umerei".encode("utf-16-be"), 2) + item(b"\xa9gen", b"\xc0\x80\xed\xa0\x80") +
    free_form(b"com.apple.iTunes", b"\xff\xfeNAME", b"\x80\x81"),
    "cover-art": item(b"\xa9nam", b"Tone") + item(b"covr", PNG, 14) + item(b"covr", b"\xff\xd8\xff\xe0" + b"\0" * 64, 13) +
    item(b"covr", b"not a picture at all", 0),
    "numbers": item(b"trkn", b"\0\0\0\x03\0\x0c\0\0", 0) + item(b"disk", b"\0\0\0", 0) +
    item(b"tmpo", b"\xff\xff\xff\xff\xff\xff\xff\xff\xff", 21) + item(b"cpil", b"", 21) +
    item(b"gnre", b"\xff\xff", 0) + item(b"\xa9day", b"99999-99-99T99:99:99Z"),
    "free-form": free_form(b"com.apple.iTunes", b"MusicBrainz Track Id", b"0123") +
    free_form(None, b"NO MEAN", b"x") + free_form(b"com.apple.iTunes", None, b"no name") +
    free_form(b"com.apple.iTunes", b"EMPTY", None) + free_form(b"", b"", b"") +
    free_form(b"com.apple.iTunes", b"=", b"=") + free_form(b"com.apple.iTunes", b"iTunSMPB", b" zz 00000840 x"),
    "gapless-fields": free_form(b"com.apple.iTunes", b"iTunSMPB",
                                b" 00000000 00000840 000001CA 00000000FFFFFFFFFFFFFFFF 0 0") +
    free_form(b"com.apple.iTunes", b"iTunSMPB", b" 0 " + b"F" * 17 + b" 1 1"),
    "sizes-past-the-end": struct.pack(">I4s", 0x7FFFFFF0, b"\xa9nam") + struct.pack(">I4sII", 0x7FFFFFE0, b"data", 1, 0) +
    b"Tone",
    "many-items": b"".join(item(b"\xa9cmt", b"%d" % i) for i in range(3000)),
}


def boxes(b, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", b[at:at + 8])
        if size < 8 or at + size > end:
            break
        yield at, size, kind
        at += size


def find(b, start, end, kind):
    for at, size, k in boxes(b, start, end):
        if k == kind:
            return at, size
    raise SystemExit("no %s box" % kind.decode())


def with_tag_list(m4a, ilst_payload):
    """The file with its tag list replaced; every box around it resized."""
    moov = find(m4a, 0, len(m4a), b"moov")
    udta = find(m4a, moov[0] + 8, moov[0] + moov[1], b"udta")
    meta = find(m4a, udta[0] + 8, udta[0] + udta[1], b"meta")
    ilst = find(m4a, meta[0] + 12, meta[0] + meta[1], b"ilst")
    if moov[0] + moov[1] != len(m4a):
        raise SystemExit("the movie box is not the last box of the file")
    grown = len(ilst_payload) + 8 - ilst[1]
    out = bytearray(m4a[:ilst[0]] + box(b"ilst", ilst_payload) + m4a[ilst[0] + ilst[1]:])
    for at, size in (moov, udta, meta):
        struct.pack_into(">I", out, at, size + grown)
    return bytes(out)


def main():
    source, folder = Path(sys.argv[1]), Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    m4a = source.read_bytes()
    for name, payload in VARIANTS.items():
        (folder / ("crafted-ilst-" + name + ".m4a")).write_bytes(with_tag_list(m4a, payload))


if __name__ == "__main__":
    main()
