#!/usr/bin/env python3
"""Checks that two builds of the program write the same bytes: each
restoration operation alone, the default operations, all seven, and the
conversion to 48 kHz, run unattended on a generated recording, BEFORE on one
worker and AFTER on each of the given worker settings (one worker, and all
the processors it may use), and the output files compared byte for byte.

Usage: bench/compare_outputs.py BEFORE AFTER [--seconds S] [--work DIR]
                                [--workers 1,all]
Exit status 0 when every output is identical, 1 otherwise."""
import argparse
import filecmp
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole_program as wp  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    # Three minutes make 31 chunks: enough for workers on up to ten
    # processors (a shorter recording runs on one thread whatever is asked).
    parser.add_argument("--seconds", type=int, default=180)
    parser.add_argument("--work", help="folder for the recording (kept)")
    parser.add_argument("--workers", default="1,all", help="worker settings of AFTER: 1, all or both")
    args = parser.parse_args()
    runs = [(args.before, "1")] + [(args.after, w) for w in args.workers.split(",")]
    work = args.work or tempfile.mkdtemp(prefix="velmarod-compare-")
    os.makedirs(work, exist_ok=True)
    recording = wp.make_recording(work, args.seconds)
    cases = [("op:" + op, [op]) for op in wp.OPERATIONS] + [("default", wp.OPERATIONS[:2]),
                                                           ("all", wp.OPERATIONS), ("convert", [])]
    different = 0
    try:
        for name, ticked in cases:
            outputs = []
            for program, workers in runs:
                scratch = os.path.join(work, "scratch")
                case = "convert" if name == "convert" else "default"
                values = [(n, v) for n, v in wp.settings_for(case, workers) if n not in wp.OPERATIONS]
                values += [(op, 1 if op in ticked else 0) for op in wp.OPERATIONS]
                wp.run_once(os.path.abspath(program), case, workers, recording, scratch, values)
                kept = os.path.join(work, f"out-{len(outputs)}.wav")
                shutil.move(os.path.join(scratch, "run", "record_NEW.wav"), kept)
                outputs.append(kept)
            for (_, workers), output in zip(runs[1:], outputs[1:]):
                same = filecmp.cmp(outputs[0], output, shallow=False)
                different += not same
                print(f"{name}, workers={workers}: {'identical' if same else 'DIFFERENT'} "
                      f"({os.path.getsize(output)} bytes)", flush=True)
    finally:
        shutil.rmtree(os.path.join(work, "scratch"), ignore_errors=True)
        for k in range(len(runs)):
            p = os.path.join(work, f"out-{k}.wav")
            if os.path.exists(p):
                os.remove(p)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
