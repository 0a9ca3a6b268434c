#!/usr/bin/env python3
"""Writes the example recording: a stereo 16-bit 44.1 kHz WAV file of
music-like tones with the faults of a worn record and a cheap tape deck
added on top (crackle, big clicks, hiss, mains hum and a small DC offset),
so that every restoration operation has something to do.

Usage: make-example.py OUTPUT.wav [SECONDS]
Only the standard library is used; the result is the same on every run."""
import math
import random
import struct
import sys
import wave

RATE = 44100


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    frames = int(seconds * RATE)
    rng = random.Random(20261212)

    # A slow chord progression: each chord lasts two seconds, three partials
    # per note, with a gentle attack and decay, panned slightly apart.
    chords = [(440.0, 554.37, 659.26), (392.0, 493.88, 587.33),
              (349.23, 440.0, 523.25), (392.0, 493.88, 659.26)]
    left = [0.0] * frames
    right = [0.0] * frames
    chord_len = 2 * RATE
    for start in range(0, frames, chord_len):
        notes = chords[(start // chord_len) % len(chords)]
        for n in range(start, min(frames, start + chord_len)):
            t = (n - start) / RATE
            env = min(1.0, t * 20.0) * math.exp(-t * 0.9)
            l = r = 0.0
            for k, f in enumerate(notes):
                s = (math.sin(2 * math.pi * f * t) + 0.4 * math.sin(4 * math.pi * f * t)
                     + 0.15 * math.sin(6 * math.pi * f * t))
                l += s * (0.6 if k != 2 else 0.4)
                r += s * (0.4 if k != 0 else 0.6)
            left[n] = 0.16 * env * l
            right[n] = 0.16 * env * r

    for n in range(frames):
        t = n / RATE
        hum = 0.02 * math.sin(2 * math.pi * 60.0 * t) + 0.008 * math.sin(2 * math.pi * 180.0 * t)
        left[n] += hum + 0.01 + rng.gauss(0.0, 0.006)
        right[n] += hum + 0.01 + rng.gauss(0.0, 0.006)

    # Crackle: many short pops of a few samples.
    for _ in range(int(seconds * 40)):
        pos = rng.randrange(frames - 8)
        amp = rng.uniform(0.05, 0.25) * rng.choice((-1.0, 1.0))
        for k in range(rng.randrange(1, 5)):
            left[pos + k] += amp * (0.6 ** k)
            right[pos + k] += amp * (0.6 ** k) * rng.uniform(0.5, 1.0)

    # Big clicks: a few scratches a millisecond or two long.
    for _ in range(int(seconds * 1.5)):
        pos = rng.randrange(frames - 100)
        width = rng.randrange(30, 90)
        amp = rng.uniform(0.5, 0.9) * rng.choice((-1.0, 1.0))
        for k in range(width):
            shape = math.sin(math.pi * k / width) * math.cos(7.0 * math.pi * k / width)
            left[pos + k] += amp * shape
            right[pos + k] += amp * shape * 0.8

    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = bytearray()
        for l, r in zip(left, right):
            data += struct.pack("<hh", max(-32768, min(32767, round(l * 32767))),
                                max(-32768, min(32767, round(r * 32767))))
        w.writeframes(bytes(data))
    print(f"wrote {out}: {seconds:g} s stereo 16-bit {RATE} Hz", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
