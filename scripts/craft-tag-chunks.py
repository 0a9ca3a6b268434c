#!/usr/bin/env python3
"""Writes small files whose tags lie in chunks of their own, made by hand.

    scripts/craft-tag-chunks.py FOLDER

Into FOLDER/riff: WAV files written as a stream (the sizes of the form and of
the data chunk 0xFFFFFFFF, the data running to the end of the file) with tag
chunks after the data: a LIST of INFO fields and an "id3 " chunk, and an
"ID3 " chunk of odd size without its pad byte. Into FOLDER/container_tags
(after a first byte that has the file read under a name ending in .caf; the
reader goes by the file's first bytes): a CAF file with an info chunk and an
"ID3 " chunk after its data, and an RF64 file with a LIST of INFO fields and
an "id3 " chunk after its data. Each holds a few hundred samples of a tone.
"""
import math
import struct
import sys
from pathlib import Path

RATE = 8000
FRAMES = 200


def tone(big_endian):
    order = ">" if big_endian else "<"
    return b"".join(struct.pack(order + "h", int(8000 * math.sin(2 * math.pi * 440 * i / RATE)))
                    for i in range(FRAMES))


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2(texts, padding=0):
    # An ID3v2.4 tag of UTF-8 text frames, then padding.
    frames = b""
    for frame, text in texts:
        body = b"\x03" + text.encode("utf-8")
        frames += frame + syncsafe(len(body)) + b"\x00\x00" + body
    frames += b"\x00" * padding
    return b"ID3\x04\x00\x00" + syncsafe(len(frames)) + frames


def riff_chunk(kind, body, pad=True):
    out = kind + struct.pack("<I", len(body)) + body
    return out + (b"\x00" if pad and len(body) % 2 else b"")


def info_list(fields):
    body = b"INFO"
    for name, text in fields:
        body += riff_chunk(name, text.encode("utf-8") + b"\x00")
    return riff_chunk(b"LIST", body)


def streamed_wav(after):
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + riff_chunk(b"fmt ", fmt) + b"data" +
            struct.pack("<I", 0xFFFFFFFF) + tone(False) + after)


def rf64(after):
    # The form's and the data's sizes in the ds64 chunk, theirs 0xFFFFFFFF.
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    samples = tone(False)
    chunks = riff_chunk(b"fmt ", fmt) + b"data" + struct.pack("<I", 0xFFFFFFFF) + samples + after
    ds64 = riff_chunk(b"ds64", struct.pack("<QQQI", 4 + 36 + len(chunks), len(samples), FRAMES, 0))
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + chunks


def caf_chunk(kind, body):
    return kind + struct.pack(">Q", len(body)) + body


def caf(after):
    desc = struct.pack(">d4sIIIII", float(RATE), b"lpcm", 0, 2, 1, 1, 16)
    info = struct.pack(">I", 2) + b"title\x00Title long\x00artist\x00Someone\x00"
    return (b"caff\x00\x01\x00\x00" + caf_chunk(b"desc", desc) + caf_chunk(b"info", info) +
            caf_chunk(b"data", b"\x00\x00\x00\x00" + tone(True)) + after)


def main():
    folder = Path(sys.argv[1])
    riff = folder / "riff"
    tags = folder / "container_tags"
    riff.mkdir(parents=True, exist_ok=True)
    tags.mkdir(parents=True, exist_ok=True)
    texts = [(b"TIT2", "Title"), (b"TPE1", "Someone"), (b"TCOM", "Composer")]
    (riff / "crafted-streamed-wav-info-and-id3-chunks").write_bytes(
        streamed_wav(info_list([(b"INAM", "Title long"), (b"IART", "Someone")]) +
                     riff_chunk(b"id3 ", id3v2(texts, 20))))
    (riff / "crafted-streamed-wav-odd-id3-chunk-unpadded").write_bytes(
        streamed_wav(riff_chunk(b"ID3 ", id3v2(texts, 20), pad=False)))
    (tags / "crafted-rf64-info-and-id3-chunks").write_bytes(
        b"\x00" + rf64(info_list([(b"INAM", "Title long")]) + riff_chunk(b"id3 ", id3v2(texts))))
    (tags / "crafted-caf-info-and-id3-chunks").write_bytes(
        b"\x00" + caf(caf_chunk(b"ID3 ", id3v2([(b"TIT2", "Other"), (b"TCOM", "Composer")]))))


if __name__ == "__main__":
    main()
