#!/usr/bin/env python3
"""Runs the deleting road over real recordings and lists every whole one kept.

Every recording given (files, or folders searched for audio files) is whole:
nobody here cut or damaged it. The built program restores a copy of each
unattended, with "Delete After Processing" on, once to WAV and once to MP3,
each run in a scratch folder of its own with a scratch home (HOME,
XDG_CONFIG_HOME, XDG_DATA_HOME), so the user's settings and trash are never
touched. A whole recording kept is a wrong verdict (it defeats the user's
cleanup): the script lists each with its report, and ends with status 1 when
there is one.

With --make DIR it first gathers such recordings into DIR: copies of the
recordings of the Debian packages of music and sound that are installed
(wesnoth-1.16-music whole, a spread of the others: Ogg Vorbis, Opus, FLAC,
WAV), and a few pieces of wesnoth-1.16-music encoded again with every
encoder at hand (ffmpeg's libvorbis, libopus, flac, aac, alac, libmp3lame,
wmav2, wavpack, tta, ac3, mp2 and its Ogg FLAC; oggenc, opusenc, flac, lame,
wavpack; GStreamer's vorbisenc, opusenc, flacenc, lamemp3enc, wavpackenc,
avenc_aac), 10 seconds long in mono and stereo at 22.05, 44.1 and 48 kHz,
and 3 minutes long in stereo at 44.1 kHz and mono at 48 kHz. Encoders that
are not installed are passed over and named. The packages are never needed:
without them the script runs on what it is given.

It prints how many recordings of each kind went and were kept, the number
of runs, the wall time and the machine's load, then every whole recording
kept with the program's exit status and the lines of its report.

Uses Python's standard library, and for --make ffmpeg and the encoders above.

    bench/check_real_recordings.py [--program build/ui/velmarod] [--make DIR]
        [--per-package 8] [--pieces 2] [--formats wav,mp3] [--jobs 3]
        [FOLDER-OR-FILE...]
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music"
AUDIO = (".ogg", ".oga", ".opus", ".spx", ".flac", ".wav", ".mp3", ".mp2", ".m4a", ".aac", ".wma", ".wv", ".tta",
         ".ac3", ".aiff", ".aif", ".caf", ".w64", ".mka", ".webm")
# Debian packages whose recordings are taken, all of them or a spread.
PACKAGES = ["wesnoth-1.16-music", "warzone2100-music", "sonic-pi-samples", "lmms-common", "sound-theme-freedesktop",
            "yaru-theme-sound", "oxygen-sounds", "alsa-utils", "gnome-audio", "sound-icons", "drascula-music",
            "singularity-music", "pingus-data"]
WHOLE_PACKAGES = {"wesnoth-1.16-music"}

FF = ["ffmpeg", "-v", "error", "-y", "-i", "{in}"]
GST_IN = ["gst-launch-1.0", "-q", "filesrc", "location={in}", "!", "wavparse", "!", "audioconvert", "!",
          "audioresample", "!"]
GST_OUT = ["!", "filesink", "location={out}"]
# name, extension, rates the encoder takes (None: any), command (or commands).
ENCODERS = [
    ("ffmpeg-libvorbis", "ogg", None, FF + ["-c:a", "libvorbis", "{out}"]),
    ("ffmpeg-libopus", "opus", (8000, 12000, 16000, 24000, 48000), FF + ["-c:a", "libopus", "{out}"]),
    ("ffmpeg-flac", "flac", None, FF + ["-c:a", "flac", "{out}"]),
    ("ffmpeg-flac-ogg", "oga", None, FF + ["-c:a", "flac", "{out}"]),
    ("ffmpeg-aac", "m4a", None, FF + ["-c:a", "aac", "{out}"]),
    ("ffmpeg-alac", "m4a", None, FF + ["-c:a", "alac", "{out}"]),
    ("ffmpeg-libmp3lame", "mp3", None, FF + ["-c:a", "libmp3lame", "-q:a", "4", "{out}"]),
    ("ffmpeg-wmav2", "wma", None, FF + ["-c:a", "wmav2", "{out}"]),
    ("ffmpeg-wavpack", "wv", None, FF + ["-c:a", "wavpack", "{out}"]),
    ("ffmpeg-tta", "tta", None, FF + ["-c:a", "tta", "{out}"]),
    ("ffmpeg-ac3", "ac3", (32000, 44100, 48000), FF + ["-c:a", "ac3", "{out}"]),
    ("ffmpeg-mp2", "mp2", (22050, 24000, 32000, 44100, 48000), FF + ["-c:a", "mp2", "{out}"]),
    ("oggenc", "ogg", None, ["oggenc", "--quiet", "-o", "{out}", "{in}"]),
    ("opusenc", "opus", None, ["opusenc", "--quiet", "{in}", "{out}"]),
    ("flac", "flac", None, ["flac", "--silent", "-f", "-o", "{out}", "{in}"]),
    ("flac-ogg", "oga", None, ["flac", "--silent", "-f", "--ogg", "-o", "{out}", "{in}"]),
    ("lame", "mp3", None, ["lame", "--quiet", "-V", "2", "{in}", "{out}"]),
    ("wavpack", "wv", None, ["wavpack", "-q", "-y", "-m", "{in}", "-o", "{out}"]),
    ("gst-vorbisenc", "ogg", None, GST_IN + ["vorbisenc", "!", "oggmux"] + GST_OUT),
    ("gst-opusenc", "opus", None, GST_IN + ["opusenc", "!", "oggmux"] + GST_OUT),
    ("gst-flacenc", "flac", None, GST_IN + ["flacenc"] + GST_OUT),
    ("gst-lamemp3enc", "mp3", (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000),
     GST_IN + ["lamemp3enc", "!", "xingmux", "!", "id3v2mux"] + GST_OUT),
    ("gst-wavpackenc", "wv", None, GST_IN + ["wavpackenc"] + GST_OUT),
    ("gst-avenc_aac", "m4a", None, GST_IN + ["avenc_aac", "!", "mp4mux"] + GST_OUT),
]
# seconds, channels, rate
SHAPES = [(10, c, r) for c in (1, 2) for r in (22050, 44100, 48000)] + [(180, 2, 44100), (180, 1, 48000)]


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **kwargs)


def have_encoder(command):
    if command[0] != "gst-launch-1.0":
        return shutil.which(command[0]) is not None
    elements = [a for a in command[1:] if a not in ("!", "-q") and "=" not in a]
    return shutil.which("gst-inspect-1.0") is not None and all(
        run(["gst-inspect-1.0", "--exists", e]).returncode == 0 for e in elements)


def package_files(package):
    listed = run(["dpkg", "-L", package])
    if listed.returncode != 0:
        return []
    return sorted(p for p in listed.stdout.decode("utf-8", "replace").splitlines()
                  if p.lower().endswith(AUDIO) and os.path.isfile(p))


def spread(items, count):
    if len(items) <= count:
        return items
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


def make_recordings(folder, per_package, pieces):
    """Copies of the packages' recordings, and pieces encoded again: the names of what was passed over."""
    os.makedirs(folder, exist_ok=True)
    passed = []
    for package in PACKAGES:
        files = package_files(package)
        if not files:
            passed.append("package " + package)
            continue
        for path in files if package in WHOLE_PACKAGES else spread(files, per_package):
            name = "%s--%s" % (package, os.path.basename(path).replace(" ", "_"))
            shutil.copyfile(path, os.path.join(folder, name))
    if not os.path.isdir(MUSIC) or shutil.which("ffmpeg") is None:
        passed.append("the encodings (they need wesnoth-1.16-music and ffmpeg)")
        return passed
    chosen = spread(sorted(p for p in os.listdir(MUSIC) if p.endswith(".ogg") and "silence" not in p
                           and os.path.getsize(os.path.join(MUSIC, p)) > 3 << 20), pieces)
    usable = []
    for encoder in ENCODERS:
        (usable if have_encoder(encoder[3]) else passed).append(encoder if have_encoder(encoder[3]) else encoder[0])
    scratch = tempfile.mkdtemp(prefix="velmarod-recordings-")
    try:
        for piece in chosen:
            for seconds, channels, rate in SHAPES:
                for name, extension, rates, command in usable:
                    encoded_rate = rate if rates is None or rate in rates else 48000 if 48000 in rates else rates[-1]
                    wav = os.path.join(scratch, "%d-%d-%d.wav" % (seconds, channels, encoded_rate))
                    if not os.path.exists(wav):
                        made = run(["ffmpeg", "-v", "error", "-y", "-ss", "30", "-t", str(seconds), "-i",
                                    os.path.join(MUSIC, piece), "-ac", str(channels), "-ar", str(encoded_rate),
                                    "-c:a", "pcm_s16le", "-map_metadata", "-1", wav])
                        if made.returncode != 0:
                            raise RuntimeError("could not decode " + piece)
                    target = os.path.join(folder, "%s--%s-%ds-%dch-%d.%s" % (
                        name, piece[:-4], seconds, channels, encoded_rate, extension))
                    args = [target if a == "{out}" else wav if a == "{in}" else
                            a.replace("{in}", wav).replace("{out}", target) for a in command]
                    if run(args).returncode != 0 or not os.path.exists(target):
                        passed.append("%s for %s" % (name, os.path.basename(target)))
            for f in os.listdir(scratch):
                os.remove(os.path.join(scratch, f))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return passed


def settings_file(path, output):
    lines = ["4\tDelete After Processing\t1", "4\tWarn Low Disk Space\t0", "4\tCheck For Updates\t0",
             "1\tOutput Format\t" + output]
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))


def restore(program, path, output, scratch):
    """Runs the program over a copy of one recording: (exit status, whether it stayed, report)."""
    folder = tempfile.mkdtemp(prefix="run-", dir=scratch)
    name = os.path.basename(path)
    shutil.copyfile(path, os.path.join(folder, name))
    settings_file(os.path.join(folder, "run.rgk"), output)
    home = os.path.join(folder, "home")
    for sub in ("config", "data", "cache"):
        os.makedirs(os.path.join(home, sub))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")})
    # GStreamer's list of plugins is made once for all runs, as a user's own cache keeps it.
    env["GST_REGISTRY"] = os.path.join(scratch, "gst-registry.bin")
    try:
        done = run([program, "/tbm", "/cfg=run.rgk", "--", name], cwd=folder, env=env, timeout=1800)
        status, output_text = done.returncode, done.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, output_text = "time-out", ""
    stayed = os.path.exists(os.path.join(folder, name))
    report = output_text[output_text.find("[Final Report]"):] if "[Final Report]" in output_text else \
        output_text[-3000:]
    shutil.rmtree(folder, ignore_errors=True)
    return status, stayed, report.strip()


def kind_of(path):
    name = os.path.basename(path)
    head = name.split("--")[0] if "--" in name else "given"
    return "%s .%s" % (head, name.rsplit(".", 1)[-1].lower())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*", help="recordings, or folders holding them")
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "ui", "velmarod"))
    parser.add_argument("--make", metavar="DIR", help="gather recordings into DIR first, and run over them")
    parser.add_argument("--per-package", type=int, default=8)
    parser.add_argument("--pieces", type=int, default=2)
    parser.add_argument("--formats", default="wav,mp3")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()

    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        print("check_real_recordings: no built program at " + program)
        return 1
    started = time.time()
    paths = list(args.paths)
    if args.make:
        passed = make_recordings(args.make, args.per_package, args.pieces)
        for what in passed:
            print("passed over: %s" % what)
        paths.append(args.make)
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, f) for f in os.listdir(path) if f.lower().endswith(AUDIO))
        elif os.path.isfile(path):
            files.append(path)
    if not files:
        print("check_real_recordings: no recordings given (give folders of them, or --make DIR)")
        return 1
    outputs = [f.strip().upper() for f in args.formats.split(",") if f.strip()]
    made_at = time.time()
    load_before = os.getloadavg()

    scratch = tempfile.mkdtemp(prefix="velmarod-real-recordings-")
    results = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {pool.submit(restore, program, f, o, scratch): (f, o) for f in files for o in outputs}
            for future in concurrent.futures.as_completed(futures):
                results[futures[future]] = future.result()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    load_after = os.getloadavg()

    kinds = {}
    kept = []
    for (path, output), (status, stayed, report) in sorted(results.items()):
        counts = kinds.setdefault(kind_of(path), [0, 0, set()])
        counts[2].add(path)
        if stayed or status != 0:
            counts[1] += 1
            kept.append((path, output, status, stayed, report))
        else:
            counts[0] += 1
    print("%-34s %10s %8s %6s" % ("kind", "recordings", "went", "kept"))
    for kind in sorted(kinds):
        went, stayed, paths_of_kind = kinds[kind]
        print("%-34s %10d %8d %6d" % (kind, len(paths_of_kind), went, stayed))
    print()
    print("%d recordings, %d runs (%s), %.0f s to gather, %.0f s to run; load %.1f before, %.1f after, on %d "
          "processors" % (len(files), len(results), ", ".join(outputs), made_at - started, time.time() - made_at,
                          load_before[0], load_after[0], os.cpu_count() or 0))
    if kept:
        print()
        print("Whole recordings kept:")
        for path, output, status, stayed, report in kept:
            print("- %s to %s: exit status %s, %s" % (os.path.basename(path), output, status,
                                                     "kept" if stayed else "gone"))
            for line in report.splitlines()[1:]:
                print("    " + line)
        return 1
    print("No whole recording was kept.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
