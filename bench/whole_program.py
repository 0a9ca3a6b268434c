#!/usr/bin/env python3
"""Whole-program benchmark: runs the built program unattended (/tbm) on
generated stereo 16-bit 44.1 kHz recordings, as a user runs it from the
command line, and reports for each run the processor time (user and system
apart), the wall time and the peak memory (maximum resident set).

Cases:
  default  the default operations (Minimize Big Clicks, Minimize Pops)
  all      all seven restoration operations
  hiss     Minimize Tape Hiss alone
  convert  no operation, written as a 48 kHz WAV ("Output WAV Match Input" 0)
  sox      sox's rate effect, 44.1 to 48 kHz, on the same recording (reference)
Workers: "1" runs the chunks on one thread ("Disable Parallel Processing"),
"all" lets the program use every processor it may run on.

Usage:
  bench/whole_program.py [--program PATH]... [--minutes 3,10]
                         [--cases default,all,convert] [--workers 1,all]
                         [--repeat N] [--work DIR] [--seconds S]

With several --program options the programs run alternately, one after the
other for every case and repetition, so that a before/after comparison sees
the same machine load. The table shows the median of the repetitions. The
recordings are made once in the work folder (kept when --work is given).
Only the standard library is used."""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 44100
# The recording is a generated piece of this many seconds, repeated to the
# length wanted: making ten minutes sample by sample in Python takes minutes.
PIECE_SECONDS = 37

OPERATIONS = ["Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
              "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"]


def settings_for(case, workers):
    """The settings file lines (name, integer) of one case."""
    ticked = {"default": OPERATIONS[:2], "all": OPERATIONS, "hiss": ["Minimize Noise"], "convert": []}[case]
    values = [(op, 1 if op in ticked else 0) for op in OPERATIONS]
    values += [("Disable Parallel Processing", 1 if workers == "1" else 0),
               ("Check For Updates", 0), ("Warn Low Disk Space", 0), ("Create Log Files", 0),
               ("Restore After Processing", 0), ("Check DC Level", 0)]
    if case == "convert":
        values += [("Output WAV Match Input", 0), ("Output WAV Sample Rate", 48000),
                   ("Output WAV Channels", 2), ("Output WAV Bit Depth", 16), ("Output WAV Is Float", 0)]
    return values


def write_settings_file(path, values):
    """A settings backup file for /cfg=: UTF-16LE with a byte-order mark, CR LF."""
    text = "".join(f"4\t{name}\t{value}\r\n" for name, value in values)
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def make_recording(work, seconds):
    path = os.path.join(work, f"record-{seconds}s.wav")
    if os.path.exists(path):
        return path
    piece = os.path.join(work, f"piece-{PIECE_SECONDS}s.wav")
    if not os.path.exists(piece):
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make-example.py"), piece,
                        str(PIECE_SECONDS)], check=True, stderr=subprocess.DEVNULL)
    with open(piece, "rb") as f:
        data = f.read()[44:]
    frames = seconds * RATE
    total = frames * 4
    body = (data * (total // len(data) + 1))[:total]
    header = b"RIFF" + struct.pack("<I", 36 + total) + b"WAVEfmt " + \
        struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", total)
    with open(path + ".part", "wb") as f:
        f.write(header)
        f.write(body)
    os.replace(path + ".part", path)
    return path


def run_once(program, case, workers, recording, scratch, values=None):
    """Runs one case in a fresh home (values: settings other than the case's);
    returns (user, sys, wall, peak MiB)."""
    shutil.rmtree(scratch, ignore_errors=True)
    for sub in ("home/Documents", "config", "data", "cache", "run"):
        os.makedirs(os.path.join(scratch, sub))
    run = os.path.join(scratch, "run")
    source = os.path.join(run, "record.wav")
    os.symlink(recording, source) if case == "sox" else shutil.copyfile(recording, source)
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
               XDG_DOCUMENTS_DIR=os.path.join(scratch, "home/Documents"))
    if case == "sox":
        argv = ["sox", "record.wav", "out.wav", "rate", "48000"]
        if workers == "1":
            argv[1:1] = ["--single-threaded"]
        expected = os.path.join(run, "out.wav")
    else:
        cfg = os.path.join(scratch, "settings.rgk")
        write_settings_file(cfg, values or settings_for(case, workers))
        argv = [program, "/cfg=" + cfg, "/tbm", "record.wav"]
        expected = os.path.join(run, "record_NEW.wav")
    with open(os.path.join(scratch, "run.log"), "wb") as log:
        start = time.monotonic()
        child = subprocess.Popen(argv, cwd=run, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0 or not os.path.exists(expected):
        with open(os.path.join(scratch, "run.log"), "rb") as log:
            sys.stderr.write(log.read().decode(errors="replace")[-2000:])
        raise SystemExit(f"{case} run of {program} ended with status {child.returncode}")
    return usage.ru_utime, usage.ru_stime, wall, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", action="append",
                        help="program to run (repeatable; default build/ui/velmarod)")
    parser.add_argument("--minutes", default="3,10", help="recording lengths in minutes, comma-separated")
    parser.add_argument("--seconds", type=int, help="one recording of this many seconds instead")
    parser.add_argument("--cases", default="default,all,convert", help="default, all, hiss, convert, sox")
    parser.add_argument("--workers", default="1,all", help="1, all or both")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each case and program")
    parser.add_argument("--work", help="folder for the recordings and runs (kept)")
    args = parser.parse_args()

    programs = [os.path.abspath(p) for p in (args.program or [os.path.join(ROOT, "build", "ui", "velmarod")])]
    lengths = [args.seconds] if args.seconds else [int(float(m) * 60) for m in args.minutes.split(",")]
    cases = args.cases.split(",")
    workers_list = args.workers.split(",")
    work = args.work or tempfile.mkdtemp(prefix="velmarod-whole-")
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(work, "scratch")
    rows = []
    try:
        print(f"processors: {os.cpu_count()}, load average at start: {os.getloadavg()}", flush=True)
        for seconds in lengths:
            recording = make_recording(work, seconds)
            for case in cases:
                for workers in workers_list:
                    results = {p: [] for p in programs}
                    for _ in range(args.repeat):
                        for program in (programs if case != "sox" else programs[:1]):
                            r = run_once(program, case, workers, recording, scratch)
                            results[program].append(r)
                            print(f"  {seconds}s {case} workers={workers} {'sox' if case == 'sox' else program}: user {r[0]:.2f} sys "
                                  f"{r[1]:.2f} wall {r[2]:.2f} peak {r[3]:.0f} MiB", flush=True)
                    for program, rs in results.items():
                        if rs:
                            med = [statistics.median(x[i] for x in rs) for i in range(4)]
                            rows.append((seconds, case, workers, "sox" if case == "sox" else program, med))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print(f"load average at end: {os.getloadavg()}")
    print()
    print("| length | case | workers | program | user s | sys s | processor s | wall s | peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for seconds, case, workers, program, (user, sys_, wall, peak) in rows:
        length = f"{seconds // 60} min" if seconds % 60 == 0 else f"{seconds} s"
        print(f"| {length} | {case} | {workers} | {program} | {user:.2f} | {sys_:.2f} | {user + sys_:.2f} "
              f"| {wall:.2f} | {peak:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
