#!/usr/bin/env python3
"""Deleting-run benchmark: what "Delete After Processing" costs a whole run.
The built program restores one generated music-like recording (as
bench/whole_program.py makes it: stereo 16-bit 44.1 kHz) unattended (/tbm,
settings given with /cfg=), with the default operations, once with "Delete
After Processing" 1 and once with 0, for each source kind (WAV, and FLAC,
WavPack and MP3 made from it by flac, wavpack and lame) and each output
format (WAV and MP3). A deleting run reads its output back and compares it
with its source before the source goes; the run that keeps its source does
neither, so the ratio of the two runs is the price of that proof.

The two settings are interleaved, pair after pair, the one that runs first
changing from pair to pair, so that both see the same machine load. Every
run has its own scratch home (HOME and the XDG folders) and folder, with a
fresh copy of the source: the user's settings and trash are never touched,
and the source that a deleting run put into its trash is there again for the
next run. A deleting run must leave its output and its source in the
scratch home's trash; a run that keeps its source, its output and its
source.

It prints, for each run, the user and system processor time, the wall time
and the peak memory (maximum resident set) of the program, then, for each
source kind and output format, the medians of both settings and the least
and median of the pairs' ratios (deleting run over the run that keeps its
source) of the wall time, the processor time (user and system) and the peak
memory, and the median of each setting's time between a file's output being
written and the end of its entry (the read-back and comparison of a deleting
run are there), from the program's stage marks (VELMAROD_STAGE_TIMES).

Usage:
  bench/whole_deletion.py [--program PATH]... [--seconds 60 | --minutes 10,60]
                          [--sources wav,flac,wavpack,mp3] [--formats wav,mp3]
                          [--pairs N] [--work DIR]

With several --program options the programs run alternately within each
pair, so that a before/after comparison sees the same machine load. The
recordings and sources are made once in the work folder (kept when --work is
given). Uses Python's standard library, flac, wavpack and lame."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole_program as wp  # noqa: E402

# Source kind: extension and how the WAV recording becomes it ({in}, {out}).
SOURCES = {
    "wav": (".wav", None),
    "flac": (".flac", ["flac", "--silent", "-f", "-o", "{out}", "{in}"]),
    "wavpack": (".wv", ["wavpack", "-q", "-y", "{in}", "-o", "{out}"]),
    "mp3": (".mp3", ["lame", "--quiet", "-b", "192", "{in}", "{out}"]),
}
FORMATS = {"wav": ("WAV", ".wav"), "mp3": ("MP3", ".mp3")}
MEASURES = ["wall", "cpu", "peak"]


def make_source(work, recording, kind):
    """The recording as a source of the kind, made once in the work folder."""
    extension, command = SOURCES[kind]
    if command is None:
        return recording
    path = os.path.splitext(recording)[0] + extension
    if not os.path.exists(path):
        args = [path + ".part" if a == "{out}" else recording if a == "{in}" else a for a in command]
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0 or not os.path.exists(path + ".part"):
            raise SystemExit(f"could not make the {kind} source: {done.stdout.decode(errors='replace').strip()}")
        os.replace(path + ".part", path)
    return path


def run_once(program, source, fmt, delete, scratch):
    """One unattended run over a fresh copy of the source in a fresh home;
    returns a dict of user, sys, cpu, wall (s), peak (MiB) and tail (seconds
    from the output written to the end of the entry, None without marks)."""
    run = wp.fresh_scratch(scratch)
    name = "record" + os.path.splitext(source)[1]
    shutil.copyfile(source, os.path.join(run, name))
    cfg = os.path.join(scratch, "settings.rgk")
    wp.write_settings_file(cfg, wp.settings_for("default", "all")
                           + [("Output Format", FORMATS[fmt][0]), ("Delete After Processing", 1 if delete else 0)])
    marks_file = os.path.join(scratch, "stages.txt")
    env = wp.scratch_env(scratch, marks_file)
    log_path = os.path.join(scratch, "run.log")
    # The copy just made is written out first, so that the run does not pay
    # for it.
    os.sync()
    status, usage, start, end = wp.timed_child([program, "/cfg=" + cfg, "/tbm", name], run, env, log_path)
    output = os.path.join(run, "record_NEW" + FORMATS[fmt][1])
    source_left = os.path.exists(os.path.join(run, name))
    faults = [f"ended with status {status}"] if status != 0 else []
    if not os.path.exists(output):
        faults.append("left no output")
    if source_left == delete:
        faults.append("kept its source" if delete else "lost its source")
    elif delete and not os.path.exists(os.path.join(scratch, "data", "Trash", "files", name)):
        faults.append("did not put its source into the scratch home's trash")
    if faults:
        wp.fail_with_log(log_path, f"{os.path.basename(source)} to {fmt}, Delete After Processing "
                         f"{1 if delete else 0}: the run of {program} " + " and ".join(faults))
    at = {}
    for t, stage, _ in wp.read_marks(marks_file):
        at.setdefault(stage, t)
    tail = at["entry done"] - at["output done"] if "entry done" in at and "output done" in at else None
    return dict(user=usage.ru_utime, sys=usage.ru_stime, cpu=usage.ru_utime + usage.ru_stime, wall=end - start,
                peak=usage.ru_maxrss / 1024.0, tail=tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", action="append",
                        help="program to run (repeatable; default build/ui/velmarod)")
    parser.add_argument("--seconds", type=int, default=60, help="the recording's length in seconds")
    parser.add_argument("--minutes", help="recordings of these lengths in minutes instead, comma-separated")
    parser.add_argument("--sources", default="wav,flac,wavpack,mp3", help="source kinds, comma-separated")
    parser.add_argument("--formats", default="wav,mp3", help="output formats: wav, mp3 or both")
    parser.add_argument("--pairs", type=int, default=5, help="pairs of runs (deleting and not) of each case")
    parser.add_argument("--work", help="folder for the recordings and runs (kept)")
    args = parser.parse_args()

    programs = [os.path.abspath(p) for p in (args.program or [os.path.join(wp.ROOT, "build", "ui", "velmarod")])]
    lengths = [int(float(m) * 60) for m in args.minutes.split(",")] if args.minutes else [args.seconds]
    sources = args.sources.split(",")
    formats = args.formats.split(",")
    if any(s not in SOURCES for s in sources) or any(f not in FORMATS for f in formats):
        parser.error("--sources takes " + ", ".join(SOURCES) + "; --formats takes wav and mp3")
    if args.pairs < 1 or any(s <= 0 for s in lengths):
        parser.error("--pairs and the lengths must be at least 1")
    for program in programs:
        if not os.access(program, os.X_OK):
            raise SystemExit(f"no built program at {program}")
    missing = [SOURCES[s][1][0] for s in sources if SOURCES[s][1] and shutil.which(SOURCES[s][1][0]) is None]
    if missing:
        raise SystemExit("missing " + ", ".join(missing))
    results = {}  # (seconds, source, format, program): {delete: [run, ...]}
    with wp.work_folder(args.work, "velmarod-deletion-") as (work, scratch):
        for seconds in lengths:
            recording = wp.make_recording(work, seconds)
            made = {kind: make_source(work, recording, kind) for kind in sources}
            for kind in sources:
                for fmt in formats:
                    for pair in range(args.pairs):
                        # The setting that runs first changes from pair to pair.
                        order = (False, True) if pair % 2 == 0 else (True, False)
                        for program in programs:
                            for delete in order:
                                r = run_once(program, made[kind], fmt, delete, scratch)
                                results.setdefault((seconds, kind, fmt, program), {}).setdefault(delete, []).append(r)
                                print(f"  {wp.length_of(seconds)} {kind} to {fmt} pair {pair + 1} delete={int(delete)} "
                                      f"{program}: user {r['user']:.2f} sys {r['sys']:.2f} wall {r['wall']:.2f} "
                                      f"peak {r['peak']:.0f} MiB", flush=True)
    median = wp.median_of

    def tail(rs):
        tails = [r["tail"] for r in rs if r["tail"] is not None]
        return f"{statistics.median(tails):.2f}" if tails else "-"

    print()
    print("Medians of each setting (keep: Delete After Processing 0, delete: 1); entry tail: from the output written "
          "to the end of the entry, seconds:")
    print()
    print("| length | source | output | program | keep wall s | delete wall s | keep processor s | delete processor s "
          "| keep peak MiB | delete peak MiB | keep entry tail s | delete entry tail s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (seconds, kind, fmt, program), by in results.items():
        keep, delete = by[False], by[True]
        print(f"| {wp.length_of(seconds)} | {kind} | {fmt} | {program} | {median(keep, 'wall'):.2f} "
              f"| {median(delete, 'wall'):.2f} | {median(keep, 'cpu'):.2f} | {median(delete, 'cpu'):.2f} "
              f"| {median(keep, 'peak'):.0f} | {median(delete, 'peak'):.0f} | {tail(keep)} | {tail(delete)} |")

    print()
    print("Deleting run over the run that keeps its source, pair by pair: least / median of the ratios:")
    print()
    print("| length | source | output | program | pairs | wall | processor | peak memory |")
    print("|---|---|---|---|---|---|---|---|")
    for (seconds, kind, fmt, program), by in results.items():
        pairs = list(zip(by[False], by[True]))
        cells = []
        for key in MEASURES:
            ratios = [d[key] / k[key] for k, d in pairs if k[key] > 0]
            cells.append(f"{min(ratios):.2f} / {statistics.median(ratios):.2f}" if ratios else "-")
        print(f"| {wp.length_of(seconds)} | {kind} | {fmt} | {program} | {len(pairs)} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
