#!/usr/bin/env python3
"""Whole-program benchmark: runs the built program unattended (/tbm) on
generated stereo 16-bit 44.1 kHz recordings, as a user runs it from the
command line, and reports for each run the processor time (user and system
apart), the wall time and the peak memory (maximum resident set); the wall
time of each stage of the run (start-up, decoding to the temporary WAV,
the passes' window saving, chunks and junctions, the work between passes,
the output, the end), from the marks the program writes to the file that
VELMAROD_STAGE_TIMES names; and, from one more run of each case under
strace, the threads and processes the program creates and its mmap,
munmap, madvise and mremap calls.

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
                         [--repeat N] [--work DIR] [--seconds S] [--no-counts]

With several --program options the programs run alternately, one after the
other for every case and repetition, so that a before/after comparison sees
the same machine load. The tables show the median of the repetitions. The
counts do not depend on the machine's load; the traced run is not timed.
The recordings are made once in the work folder (kept when --work is given).
Only the standard library (and strace for the counts) is used."""
import argparse
import collections
import contextlib
import os
import re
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
    """A settings backup file for /cfg=: UTF-16LE with a byte-order mark, CR LF;
    integer values as integers (4), text values as texts (1)."""
    text = "".join(f"{1 if isinstance(value, str) else 4}\t{name}\t{value}\r\n" for name, value in values)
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
    header = b"RIFF" + struct.pack("<I", 36 + total) + b"WAVEfmt " + \
        struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", total)
    # Written piece by piece: a child started later counts the memory this
    # process ever held into its own peak (it is a copy of this process until
    # it starts the program), so the whole recording is never held here.
    with open(path + ".part", "wb") as f:
        f.write(header)
        left = total
        while left > 0:
            f.write(data if left >= len(data) else data[:left])
            left -= min(left, len(data))
    os.replace(path + ".part", path)
    return path


# The stages of a run, in the order of the stage table.
STAGES = ["start-up", "decode", "windows", "chunks", "junctions", "between passes", "output", "end"]


def stage_times(marks, start, end):
    """Seconds spent in each stage, from the program's marks (monotonic time,
    name) between the start of the child (start) and its end (end)."""
    times = dict.fromkeys(STAGES, 0.0)
    if not marks:
        return None
    names = [n for _, n in marks]
    first_decode = next((t for t, n in marks if n == "decode"), None)
    times["start-up"] = (first_decode if first_decode is not None else marks[0][0]) - start
    points = marks + [(end, "exit")]
    kinds = {"decode": "decode", "pass windows": "windows", "pass chunks": "chunks", "pass junctions": "junctions",
             "file": "between passes", "pass end": "between passes", "output": "output", "output done": "end",
             "entry done": "end", "finish": "end"}
    for (t, name), (t_next, _) in zip(points, points[1:]):
        kind = "between passes" if name.startswith("step ") else kinds.get(name)
        if kind is not None:
            times[kind] += t_next - t
    if "output done" not in names and "finish" not in names:
        times["end"] = 0.0
    return times


def trace_counts(path):
    """Threads and processes created and memory-mapping calls made, from an
    `strace -f -o` file (a call split by another thread's is counted once)."""
    counts = collections.Counter()
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"\d+\s+(\w+)\(", line)
            if not m:
                continue  # a resumed call, a signal or an exit
            call = m.group(1)
            if call in ("clone", "clone3", "fork", "vfork"):
                counts["threads" if "CLONE_THREAD" in line else "processes"] += 1
            else:
                counts[call] += 1
    return counts


@contextlib.contextmanager
def work_folder(kept, prefix):
    """The folder for the recordings and runs and its scratch folder, as
    (work, scratch): kept, when named, else a new one named after prefix and
    removed at the end, as the scratch folder always is. Says how many
    processors there are and the load average, at the start and at the end."""
    work = kept or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(work, exist_ok=True)
    scratch = os.path.join(work, "scratch")
    try:
        print(f"processors: {os.cpu_count()}, load average at start: {os.getloadavg()}", flush=True)
        yield work, scratch
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if not kept:
            shutil.rmtree(work, ignore_errors=True)
    print(f"load average at end: {os.getloadavg()}")


def length_of(seconds):
    """A recording's length as the tables name it."""
    return f"{seconds // 60} min" if seconds % 60 == 0 else f"{seconds} s"


def median_of(runs, key):
    """The median of one figure of several runs (dicts)."""
    return statistics.median(r[key] for r in runs)


def fresh_scratch(scratch):
    """Makes the scratch folder anew: a home of its own and the folder the
    program runs in, which it returns."""
    shutil.rmtree(scratch, ignore_errors=True)
    for sub in ("home/Documents", "config", "data", "cache", "run"):
        os.makedirs(os.path.join(scratch, sub))
    return os.path.join(scratch, "run")


def scratch_env(scratch, marks_file):
    """The environment of a run: no screen, the scratch home, and the file
    that the program appends its stage marks to."""
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
               XDG_DOCUMENTS_DIR=os.path.join(scratch, "home/Documents"), VELMAROD_STAGE_TIMES=marks_file)
    # GStreamer keeps its list of plugins in the cache folder; with a fresh
    # cache each run would scan every plugin again, seconds of work and tens
    # of MiB that a user pays once. One list beside the scratch serves all.
    env["GST_REGISTRY"] = os.path.join(os.path.dirname(os.path.abspath(scratch)), "gstreamer-registry.bin")
    return env


def timed_child(argv, cwd, env, log_path):
    """Runs argv to its end with its output in log_path; returns (exit status,
    resource usage of the child, start and end on the monotonic clock)."""
    with open(log_path, "wb") as log:
        start = time.monotonic()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        _, status, usage = os.wait4(child.pid, 0)
        end = time.monotonic()
    return os.waitstatus_to_exitcode(status), usage, start, end


def read_marks(path):
    """The program's stage marks: (monotonic time, stage, file) in the order
    made; file is "" for a stage of the whole run."""
    marks = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                t, _, rest = line.rstrip("\n").partition(" ")
                name, _, file = rest.partition("\t")
                marks.append((float(t), name, file))
    return marks


def run_once(program, case, workers, recording, scratch, values=None, trace=None):
    """Runs one case in a fresh home (values: settings other than the case's;
    trace: a file for strace to write, which then runs the program);
    returns (user, sys, wall, peak MiB, stage times or None)."""
    run = fresh_scratch(scratch)
    source = os.path.join(run, "record.wav")
    os.symlink(recording, source) if case == "sox" else shutil.copyfile(recording, source)
    marks_file = os.path.join(scratch, "stages.txt")
    env = scratch_env(scratch, marks_file)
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
    if trace:
        argv = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=clone,clone3,fork,vfork,mmap,munmap,madvise,mremap"] + argv
    log_path = os.path.join(scratch, "run.log")
    status, usage, start, end = timed_child(argv, run, env, log_path)
    if status != 0 or not os.path.exists(expected):
        fail_with_log(log_path, f"{case} run of {program} ended with status {status}")
    marks = [(t, name) for t, name, _ in read_marks(marks_file)]
    return usage.ru_utime, usage.ru_stime, end - start, usage.ru_maxrss / 1024.0, stage_times(marks, start, end)


def fail_with_log(log_path, message):
    """Ends the benchmark with the end of a failed run's output."""
    with open(log_path, "rb") as log:
        sys.stderr.write(log.read().decode(errors="replace")[-2000:])
    raise SystemExit(message)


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
    parser.add_argument("--no-counts", action="store_true", help="leave out the traced run that counts threads and calls")
    args = parser.parse_args()
    counting = not args.no_counts and shutil.which("strace") is not None

    programs = [os.path.abspath(p) for p in (args.program or [os.path.join(ROOT, "build", "ui", "velmarod")])]
    lengths = [args.seconds] if args.seconds else [int(float(m) * 60) for m in args.minutes.split(",")]
    cases = args.cases.split(",")
    workers_list = args.workers.split(",")
    rows = []
    stage_rows = []
    count_rows = []
    with work_folder(args.work, "velmarod-whole-") as (work, scratch):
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
                            name = "sox" if case == "sox" else program
                            med = [statistics.median(x[i] for x in rs) for i in range(4)]
                            rows.append((seconds, case, workers, name, med))
                            staged = [x[4] for x in rs if x[4] is not None]
                            if staged:
                                stage_rows.append((seconds, case, workers, name,
                                                   [statistics.median(x[k] for x in staged) for k in STAGES]))
                    if counting and case != "sox":
                        for program in programs:
                            trace = os.path.join(work, "trace.txt")
                            run_once(program, case, workers, recording, scratch, trace=trace)
                            count_rows.append((seconds, case, workers, program, trace_counts(trace)))
                            os.remove(trace)
    print()
    print("| length | case | workers | program | user s | sys s | processor s | wall s | peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    for seconds, case, workers, program, (user, sys_, wall, peak) in rows:
        print(f"| {length_of(seconds)} | {case} | {workers} | {program} | {user:.2f} | {sys_:.2f} | {user + sys_:.2f} "
              f"| {wall:.2f} | {peak:.0f} |")
    if stage_rows:
        print()
        print("Wall time of each stage, seconds (median):")
        print()
        print("| length | case | workers | program | " + " | ".join(STAGES) + " |")
        print("|---|---|---|---|" + "---|" * len(STAGES))
        for seconds, case, workers, program, values in stage_rows:
            print(f"| {length_of(seconds)} | {case} | {workers} | {program} | "
                  + " | ".join(f"{v:.3f}" for v in values) + " |")
    if count_rows:
        calls = ["mmap", "munmap", "madvise", "mremap"]
        print()
        print("Made and called during one run (strace -f):")
        print()
        print("| length | case | workers | program | threads | processes | " + " | ".join(calls) + " | mapping calls |")
        print("|---|---|---|---|---|---|" + "---|" * (len(calls) + 1))
        for seconds, case, workers, program, c in count_rows:
            print(f"| {length_of(seconds)} | {case} | {workers} | {program} | {c['threads']} | {c['processes']} | "
                  + " | ".join(str(c[k]) for k in calls) + f" | {sum(c[k] for k in calls)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
