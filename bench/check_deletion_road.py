#!/usr/bin/env python3
"""Runs the deletion road over real music and counts what it does.

Where the Debian package wesnoth-1.16-music is installed, a few of its pieces
(orchestral music, as the game ships it in Ogg Vorbis) are decoded to WAV and
encoded again the ways users' files are made: MP3 at a constant and a variable
bit rate, with and without their Info header (lame, ffmpeg), Ogg Vorbis, Ogg
Vorbis of two streams one after another (a chained file), Opus (one stream
and chained), AAC in M4A, FLAC, WavPack with its MD5 checksum, TTA, MP3 and
MP2 with the CRC of every frame, AC3 and E-AC3. Each file is also cut short
(at half, by one byte, by about three frames, by one byte with an ID3v1 tag
after the cut) and damaged (2000 bytes in its middle overwritten, and 4096
zeroed). The built program then
restores every file unattended, with "Delete After Processing" on, each in a
scratch folder of its own and with its settings and data in a scratch home.

Further kinds: two MP3 files with their own Info headers joined end to end,
WavPack without its MD5, AIFF, W64, CAF, Vorbis in WebM and Matroska, and
files written as to a pipe or by a live recorder (WAV, FLAC, Opus in WebM),
whose whole files state no length and are kept too. Each file is also cut
exactly between two frames three quarters through; a stream that counts
nothing (an MP3 without Info, MP2, AC3, E-AC3) cut so is whole in itself and
goes, which the table marks as blind.

It prints, for each kind, how many whole files went to the trash (for a kind
that states no length: stayed) and how many cut or damaged ones stayed, then
every file that did otherwise with the program's exit status and its report.
A cut exactly between two frames of a stream that counts nothing cannot be
seen: such a cut, when the byte counts happen to fall there, goes too.

Uses Python's standard library, ffmpeg, lame, oggenc, opusenc, flac and wavpack.

    bench/check_deletion_road.py [--program build/ui/velmarod] [--pieces 3]
        [--seconds 20] [--jobs 3]
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music"
HERE = os.path.dirname(os.path.abspath(__file__))

# name, output extension, and how a WAV becomes it: a list of commands, each
# a list of arguments in which {in} and {out} stand for the files. A chained
# file is two halves encoded apart and joined.
KINDS = [
    ("mp3-cbr-info", "mp3", [["lame", "--quiet", "-b", "192", "{in}", "{out}"]]),
    ("mp3-vbr-info", "mp3", [["lame", "--quiet", "-V", "2", "{in}", "{out}"]]),
    ("mp3-cbr-no-info", "mp3", [["lame", "--quiet", "-t", "-b", "192", "{in}", "{out}"]]),
    ("mp3-vbr-no-info", "mp3", [["lame", "--quiet", "-t", "-V", "2", "{in}", "{out}"]]),
    ("mp3-ffmpeg-vbr", "mp3", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libmp3lame", "-q:a", "4",
                                "{out}"]]),
    ("mp3-ffmpeg-no-info", "mp3", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libmp3lame", "-b:a",
                                    "192k", "-write_xing", "0", "{out}"]]),
    ("ogg", "ogg", [["oggenc", "--quiet", "-q", "5", "-o", "{out}", "{in}"]]),
    ("ogg-chained", "ogg", "chained-ogg"),
    ("opus", "opus", [["opusenc", "--quiet", "{in}", "{out}"]]),
    ("opus-chained", "opus", "chained-opus"),
    ("m4a-aac", "m4a", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "aac", "-b:a", "192k", "{out}"]]),
    ("flac", "flac", [["flac", "--silent", "-f", "-o", "{out}", "{in}"]]),
    ("wavpack-md5", "wv", [["wavpack", "-q", "-y", "-m", "{in}", "-o", "{out}"]]),
    ("tta", "tta", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "tta", "{out}"]]),
    ("mp3-crc", "mp3", [["lame", "--quiet", "-p", "-b", "192", "{in}", "{out}"]]),
    ("mp2-crc", "mp2", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libtwolame", "-error_protection", "1",
                         "-b:a", "256k", "{out}"]]),
    ("ac3", "ac3", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "ac3", "{out}"]]),
    ("eac3", "eac3", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "eac3", "{out}"]]),
    ("mp3-joined", "mp3", "joined-mp3"),
    ("wavpack", "wv", [["wavpack", "-q", "-y", "{in}", "-o", "{out}"]]),
    ("aiff", "aiff", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "{out}"]]),
    ("w64", "w64", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "{out}"]]),
    ("caf", "caf", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "{out}"]]),
    ("webm-vorbis", "webm", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libvorbis", "{out}"]]),
    ("mka-vorbis", "mka", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libvorbis", "{out}"]]),
    # Written as to a pipe or by a live recorder: nothing in them says how
    # long they are, so even a whole one is kept.
    ("wav-pipe", "wav", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-f", "wav", "-seekable", "0", "{out}"]]),
    ("flac-pipe", "flac", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-f", "flac", "-seekable", "0", "{out}"]]),
    ("webm-opus-live", "webm", [["ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libopus", "-live", "1",
                                 "-seekable", "0", "{out}"]]),
]

# Kinds whose whole files state no length: kept like their cuts.
UNSTATED = {"wav-pipe", "flac-pipe", "webm-opus-live"}
# Streams that count nothing: a cut exactly between two frames leaves a
# shorter whole stream, which goes (the declared blind spot).
BLIND_BETWEEN_FRAMES = {"mp3-cbr-no-info", "mp3-vbr-no-info", "mp3-ffmpeg-no-info", "mp2-crc", "ac3", "eac3"}

TOOLS = ["ffmpeg", "lame", "oggenc", "opusenc", "flac", "wavpack"]


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **kwargs)


def encode(commands, source, target):
    for command in commands:
        args = [target if a == "{out}" else source if a == "{in}" else a for a in command]
        if run(args).returncode != 0:
            raise RuntimeError("could not run " + " ".join(args))


def encode_chained(kind, source, target, work):
    """Two halves of the WAV, encoded apart and joined into one file."""
    halves = []
    seconds = float(run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                         source]).stdout.decode().strip())
    for index in range(2):
        half = os.path.join(work, "half%d.wav" % index)
        cut = ["-t", str(seconds / 2)] if index == 0 else ["-ss", str(seconds / 2)]
        if run(["ffmpeg", "-v", "error", "-y", "-i", source] + cut + [half]).returncode != 0:
            raise RuntimeError("could not split " + source)
        encoded = os.path.join(work, "half%d.%s" % (index, "ogg" if kind == "chained-ogg" else "opus"))
        if kind == "chained-ogg":
            encode([["oggenc", "--quiet", "-q", "5", "-o", "{out}", "{in}"]], half, encoded)
        else:
            encode([["opusenc", "--quiet", "{in}", "{out}"]], half, encoded)
        halves.append(encoded)
    with open(target, "wb") as out:
        for half in halves:
            with open(half, "rb") as f:
                out.write(f.read())


def encode_joined(source, target, work):
    """Two halves of the WAV as MP3 files of lame's, each with its own Info
    header, joined end to end as a user joins two sides."""
    seconds = float(run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                         source]).stdout.decode().strip())
    with open(target, "wb") as out:
        for index in range(2):
            half = os.path.join(work, "side%d.wav" % index)
            cut = ["-t", str(seconds / 2)] if index == 0 else ["-ss", str(seconds / 2)]
            if run(["ffmpeg", "-v", "error", "-y", "-i", source] + cut + [half]).returncode != 0:
                raise RuntimeError("could not split " + source)
            encoded = os.path.join(work, "side%d.mp3" % index)
            encode([["lame", "--quiet", "-V", "2", "{in}", "{out}"]], half, encoded)
            with open(encoded, "rb") as f:
                out.write(f.read())


def frame_starts(path):
    """Where the packets of the file's first sound stream start, as ffprobe lists them."""
    printed = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos", "-of",
                   "csv=p=0", path]).stdout.decode()
    return sorted(int(line) for line in printed.split() if line.strip().isdigit())


def variants(data, seed, starts):
    """The whole file, its cuts and its damage: (variant, bytes, whole)."""
    rng = random.Random(seed)
    damaged = bytearray(data)
    middle = len(data) // 2
    for i in range(middle, min(len(data), middle + 2000)):
        damaged[i] = rng.randrange(256)
    zeroed = bytearray(data)
    zeroed[middle:middle + 4096] = bytes(len(zeroed[middle:middle + 4096]))
    tag = b"TAG" + b"x" * 125
    # A half that ends exactly where a frame begins is a cut between frames.
    half = "cut-half-between-frames" if len(data) // 2 in starts else "cut-half"
    return [
        ("whole", data, True),
        (half, data[: len(data) // 2], False),
        ("cut-1-byte", data[:-1], False),
        ("cut-1000-bytes", data[:-1000], False),
        ("cut-1-byte-tagged", data[:-1] + tag, False),
        ("damaged", bytes(damaged), False),
        ("zeroed", bytes(zeroed), False),
    ] + [("cut-between-frames", data[:at], False) for at in starts[len(starts) * 3 // 4:][:1]]


def settings_file(path, lines=()):
    """The settings file of a run that deletes its sources, with more lines ("type, tab, name, tab, value")."""
    lines = [
        "4\tDelete After Processing\t1",
        "4\tWarn Low Disk Space\t0",
        "4\tCheck For Updates\t0",
    ] + list(lines)
    text = "\r\n".join(lines) + "\r\n"
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def run_unattended(program, folder, name, timeout):
    """Runs the program over one file in folder, with run.rgk and a home of its own there: (exit status, output)."""
    home = os.path.join(folder, "home")
    for sub in ("config", "data", "cache", "Documents"):
        os.makedirs(os.path.join(home, sub))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")})
    try:
        done = run([program, "/tbm", "/cfg=run.rgk", name], cwd=folder, env=env, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "time-out", ""


def music_pieces(count, seconds):
    """count pieces of the music package at least twice seconds long, spread over its list: [(piece, seconds)]."""
    def duration(piece):
        printed = run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                       os.path.join(MUSIC, piece)]).stdout.decode().strip()
        return float(printed) if printed else 0.0

    pieces = [(p, duration(p)) for p in sorted(os.listdir(MUSIC)) if p.endswith(".ogg") and "silence" not in p]
    pieces = [(p, d) for p, d in pieces if d >= seconds * 2]
    step = max(1, len(pieces) // max(1, count))
    return pieces[::step][:count]


def restore(program, data, name, scratch):
    """Runs the program over one file; (exit status, whether the file stayed, report)."""
    folder = tempfile.mkdtemp(prefix="run-", dir=scratch)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    settings_file(os.path.join(folder, "run.rgk"))
    status, output = run_unattended(program, folder, name, 600)
    stayed = os.path.exists(os.path.join(folder, name))
    report = output[output.find("[Final Report]"):] if "[Final Report]" in output else output[-2000:]
    shutil.rmtree(folder, ignore_errors=True)
    return status, stayed, report.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "ui", "velmarod"))
    parser.add_argument("--pieces", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()

    if not os.path.isdir(MUSIC):
        print("check_deletion_road: %s is not there (install the Debian package wesnoth-1.16-music)" % MUSIC)
        return 0
    missing = [t for t in TOOLS + ["ffprobe"] if shutil.which(t) is None]
    if missing:
        print("check_deletion_road: missing " + ", ".join(missing))
        return 1
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        print("check_deletion_road: no built program at " + program)
        return 1

    # Pieces of music long enough for the stretch, spread over the list.
    pieces = music_pieces(args.pieces, args.seconds)
    scratch = tempfile.mkdtemp(prefix="velmarod-deletion-road-")
    jobs = []
    try:
        for number, (piece, seconds) in enumerate(pieces):
            wav = os.path.join(scratch, "piece%d.wav" % number)
            # A stretch from the middle of the piece, as 16-bit stereo at 44.1 kHz.
            start = max(0.0, min(seconds / 3, seconds - args.seconds))
            if run(["ffmpeg", "-v", "error", "-y", "-ss", str(start), "-t", str(args.seconds), "-i",
                    os.path.join(MUSIC, piece), "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", wav]).returncode:
                raise RuntimeError("could not decode " + piece)
            for kind, extension, how in KINDS:
                target = os.path.join(scratch, "p%d-%s.%s" % (number, kind, extension))
                if how == "joined-mp3":
                    encode_joined(wav, target, scratch)
                elif isinstance(how, str):
                    encode_chained(how, wav, target, scratch)
                else:
                    encode(how, wav, target)
                with open(target, "rb") as f:
                    data = f.read()
                for variant, content, whole in variants(data, number * 1000 + len(kind), frame_starts(target)):
                    name = "p%d-%s-%s.%s" % (number, kind, variant, extension)
                    jobs.append((kind, variant, whole, name, content))
        print("%d pieces (%s), %d files" % (len(pieces), ", ".join(p for p, _ in pieces), len(jobs)))

        results = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(restore, program, content, name, scratch): (kind, variant, whole, name)
                       for kind, variant, whole, name, content in jobs}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print("%-20s %18s %16s %16s %20s" % ("kind", "whole went", "cut stayed", "damaged stayed",
                                         "cut at frame stayed"))
    misses = []
    for kind, _, _ in KINDS:
        counts = {"whole": [0, 0], "cut": [0, 0], "damaged": [0, 0], "frame": [0, 0]}
        for (k, variant, whole, name), (status, stayed, report) in sorted(results.items()):
            if k != kind:
                continue
            group = ("whole" if whole else "damaged" if variant in ("damaged", "zeroed") else
                     "frame" if variant.endswith("between-frames") else "cut")
            kept = stayed and status == 1
            right = kept if not whole or kind in UNSTATED else (not stayed and status == 0)
            counts[group][0] += 1 if right else 0
            counts[group][1] += 1
            if not right and not (group == "frame" and kind in BLIND_BETWEEN_FRAMES):
                misses.append((name, status, stayed, report))
        whole = "%d of %d" % tuple(counts["whole"])
        frame = "%d of %d" % tuple(counts["frame"])
        print("%-20s %18s %16s %16s %20s" % (kind, whole + (" (kept)" if kind in UNSTATED else ""),
                                             "%d of %d" % tuple(counts["cut"]), "%d of %d" % tuple(counts["damaged"]),
                                             frame + (" (blind)" if kind in BLIND_BETWEEN_FRAMES else "")))
    if misses:
        print()
        print("Files that went otherwise:")
        for name, status, stayed, report in misses:
            print("- %s: exit status %s, %s" % (name, status, "kept" if stayed else "gone"))
            for line in report.splitlines()[1:]:
                print("    " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
