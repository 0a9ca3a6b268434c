#!/usr/bin/env python3
"""Whole-batch benchmark: one unattended run (/tbm, settings given with
/cfg=) of the built program over a batch of six generated takes (music-like,
as bench/whole_program.py makes them) of 27, 64, 97, 150, 212 and 410
seconds, 16 minutes in all, stereo 16-bit 44.1 kHz, with the default
operations, as a user runs it from the command line. Cases: the batch
written as WAV and as MP3 ("Output Format"), each on one worker ("Disable
Parallel Processing" 1) and on all the processors the program may use.

It prints, for each run, the user and system processor time, the wall time
and the peak memory (maximum resident set) of the program, then:
  - a table of the medians, the processors kept busy on average (processor
    time over wall time) and the speed of all workers against one worker;
  - the serial-encoder floor: the wall time that the program's own MP3
    writer (build/bench/bench_codec_mp3_writer, with the run's settings)
    needs to encode the longest take alone, measured once beside each
    repetition of the last worker setting's MP3 runs, and the ratio of each
    MP3 run's median wall time to the floor's median (a batch written as MP3
    cannot end before its longest take's MP3 is encoded on one thread), and,
    as the machine's speed may drift between repetitions, the median of the
    ratios of each run of the last worker setting to the floor measured
    right after it;
  - whether the output files of each run are, file by file, the same bytes
    as those of the first one-worker run of the same program and format (a
    difference is a finding, not a failure of the benchmark);
  - for the first run of each case, each file's stages from the program's
    stage marks (VELMAROD_STAGE_TIMES): when its decoding started, the
    decoding, the restoration, the writing of its output, the rest of the
    entry after it (disposal of the temporary WAV, syncing and, when sources
    are deleted, the read-back), and
    when the entry ended, in seconds from the program's start; and the
    serial tail, from the end of the last restoration to the program's end;
  - the targets of a run that writes each file's output while the next files
    are restored, and whether they are met.

Usage:
  bench/whole_batch.py [--program PATH]... [--formats wav,mp3] [--workers 1,all]
                       [--repeat N] [--lengths 27,64,97,150,212,410]
                       [--floor PATH] [--work DIR]

With several --program options the programs run alternately, one after the
other for every case and repetition, so that a before/after comparison sees
the same machine load. The takes are made once in the work folder (kept when
--work is given). Only the standard library is used."""
import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole_program as wp  # noqa: E402

LENGTHS = "27,64,97,150,212,410"
FORMATS = {"wav": ("WAV", ".wav"), "mp3": ("MP3", ".mp3")}
# What the run that overlaps the files must reach (all workers against one).
TARGET_WAV_SPEED = 4.0
TARGET_MP3_SPEED = 2.5
TARGET_MP3_FLOOR_RATIO = 1.4


def run_batch(program, fmt, workers, takes, scratch):
    """One unattended run over every take in a fresh home; returns a dict of
    user, sys, wall, peak (MiB), hashes (output name: sha256) and marks
    (time from the program's start, stage, file)."""
    run = wp.fresh_scratch(scratch)
    names = []
    for take in takes:
        names.append(os.path.basename(take))
        shutil.copyfile(take, os.path.join(run, names[-1]))
    cfg = os.path.join(scratch, "settings.rgk")
    wp.write_settings_file(cfg, wp.settings_for("default", workers) + [("Output Format", FORMATS[fmt][0])])
    marks_file = os.path.join(scratch, "stages.txt")
    env = wp.scratch_env(scratch, marks_file)
    log_path = os.path.join(scratch, "run.log")
    # The copies just made are written out first, so that the run does not
    # pay for them.
    os.sync()
    status, usage, start, end = wp.timed_child([program, "/cfg=" + cfg, "/tbm"] + names, run, env, log_path)
    outputs = [os.path.splitext(n)[0] + "_NEW" + FORMATS[fmt][1] for n in names]
    missing = [o for o in outputs if not os.path.exists(os.path.join(run, o))]
    if status != 0 or missing:
        wp.fail_with_log(log_path, f"{fmt} run of {program} (workers={workers}) ended with status {status}"
                         + (f", without {', '.join(missing)}" if missing else ""))
    hashes = {}
    for o in outputs:
        with open(os.path.join(run, o), "rb") as f:
            hashes[o] = hashlib.file_digest(f, "sha256").hexdigest()
    marks = [(t - start, name, file) for t, name, file in wp.read_marks(marks_file)]
    return dict(user=usage.ru_utime, sys=usage.ru_stime, wall=end - start, peak=usage.ru_maxrss / 1024.0,
                hashes=hashes, marks=marks, end=end - start)


def run_floor(floor, take, scratch, workers):
    """One encoding of the take by the MP3 writer benchmark, with the
    settings of an MP3 run; returns (wall, processor) seconds."""
    os.makedirs(scratch, exist_ok=True)
    cfg = os.path.join(scratch, "floor-settings.rgk")
    wp.write_settings_file(cfg, wp.settings_for("default", workers) + [("Output Format", "MP3")])
    out = subprocess.run([floor, take, "--settings", cfg], capture_output=True, text=True)
    m = re.search(r"^median: .* wall ([0-9.]+) s, processor ([0-9.]+) s", out.stdout, re.M)
    if out.returncode != 0 or not m:
        raise SystemExit(f"{floor} failed: {out.stderr.strip() or out.stdout.strip()}")
    return float(m.group(1)), float(m.group(2))


def file_stages(marks):
    """Each file's stages from one run's marks, in the order the files were
    started: (file, start, decode, restore, write, rest, end), None where a
    mark is missing."""
    seen = {}
    for t, name, file in marks:
        if file:
            seen.setdefault(file, {}).setdefault(name, t)
    rows = []
    for file, at in sorted(seen.items(), key=lambda kv: min(kv[1].values())):
        def span(a, b):
            return at[b] - at[a] if a in at and b in at else None
        rows.append((file, at.get("decode"), span("decode", "file"), span("file", "output"),
                     span("output", "output done"), span("output done", "entry done"), at.get("entry done")))
    return rows


def fmt_s(v):
    return "-" if v is None else f"{v:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", action="append",
                        help="program to run (repeatable; default build/ui/velmarod)")
    parser.add_argument("--formats", default="wav,mp3", help="output formats: wav, mp3 or both")
    parser.add_argument("--workers", default="1,all", help="1, all or both")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each case and program")
    parser.add_argument("--lengths", default=LENGTHS, help="the takes' lengths in seconds, comma-separated")
    parser.add_argument("--floor", default=os.path.join(wp.ROOT, "build", "bench", "bench_codec_mp3_writer"),
                        help="the MP3 writer benchmark that measures the serial-encoder floor")
    parser.add_argument("--work", help="folder for the takes and runs (kept)")
    args = parser.parse_args()

    programs = [os.path.abspath(p) for p in (args.program or [os.path.join(wp.ROOT, "build", "ui", "velmarod")])]
    formats = args.formats.split(",")
    workers_list = args.workers.split(",")
    lengths = [int(s) for s in args.lengths.split(",")]
    if any(f not in FORMATS for f in formats) or any(w not in ("1", "all") for w in workers_list):
        parser.error("--formats takes wav and mp3, --workers 1 and all")
    floor = os.path.abspath(args.floor) if "mp3" in formats and os.access(args.floor, os.X_OK) else None
    results = {}  # (program, format, workers): [run, ...]
    floors = []   # (wall, processor)
    with wp.work_folder(args.work, "velmarod-batch-") as (work, scratch):
        takes = [wp.make_recording(work, s) for s in lengths]
        print(f"batch: {len(takes)} takes of {', '.join(str(s) for s in lengths)} s, {sum(lengths) / 60:.1f} minutes "
              f"in all", flush=True)
        for fmt in formats:
            for workers in workers_list:
                for _ in range(args.repeat):
                    for program in programs:
                        r = run_batch(program, fmt, workers, takes, scratch)
                        results.setdefault((program, fmt, workers), []).append(r)
                        print(f"  {fmt} workers={workers} {program}: user {r['user']:.2f} sys {r['sys']:.2f} "
                              f"wall {r['wall']:.2f} peak {r['peak']:.0f} MiB", flush=True)
                    if floor and fmt == "mp3" and workers == workers_list[-1]:
                        floors.append(run_floor(floor, takes[lengths.index(max(lengths))], scratch, workers))
                        print(f"  MP3 writer alone, {max(lengths)} s take: wall {floors[-1][0]:.2f} "
                              f"processor {floors[-1][1]:.2f}", flush=True)
    median = wp.median_of

    print()
    print("| format | workers | program | user s | sys s | processor s | wall s | wall min-max s | processors busy "
          "| peak MiB | speed against 1 worker |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for (program, fmt, workers), rs in results.items():
        user, sys_, wall = median(rs, "user"), median(rs, "sys"), median(rs, "wall")
        one = results.get((program, fmt, "1"))
        speed = f"{median(one, 'wall') / wall:.2f}x" if one else "-"
        print(f"| {fmt} | {workers} | {program} | {user:.2f} | {sys_:.2f} | {user + sys_:.2f} | {wall:.2f} "
              f"| {min(r['wall'] for r in rs):.2f}-{max(r['wall'] for r in rs):.2f} | {(user + sys_) / wall:.1f} "
              f"| {median(rs, 'peak'):.0f} | {speed} |")

    floor_wall = statistics.median(w for w, _ in floors) if floors else None
    if floors:
        print()
        print(f"Serial-encoder floor: the MP3 writer alone on the {max(lengths)} s take, {len(floors)} runs: wall "
              f"{floor_wall:.2f} s median ({min(w for w, _ in floors):.2f}-{max(w for w, _ in floors):.2f}), "
              f"processor {statistics.median(p for _, p in floors):.2f} s")
        for (program, fmt, workers), rs in results.items():
            if fmt == "mp3":
                print(f"  mp3 workers={workers} {program}: median wall {median(rs, 'wall'):.2f} s = "
                      f"{median(rs, 'wall') / floor_wall:.2f}x the floor")
        # The machine's speed may drift between repetitions (a shared host):
        # each run of the last worker setting against the floor measured
        # right after it tells the same more steadily.
        for (program, fmt, workers), rs in results.items():
            if fmt == "mp3" and workers == workers_list[-1] and len(rs) == len(floors):
                ratios = [r["wall"] / w for r, (w, _) in zip(rs, floors)]
                print(f"  mp3 workers={workers} {program}, each run against the floor measured right after it: "
                      f"{', '.join(f'{x:.2f}x' for x in ratios)}; median {statistics.median(ratios):.2f}x")

    print()
    print("Output bytes, file by file, against the first one-worker run of the same program and format:")
    identical = {}
    for (program, fmt, workers), rs in results.items():
        reference = results.get((program, fmt, "1"))
        compared = (rs[1:] if workers == "1" else rs) if reference else []
        if not compared:
            continue
        ref = reference[0]["hashes"]
        differ = {name: sum(r["hashes"][name] != ref[name] for r in compared) for name in ref}
        identical[(program, fmt, workers)] = not any(differ.values())
        verdict = "every file identical" if identical[(program, fmt, workers)] else "DIFFERENT: " + ", ".join(
            f"{name} in {n} of {len(compared)} runs" for name, n in differ.items() if n)
        print(f"  {fmt} workers={workers} {program}: {len(ref)} files, {len(compared)} runs: {verdict}")

    print()
    print("Stages of each file in the first run of each case, seconds (starts and ends from the program's start):")
    for (program, fmt, workers), rs in results.items():
        r = rs[0]
        rows = file_stages(r["marks"])
        print()
        print(f"{fmt} workers={workers} {program}: wall {r['wall']:.2f} s")
        print()
        print("| file | starts | decode | restore | write output | rest of entry | ends |")
        print("|---|---|---|---|---|---|---|")
        for file, start, decode, restore, write, rest, end in rows:
            print(f"| {file} | {fmt_s(start)} | {fmt_s(decode)} | {fmt_s(restore)} | {fmt_s(write)} | {fmt_s(rest)} "
                  f"| {fmt_s(end)} |")
        restored = [t for t, name, file in r["marks"] if name == "output" and file]
        if restored:
            print()
            print(f"The last restoration ended at {max(restored):.2f} s, the program at {r['end']:.2f} s: serial tail "
                  f"{r['end'] - max(restored):.2f} s; restoring took {sum(x[3] or 0 for x in rows):.2f} s and "
                  f"writing the outputs {sum(x[4] or 0 for x in rows):.2f} s in all.")

    print()
    print("Targets of a run that writes each file's output while the next files are restored:")
    for program in programs:
        for fmt, target in (("wav", TARGET_WAV_SPEED), ("mp3", TARGET_MP3_SPEED)):
            one, all_ = results.get((program, fmt, "1")), results.get((program, fmt, "all"))
            if one and all_:
                speed = median(one, "wall") / median(all_, "wall")
                print(f"  {program} {fmt}: all workers {speed:.2f}x one worker's speed (target at least {target}x): "
                      f"{'met' if speed >= target else 'not met'}")
        all_mp3 = results.get((program, "mp3", "all"))
        if all_mp3 and floor_wall:
            ratio = median(all_mp3, "wall") / floor_wall
            print(f"  {program} mp3: all workers {ratio:.2f}x the serial-encoder floor (target at most "
                  f"{TARGET_MP3_FLOOR_RATIO}x): {'met' if ratio <= TARGET_MP3_FLOOR_RATIO else 'not met'}")
            if len(all_mp3) == len(floors) and workers_list[-1] == "all":
                paired = statistics.median(r["wall"] / w for r, (w, _) in zip(all_mp3, floors))
                print(f"  {program} mp3: all workers {paired:.2f}x the floor measured right after each run, median "
                      f"(target at most {TARGET_MP3_FLOOR_RATIO}x): "
                      f"{'met' if paired <= TARGET_MP3_FLOOR_RATIO else 'not met'}")
        same = [v for (p, _, w), v in identical.items() if p == program and w == "all"]
        if same:
            print(f"  {program}: output bytes of all workers identical to one worker's: "
                  f"{'met' if all(same) else 'not met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
