#!/usr/bin/env python3
"""Writes the seeds of the walk through what follows a file's stated audio.

    scripts/craft-beyond-seeds.py FILES_FOLDER SEEDS_FOLDER

For each file of FILES_FOLDER whose kind it knows (WAV and RF64, AIFF, CAF,
W64, MP4, ASF, Matroska, AU), finds where its stated audio ends and writes
into SEEDS_FOLDER the input of the walk from there: a first byte naming the
layout of the pieces after the audio (and whether a pad byte should follow
it), two bytes saying where the audio ends (least significant first), then
the file; once as it is, once with bytes after it that are nothing of its
kind, and once with an ID3v1 tag after those.
"""
import struct
import sys
from pathlib import Path

# The layouts, in the order the fuzz entry numbers them.
NONE, RIFF, AIFF, CAF, W64, MP4, ASF, MATROSKA = range(8)

W64_DATA = b"data\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a"
ASF_DATA = bytes.fromhex("3626b2758e66cf11a6d900aa0062ce6c")


def iff_end(b, order, sound):
    """Where the sound chunk of a RIFF (order "<") or AIFF (">") file ends;
    an RF64 file's data size stands in its ds64 chunk."""
    ds64 = None
    at = 12
    while at + 8 <= len(b):
        kind, size = b[at:at + 4], struct.unpack(order + "I", b[at + 4:at + 8])[0]
        if kind == b"ds64":
            ds64 = struct.unpack("<Q", b[at + 16:at + 24])[0]
        if kind == sound:
            if size == 0xFFFFFFFF and ds64 is not None:
                size = ds64
            return at + 8 + size, size & 1
        at += 8 + size + (size & 1)
    return None


def riff_end(b):
    return iff_end(b, "<", b"data")


def aiff_end(b):
    return iff_end(b, ">", b"SSND")


def caf_end(b):
    at = 8
    while at + 12 <= len(b):
        kind, size = b[at:at + 4], struct.unpack(">q", b[at + 4:at + 12])[0]
        if kind == b"data":
            return (len(b) if size < 0 else at + 12 + size), 0
        at += 12 + size
    return None


def w64_end(b):
    at = 40
    while at + 24 <= len(b):
        size = struct.unpack("<Q", b[at + 16:at + 24])[0]
        if size < 24:
            return None
        if b[at:at + 16] == W64_DATA:
            return at + size, 0
        at += size + (-size % 8)
    return None


def mp4_end(b):
    at, end = 0, None
    while at + 8 <= len(b):
        size, kind = struct.unpack(">I4s", b[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", b[at + 8:at + 16])[0]
        elif size == 0:
            size = len(b) - at
        if size < 8:
            break
        if kind == b"mdat":
            end = at + size
        at += size
    return None if end is None else (end, 0)


def asf_end(b):
    at = 0
    while at + 24 <= len(b):
        size = struct.unpack("<Q", b[at + 16:at + 24])[0]
        if size < 24:
            return None
        if b[at:at + 16] == ASF_DATA:
            return at + size, 0
        at += size
    return None


def vint(b, at):
    first = b[at]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    value = first & (0xFF >> length)
    for i in range(1, length):
        value = (value << 8) | b[at + i]
    return value, length


def matroska_end(b):
    at = 0
    while at + 2 <= len(b):
        ident_bytes = vint(b, at)[1]
        size, size_bytes = vint(b, at + ident_bytes)
        if b[at:at + 4] == b"\x18\x53\x80\x67":
            if size == (1 << (7 * size_bytes)) - 1:
                return None  # of no stated size: it runs to the end
            return at + ident_bytes + size_bytes + size, 0
        at += ident_bytes + size_bytes + size
    return None


def au_end(b):
    if b[:4] != b".snd":
        return None
    offset, size = struct.unpack(">II", b[4:12])
    return (len(b) if size == 0xFFFFFFFF else offset + size), 0


KINDS = [
    ((".rf64.wav", ".wav"), RIFF, riff_end),
    ((".aiff",), AIFF, aiff_end),
    ((".caf",), CAF, caf_end),
    ((".w64",), W64, w64_end),
    ((".m4a", ".mov"), MP4, mp4_end),
    ((".wma",), ASF, asf_end),
    ((".mka", ".mkv", ".webm"), MATROSKA, matroska_end),
    ((".au",), NONE, au_end),
]


def main():
    files, seeds = Path(sys.argv[1]), Path(sys.argv[2])
    seeds.mkdir(parents=True, exist_ok=True)
    junk = bytes((i * 37 + 11) & 0xFF or 1 for i in range(300))
    id3v1 = b"TAG" + b"Tone".ljust(30, b"\0") + bytes(94) + b"\xff"
    for path in sorted(files.iterdir()):
        for suffixes, layout, find in KINDS:
            if not path.name.endswith(suffixes):
                continue
            data = path.read_bytes()
            try:
                found = find(data)
            except (IndexError, struct.error):
                found = None
            if found is None or found[0] > 0xFFFF or found[0] > len(data):
                break
            end, odd = found
            head = bytes([layout | (8 if odd else 0)]) + struct.pack("<H", end)
            for variant, extra in (("", b""), ("-junk", junk), ("-junk-tag", junk + id3v1)):
                (seeds / (path.name + variant)).write_bytes(head + data + extra)
            break


if __name__ == "__main__":
    main()
