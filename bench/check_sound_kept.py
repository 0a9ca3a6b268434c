#!/usr/bin/env python3
"""Runs real music through every operation and output with deletion on, and counts the sources that went.

Where the Debian package wesnoth-1.16-music is installed, a few of its pieces
(orchestral music) are cut to a stretch and made into the recordings users
restore: a stereo record (with crackle, hiss, hum and rumble added), a mono
record digitised as stereo, and that mono record with one channel wired in
reversed polarity. The built program then restores each, unattended and with
"Delete After Processing" on, once for every setting below: every operation at
its defaults and at the extremes users set, every output (WAV of each sample
type and several rates, MP3 at several bit rates, the external command), and
the settings that take the music out (Filter Frequencies set to remove all of
it, or channels that cancel each other when made one). For the channels
folded into one, it also makes a centre-heavy record (the music in the
middle, its reverb 15 dB down as the width), that record with one channel
reversed, and a wide mix (the record through a stereo widener).

It prints, for each setting, how many sources went to the trash and how many
were kept with the program's reason, and the least and most of its sound that
the program found in the restored files (the log's "it holds N% of the sound
of its source") and, where two channels were folded into one, the least and
most level of their fold against the mean of the channels' levels. A realistic restoration ("go") must send every source to
the trash; a setting that removes the music ("keep") must keep every one.
Settings marked "look" are neither: the figures are there to be read. The
script ends with status 1 when any setting did otherwise than expected.

Uses Python's standard library, ffmpeg, lame, oggenc, opusenc and flac.

    bench/check_sound_kept.py [--program build/ui/velmarod] [--pieces 3]
        [--seconds 30] [--jobs 3] [--only TEXT]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile

from check_deletion_road import MUSIC, music_pieces, run, run_unattended, settings_file

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = ["ffmpeg", "ffprobe", "lame", "oggenc", "opusenc", "flac"]

DEFAULT_OPERATIONS = ["Minimize Big Clicks", "Minimize Pops"]
ALL_OPERATIONS = ["Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                  "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"]
WAV_OUT = {"Output WAV Match Input": "0"}


def setting(name, source, ticked, numbers=None, texts=None, expect="go"):
    return {"name": name, "source": source, "ticked": ticked, "numbers": numbers or {}, "texts": texts or {},
            "expect": expect}


def external(command, extension):
    return {"Output Format": "EXT", "Output External Command": command, "Output Ext Cmd Extension": extension}


def six_notches(q, frequencies):
    numbers = {}
    for row, frequency in enumerate(frequencies, start=1):
        numbers["Filter Rem Freq %d" % row] = str(frequency)
        numbers["Filter DB %d" % row] = "-150"
        numbers["Filter Q %d" % row] = str(q)
    return numbers


SETTINGS = [
    # The operations, alone and together, at their defaults.
    setting("default operations", "record", DEFAULT_OPERATIONS),
    setting("Minimize Big Clicks", "record", ["Minimize Big Clicks"]),
    setting("Minimize Small Pops", "record", ["Minimize Pops"]),
    setting("Filter Frequencies (defaults)", "record", ["Filter Frequencies"]),
    setting("Minimize Tape Hiss", "record", ["Minimize Noise"]),
    setting("Normalize Frequency", "record", ["Normalize Frequency"]),
    setting("Normalize Volume", "record", ["Normalize Volume"]),
    setting("Stereo Modifiers (defaults)", "record", ["Stereo Modifiers"]),
    setting("all seven operations", "record", ALL_OPERATIONS),
    # Each operation at the extremes of its settings.
    setting("Big Clicks slope trigger 0", "record", ["Minimize Big Clicks"], {"Big Clicks Slope Trigger": "0"}),
    setting("Big Clicks slope trigger 140", "record", ["Minimize Big Clicks"], {"Big Clicks Slope Trigger": "140"}),
    setting("Big Clicks low precision", "record", ["Minimize Big Clicks"], {"Big Clicks Extra Precision": "0"}),
    setting("Big Clicks third method", "record", ["Minimize Big Clicks"], {"Big Clicks Extra Precision": "2"}),
    setting("Small Pops trigger 99, tiniest window", "record", ["Minimize Pops"],
            {"DePop Peak Factor": "99", "DePop Time Window": "0"}),
    setting("Small Pops very high precision", "record", ["Minimize Pops"], {"Small Pops Precision": "3"}),
    setting("Small Pops low precision, high frequencies only", "record", ["Minimize Pops"],
            {"Small Pops Precision": "0", "Small Pops High Frequencies Only": "1"}),
    setting("Small Pops pulley turntable, no compensation", "record", ["Minimize Pops"],
            {"Small Pops Pulley Turntable": "1", "Boost High Frequencies": "0"}),
    setting("Tape Hiss trigger 100, factor 100", "record", ["Minimize Noise"],
            {"DeNoise Noise Trigger": "100", "DeNoise Noise Factor": "100"}),
    setting("Tape Hiss trigger -100, factor -100", "record", ["Minimize Noise"],
            {"DeNoise Noise Trigger": "-100", "DeNoise Noise Factor": "-100"}),
    setting("Tape Hiss restrict prediction", "record", ["Minimize Noise"],
            {"DeNoise Restrict Prediction": "1", "DeNoise Ignore Silent Passages": "0"}),
    setting("Normalize Volume to 0 dB", "record", ["Normalize Volume"], {"Normalize Vol dB": "0"}),
    setting("Normalize Volume to -60 dB", "record", ["Normalize Volume"], {"Normalize Vol dB": "-60"}),
    setting("Normalize Volume without balance or clip guard", "record", ["Normalize Volume"],
            {"Balance Channels": "0", "Supress Clipping": "0"}),
    setting("Normalize Frequency gain +12 dB", "record", ["Normalize Frequency"], {"Gain Frequency": "12"}),
    setting("Normalize Frequency gain -20 dB, no balance", "record", ["Normalize Frequency"],
            {"Gain Frequency": "-20", "Balance Channels Frequency": "0"}),
    setting("Filter: rumble below 40 Hz", "record", ["Filter Frequencies"], {"Filter LoPass Freq": "40"}),
    setting("Filter: 50 Hz hum and all harmonics", "record", ["Filter Frequencies"],
            {"Filter Cut 50Hz": "1", "Filter Remove Harmonics": "1"}),
    setting("Filter: 50 and 60 Hz hum and all harmonics", "record", ["Filter Frequencies"],
            {"Filter Cut 50Hz": "1", "Filter Cut 60Hz": "1", "Filter Remove Harmonics": "1"}),
    setting("Filter: remove above 8000 Hz", "record", ["Filter Frequencies"], {"Filter HiPass Freq": "8000"}),
    setting("Filter: remove above 4000 Hz (shellac)", "record", ["Filter Frequencies"],
            {"Filter HiPass Freq": "4000"}),
    setting("Filter: remove 15000-16000 Hz", "record", ["Filter Frequencies"],
            {"Filter LoPass Freq2": "15000", "Filter HiPass Freq2": "16000"}),
    setting("Filter: six notches at -150 dB, Q 10", "record", ["Filter Frequencies"],
            six_notches(10, [50, 100, 150, 200, 250, 15734])),
    setting("Filter: rumble, hum and above 12 kHz together", "record", ["Filter Frequencies"],
            {"Filter LoPass Freq": "30", "Filter Cut 50Hz": "1", "Filter HiPass Freq": "12000"}),
    setting("Stereo Modifiers: low frequencies to mono", "record", ["Stereo Modifiers"],
            {"Stereo Modifiers LF2MN": "1"}),
    setting("Stereo Modifiers: reverse channels", "record", ["Stereo Modifiers"],
            {"Stereo Modifiers Reverse Channels": "1"}),
    setting("Stereo Modifiers: center only, mono record", "mono-record", ["Stereo Modifiers"],
            {"Stereo Modifiers Center Only": "1"}),
    setting("mono record made mono (WAV)", "mono-record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Channels": "1"}),
    # Every output.
    setting("WAV 8 bits", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Bit Depth": "8"}),
    setting("WAV 16 bits", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Bit Depth": "16"}),
    setting("WAV 24 bits", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Bit Depth": "24"}),
    setting("WAV 32 bits", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Bit Depth": "32"}),
    setting("WAV float 32", "record", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Bit Depth": "32", "Output WAV Is Float": "1"}),
    setting("WAV float 64", "record", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Bit Depth": "64", "Output WAV Is Float": "1"}),
    setting("WAV 44-byte header", "record", DEFAULT_OPERATIONS, {"Output WAV Format": "0"}),
    setting("WAV 8000 Hz", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Sample Rate": "8000"}),
    setting("WAV 22050 Hz", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Sample Rate": "22050"}),
    setting("WAV 48000 Hz", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Sample Rate": "48000"}),
    setting("WAV 96000 Hz float", "record", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Sample Rate": "96000", "Output WAV Bit Depth": "32", "Output WAV Is Float": "1"}),
    setting("WAV mono", "record", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Channels": "1"}),
    setting("MP3 128 kbps", "record", DEFAULT_OPERATIONS, texts={"Output Format": "MP3"}),
    setting("MP3 320 kbps", "record", DEFAULT_OPERATIONS, {"Output MP3 Bit Rate": "320"}, {"Output Format": "MP3"}),
    setting("MP3 32 kbps", "record", DEFAULT_OPERATIONS, {"Output MP3 Bit Rate": "32"}, {"Output Format": "MP3"}),
    setting("MP3 8 kbps", "record", DEFAULT_OPERATIONS, {"Output MP3 Bit Rate": "8"}, {"Output Format": "MP3"}),
    setting("MP3 8 kbps, 8000 Hz, mono", "record", DEFAULT_OPERATIONS,
            {"Output MP3 Bit Rate": "8", "Output MP3 Sample Rate": "8000", "Output MP3 Channels": "1"},
            {"Output Format": "MP3"}),
    setting("MP3 mono", "record", DEFAULT_OPERATIONS, {"Output MP3 Channels": "1"}, {"Output Format": "MP3"}),
    setting("EXT: ffmpeg to Ogg Vorbis", "record", DEFAULT_OPERATIONS,
            texts=external('ffmpeg -v error -y -i "%src" -c:a libvorbis -q:a 3 "%dst"', "ogg")),
    setting("EXT: flac", "record", DEFAULT_OPERATIONS, texts=external('flac -s -f -o "%dst" "%src"', "flac")),
    setting("EXT: lame to MP3", "record", DEFAULT_OPERATIONS,
            texts=external('lame --quiet -V 5 "%src" "%dst"', "mp3")),
    setting("EXT: opusenc 32 kbps", "record", DEFAULT_OPERATIONS,
            texts=external('opusenc --quiet --bitrate 32 "%src" "%dst"', "opus")),
    # Settings that take the music out.
    setting("Filter: remove above 20 Hz", "record", ["Filter Frequencies"], {"Filter HiPass Freq": "20"},
            expect="keep"),
    setting("Filter: remove above 60 Hz", "record", ["Filter Frequencies"], {"Filter HiPass Freq": "60"},
            expect="keep"),
    setting("Filter: remove below 15000 Hz", "record", ["Filter Frequencies"], {"Filter LoPass Freq": "15000"},
            expect="keep"),
    setting("Filter: remove 100-15000 Hz", "record", ["Filter Frequencies"],
            {"Filter LoPass Freq2": "100", "Filter HiPass Freq2": "15000"}, expect="keep"),
    setting("Filter: six notches at -150 dB, Q 1", "record", ["Filter Frequencies"],
            six_notches(1, [100, 250, 600, 1500, 3500, 8000]), expect="keep"),
    setting("Filter: remove below 15000 Hz, MP3", "record", ["Filter Frequencies"], {"Filter LoPass Freq": "15000"},
            {"Output Format": "MP3"}, expect="keep"),
    setting("Filter: remove 100-15000 Hz, float WAV", "record", ["Filter Frequencies"],
            {"Filter LoPass Freq2": "100", "Filter HiPass Freq2": "15000", **WAV_OUT, "Output WAV Bit Depth": "32",
             "Output WAV Is Float": "1"}, expect="keep"),
    setting("reversed mono record made mono (WAV)", "reversed-mono-record", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1"}, expect="keep"),
    setting("reversed mono record made mono (float WAV)", "reversed-mono-record", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1", "Output WAV Bit Depth": "32", "Output WAV Is Float": "1"},
            expect="keep"),
    setting("reversed mono record made mono (MP3)", "reversed-mono-record", DEFAULT_OPERATIONS,
            {"Output MP3 Channels": "1"}, {"Output Format": "MP3"}, expect="keep"),
    setting("reversed mono record, center only", "reversed-mono-record", ["Stereo Modifiers"],
            {"Stereo Modifiers Center Only": "1"}, expect="keep"),
    # Channels folded into one: those that share the music fold within a few dB and go; a centre-heavy record
    # (the music in the middle, its reverb 15 dB down as the width) with one channel in reversed polarity folds
    # to its reverb alone, which follows the music, and is kept.
    setting("centre-heavy record made mono (WAV)", "centre-heavy", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1"}),
    setting("centre-heavy record made mono (MP3)", "centre-heavy", DEFAULT_OPERATIONS,
            {"Output MP3 Channels": "1"}, {"Output Format": "MP3"}),
    setting("wide mix made mono (WAV)", "wide-mix", DEFAULT_OPERATIONS, {**WAV_OUT, "Output WAV Channels": "1"}),
    setting("wide mix made mono (MP3)", "wide-mix", DEFAULT_OPERATIONS,
            {"Output MP3 Channels": "1"}, {"Output Format": "MP3"}),
    setting("widened record made mono (WAV)", "widened", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1"}),
    setting("widened record made mono (MP3)", "widened", DEFAULT_OPERATIONS,
            {"Output MP3 Channels": "1"}, {"Output Format": "MP3"}),
    setting("reversed centre-heavy record made mono (WAV)", "reversed-centre-heavy", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1"}, expect="keep"),
    setting("reversed centre-heavy record made mono (MP3)", "reversed-centre-heavy", DEFAULT_OPERATIONS,
            {"Output MP3 Channels": "1"}, {"Output Format": "MP3"}, expect="keep"),
    # Neither: a record through a widener so strong that its channels are more opposed than alike (their
    # correlation about -0.7): made mono, most of it cancels.
    setting("over-widened record made mono (WAV)", "over-widened", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1"}, expect="look"),
    # Neither: what is left is the side of a stereo recording, the music without its centre.
    setting("reversed stereo record made mono (WAV)", "reversed-stereo", DEFAULT_OPERATIONS,
            {**WAV_OUT, "Output WAV Channels": "1"}, expect="look"),
    setting("Filter: remove above 1000 Hz", "record", ["Filter Frequencies"], {"Filter HiPass Freq": "1000"},
            expect="look"),
    # A peak factor of 0 limits every band of Minimize Small Pops above about 775 Hz to nothing: what is left is
    # the music below, as "remove above 1000 Hz" leaves it.
    setting("Small Pops trigger 0, big window", "record", ["Minimize Pops"],
            {"DePop Peak Factor": "0", "DePop Time Window": "4"}, expect="look"),
    setting("Small Pops trigger 0, low precision", "record", ["Minimize Pops"],
            {"DePop Peak Factor": "0", "Small Pops Precision": "0"}, expect="look"),
    setting("Small Pops trigger 10", "record", ["Minimize Pops"], {"DePop Peak Factor": "10"}, expect="look"),
    setting("Filter: remove below 2000 Hz", "record", ["Filter Frequencies"], {"Filter LoPass Freq": "2000"},
            expect="look"),
]


def ffmpeg(*args):
    done = run(["ffmpeg", "-v", "error", "-y"] + list(args))
    if done.returncode != 0:
        raise RuntimeError("ffmpeg failed: " + done.stdout.decode("utf-8", "replace"))


def add_record_noise(source, target, seconds, seed):
    """The stretch as a record plays it: crackle, hiss (each channel its own), hum and rumble."""
    d = str(seconds)
    graph = (
        "aevalsrc=exprs='if(gt(random(0)\\,0.9997)\\,0.8*(random(1)-0.5)\\,0)|"
        "if(gt(random(2)\\,0.9997)\\,0.8*(random(3)-0.5)\\,0)':s=44100:d=%(d)s,lowpass=f=5000[crackle];"
        "anoisesrc=c=pink:a=0.004:r=44100:d=%(d)s:seed=%(s1)d[h1];"
        "anoisesrc=c=pink:a=0.004:r=44100:d=%(d)s:seed=%(s2)d[h2];"
        "[h1][h2]join=inputs=2:channel_layout=stereo[hiss];"
        "sine=f=50:sample_rate=44100:d=%(d)s,volume=0.003,pan=stereo|c0=c0|c1=c0[hum];"
        "anoisesrc=c=brown:a=0.05:r=44100:d=%(d)s:seed=%(s3)d,lowpass=f=12,pan=stereo|c0=c0|c1=c0[rumble];"
        "[0:a][crackle][hiss][hum][rumble]amix=inputs=5:normalize=0"
    ) % {"d": d, "s1": seed, "s2": seed + 1, "s3": seed + 2}
    ffmpeg("-i", source, "-filter_complex", graph, "-c:a", "pcm_s16le", target)


def make_sources(piece, length, number, seconds, work):
    """The recordings of one piece of that length: {variant: path}."""
    path = os.path.join(MUSIC, piece)
    start = max(0.0, min(length / 3, length - seconds))
    stereo = os.path.join(work, "p%d-stereo.wav" % number)
    ffmpeg("-ss", str(start), "-t", str(seconds), "-i", path, "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", stereo)
    mono = os.path.join(work, "p%d-mono-as-stereo.wav" % number)
    ffmpeg("-i", stereo, "-af", "pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1", "-c:a", "pcm_s16le", mono)
    sources = {
        "record": os.path.join(work, "p%d-record.wav" % number),
        "mono-record": os.path.join(work, "p%d-mono-record.wav" % number),
        "reversed-mono-record": os.path.join(work, "p%d-reversed-mono-record.wav" % number),
        "reversed-stereo": os.path.join(work, "p%d-reversed-stereo.wav" % number),
        "centre-heavy": os.path.join(work, "p%d-centre-heavy.wav" % number),
        "reversed-centre-heavy": os.path.join(work, "p%d-reversed-centre-heavy.wav" % number),
        "wide-mix": os.path.join(work, "p%d-wide-mix.wav" % number),
        "widened": os.path.join(work, "p%d-widened.wav" % number),
        "over-widened": os.path.join(work, "p%d-over-widened.wav" % number),
    }
    add_record_noise(stereo, sources["record"], seconds, 10 * number + 1)
    add_record_noise(mono, sources["mono-record"], seconds, 10 * number + 5)
    ffmpeg("-i", sources["mono-record"], "-af", "pan=stereo|c0=c0|c1=-1*c1", "-c:a", "pcm_s16le",
           sources["reversed-mono-record"])
    ffmpeg("-i", sources["record"], "-af", "pan=stereo|c0=c0|c1=-1*c1", "-c:a", "pcm_s16le",
           sources["reversed-stereo"])
    # The piece in the middle, and as the width its reverb, each channel its own (echoes at other times),
    # 15 dB down.
    ffmpeg("-i", mono, "-filter_complex",
           "[0:a]asplit=3[dry][e1][e2];"
           "[e1]pan=mono|c0=c0,aecho=0.8:1:23|41|67|89:0.5|0.4|0.3|0.25,volume=-15dB[r1];"
           "[e2]pan=mono|c0=c1,aecho=0.8:1:31|53|71|97:0.5|0.4|0.3|0.25,volume=-15dB[r2];"
           "[r1][r2]join=inputs=2:channel_layout=stereo[wet];"
           "[dry][wet]amix=inputs=2:normalize=0",
           "-c:a", "pcm_s16le", sources["centre-heavy"])
    ffmpeg("-i", sources["centre-heavy"], "-af", "pan=stereo|c0=c0|c1=-1*c1", "-c:a", "pcm_s16le",
           sources["reversed-centre-heavy"])
    # A wide mix: instruments panned hard apart, the channels sharing nothing (the record's left channel, and
    # its right channel 1.5 s later).
    ffmpeg("-i", sources["record"], "-filter_complex",
           "[0:a]pan=mono|c0=c0[l];[0:a]pan=mono|c0=c1,adelay=1500,atrim=end=%s[r];"
           "[l][r]join=inputs=2:channel_layout=stereo" % seconds,
           "-c:a", "pcm_s16le", sources["wide-mix"])
    # The record through a stereo widener: what the channels do not share raised 1.5 times, or 2.5 times.
    ffmpeg("-i", sources["record"], "-af", "extrastereo=m=1.5:c=false,volume=-3dB", "-c:a", "pcm_s16le",
           sources["widened"])
    ffmpeg("-i", sources["record"], "-af", "extrastereo=m=2.5:c=false,volume=-6dB", "-c:a", "pcm_s16le",
           sources["over-widened"])
    return sources


def case_lines(case, folder):
    """The settings of one case, the session log written to folder."""
    lines = []
    for operation in ALL_OPERATIONS:
        lines.append("4\t%s\t%d" % (operation, 1 if operation in case["ticked"] else 0))
    for name, value in case["numbers"].items():
        lines.append("4\t%s\t%s" % (name, value))
    for name, value in case["texts"].items():
        lines.append("1\t%s\t%s" % (name, value))
    return lines + ["4\tCreate Log Files\t1", "1\tLog Directory\t" + folder, "1\tNew File Suffix\t_NEW"]


HELD = re.compile(r"it holds (\d+)% of the sound of its source")
FOLD = re.compile(r"their fold lies ([-+]\d+\.\d) dB against the mean of their levels")


def restore(program, source, case, scratch):
    """Runs the program over one recording: (went, kept, held share or None, reason or output)."""
    folder = tempfile.mkdtemp(prefix="run-", dir=scratch)
    name = "take.wav"
    shutil.copyfile(source, os.path.join(folder, name))
    settings_file(os.path.join(folder, "run.rgk"), case_lines(case, folder))
    status, output = run_unattended(program, folder, name, 900)
    log = ""
    for entry in os.listdir(folder):
        if entry.endswith("_log.txt"):
            with open(os.path.join(folder, entry), "rb") as f:
                log += f.read().decode("utf-16", "replace")
    held = [int(m) for m in HELD.findall(log)]
    fold = [float(m) for m in FOLD.findall(log)]
    went = status == 0 and not os.path.exists(os.path.join(folder, name))
    kept = status == 1 and os.path.exists(os.path.join(folder, name))
    reason = ""
    for line in output.splitlines():
        if "no longer holds the sound" in line or "holds only silence" in line or "cancel each other out" in line:
            reason = line.strip()
            break
    if not went and not reason:
        reason = "status %s: %s" % (status, output[output.find("[Final Report]"):][-1500:].strip())
    shutil.rmtree(folder, ignore_errors=True)
    return went, kept, held[-1] if held else None, reason, fold[-1] if fold else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "ui", "velmarod"))
    parser.add_argument("--pieces", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", default="", help="run only the settings whose name holds this text")
    args = parser.parse_args()

    if not os.path.isdir(MUSIC):
        print("check_sound_kept: %s is not there (install the Debian package wesnoth-1.16-music)" % MUSIC)
        return 0
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("check_sound_kept: missing " + ", ".join(missing))
        return 1
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        print("check_sound_kept: no built program at " + program)
        return 1

    pieces = music_pieces(args.pieces, args.seconds)
    cases = [c for c in SETTINGS if args.only in c["name"]]
    scratch = tempfile.mkdtemp(prefix="velmarod-sound-kept-")
    failures = 0
    try:
        sources = [make_sources(piece, length, number, args.seconds, scratch)
                   for number, (piece, length) in enumerate(pieces)]
        print("pieces: " + ", ".join(piece for piece, _ in pieces))
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [[pool.submit(restore, program, s[case["source"]], case, scratch) for s in sources]
                       for case in cases]
            print("%-50s %6s %6s %9s %13s  %s" % ("setting", "went", "kept", "held %", "fold dB", "expected"))
            for case, runs in zip(cases, futures):
                results = [f.result() for f in runs]
                went = sum(1 for r in results if r[0])
                kept = sum(1 for r in results if r[1])
                held = [r[2] for r in results if r[2] is not None]
                span = "%d-%d" % (min(held), max(held)) if held else "-"
                folds = [r[4] for r in results if r[4] is not None]
                fold_span = "%+.1f..%+.1f" % (min(folds), max(folds)) if folds else "-"
                expect = case["expect"]
                wrong = (expect == "go" and went != len(results)) or (expect == "keep" and kept != len(results))
                failures += 1 if wrong else 0
                print("%-50s %6d %6d %9s %13s  %s%s" % (case["name"], went, kept, span, fold_span, expect,
                                                          "  <-- NOT AS EXPECTED" if wrong else ""))
                for went_one, _, _, reason, _ in results:
                    if reason and (wrong or expect != "go"):
                        print("    " + reason[:600])
                sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
