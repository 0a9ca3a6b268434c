#!/usr/bin/env python3
"""Checks that two builds of the program write the same bytes: each
restoration operation alone, the default operations, all seven, and the
conversion to 48 kHz, run unattended on one worker on a generated recording
by both programs, and the output files compared byte for byte.

Usage: bench/compare_outputs.py BEFORE AFTER [--seconds S] [--work DIR]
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
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--work", help="folder for the recording (kept)")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="velmarod-compare-")
    os.makedirs(work, exist_ok=True)
    recording = wp.make_recording(work, args.seconds)
    cases = [("op:" + op, [op]) for op in wp.OPERATIONS] + [("default", wp.OPERATIONS[:2]),
                                                           ("all", wp.OPERATIONS), ("convert", [])]
    different = 0
    try:
        for name, ticked in cases:
            outputs = []
            for program in (args.before, args.after):
                scratch = os.path.join(work, "scratch")
                case = "convert" if name == "convert" else "default"
                values = [(n, v) for n, v in wp.settings_for(case, "1") if n not in wp.OPERATIONS]
                values += [(op, 1 if op in ticked else 0) for op in wp.OPERATIONS]
                wp.run_once(os.path.abspath(program), case, "1", recording, scratch, values)
                kept = os.path.join(work, f"out-{len(outputs)}.wav")
                shutil.move(os.path.join(scratch, "run", "record_NEW.wav"), kept)
                outputs.append(kept)
            same = filecmp.cmp(outputs[0], outputs[1], shallow=False)
            different += not same
            print(f"{name}: {'identical' if same else 'DIFFERENT'} ({os.path.getsize(outputs[1])} bytes)", flush=True)
    finally:
        shutil.rmtree(os.path.join(work, "scratch"), ignore_errors=True)
        for k in range(2):
            p = os.path.join(work, f"out-{k}.wav")
            if os.path.exists(p):
                os.remove(p)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
