#!/usr/bin/env python3
"""Kills a run that deletes its sources at every point where it changes a file,
then runs the same command again, and checks that the second run finishes
the work: exit status 0, every source in the trash (once, as it was), every
destination as a run that nothing ends makes it, nothing else left beside
them, and of the records of committed destinations only one per file, which
tells the same command given once more that the file is done.

The points are the program's changes to the files of its folder, of the
trash and of its records, counted in the order they come (a rename, a
removal, a file created, a link made, the program's mark given to a file):
for each one the program is killed (SIGKILL) just before it and just after
it, through the preloaded library tests/support/StopSignalPoints.cpp builds
(VELMAROD_KILL_BEFORE_EVENT, VELMAROD_KILL_AT_EVENT). With --end stop it gets
a SIGTERM there instead (a Stop: the run ends by itself, and its status must
be 0 exactly when it finished the work), with --end two-stops two (a Stop,
then the end at once).

    scripts/kill-and-rerun.py                  # every layout, from ./build
    scripts/kill-and-rerun.py --layouts wav-beside-one mp3-inplace-several
    scripts/kill-and-rerun.py --end two-stops
    scripts/kill-and-rerun.py --remount exfat-fuse

With --remount the folder of the files is a small disk image of its own
(ext4, or exFAT through FUSE), and between the end and the rerun that disk is
unmounted and mounted again through another loop device, as a USB disk
plugged in again: every file then has another device number (and on the
FUSE disk other file numbers too). Its trash is the disk's own. This needs
root, loop devices and the disk's tools (mkfs.ext4, or mkfs.exfat and
mount.exfat-fuse); the mounts are made in a mount namespace of the script's
own, so they go when it ends.

Prints one line per layout (points tried, ends that landed, reruns that
finished) and one line per rerun that did not finish, with why; exits with 1
when any did not.
"""
import argparse
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import wave

LAYOUTS = {
    # name: (output format, in place, stems)
    "wav-beside-one": ("WAV", False, ["take"]),
    "mp3-beside-one": ("MP3", False, ["take"]),
    "wav-inplace-one": ("WAV", True, ["take"]),
    "mp3-inplace-one": ("MP3", True, ["take"]),
    "wav-beside-several": ("WAV", False, ["one", "two", "three"]),
    "mp3-beside-several": ("MP3", False, ["one", "two", "three"]),
    "wav-inplace-several": ("WAV", True, ["one", "two", "three"]),
    "mp3-inplace-several": ("MP3", True, ["one", "two", "three"]),
}

PRODUCT = "Velmarod4 (64 bits)"

# How the run is ended at a change: the number of SIGTERMs sent there (0:
# SIGKILL instead).
ENDS = {"kill": 0, "stop": 1, "two-stops": 2}

# The kinds of disk --remount can put the files on: mount type, image size.
DISKS = {"ext4": ("ext4", 16 << 20), "exfat-fuse": ("exfat-fuse", 32 << 20)}

# Set in the copy of the script that runs in a mount namespace of its own.
PRIVATE_MOUNTS = "KILL_AND_RERUN_PRIVATE_MOUNTS"

# The disks mounted now: unmounted and their loop devices let go when the
# script ends, also when it is interrupted.
MOUNTED = set()


def tool(args):
    """Runs a system tool; its output when it succeeds, else raises with what it said."""
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise OSError("%s: %s" % (" ".join(args), p.stdout.decode("utf-8", "replace").strip()))
    return p.stdout.decode("utf-8", "replace").strip()


class Disk:
    """A small disk image mounted on a folder through a loop device of its own."""

    def __init__(self, kind, image, folder):
        self.kind = kind
        self.image = image
        self.folder = folder
        self.device = None
        self.holder = None
        mount_type, size = DISKS[kind]
        with open(image, "wb") as f:
            f.truncate(size)
        if mount_type == "ext4":
            tool(["mkfs.ext4", "-q", "-F", "-m", "0", image])
        else:
            tool(["mkfs.exfat", image])
        os.makedirs(folder)
        self.mount()
        MOUNTED.add(self)

    def mount(self):
        device = tool(["losetup", "--find", "--show", self.image])
        try:
            tool(["mount", "-t", DISKS[self.kind][0], device, self.folder])
        except OSError:
            tool(["losetup", "--detach", device])
            raise
        self.device = device

    def number(self):
        return os.stat(self.folder).st_dev

    def mount_again(self):
        """Unmounted and mounted again with another device number: the image
        is given another loop device while the one it had is still taken,
        and (for FUSE, whose number is not the loop device's) a placeholder
        tmpfs takes the number it had while it is mounted again."""
        was = self.number()
        tool(["umount", self.folder])
        old = self.device
        self.device = None
        if DISKS[self.kind][0] != "ext4":
            self.holder = self.folder + ".holder"
            os.makedirs(self.holder, exist_ok=True)
            tool(["mount", "-t", "tmpfs", "-o", "size=64k", "holder", self.holder])
        try:
            self.mount()
        finally:
            tool(["losetup", "--detach", old])
        return was != self.number()

    def remove(self):
        for folder in (self.folder if self.device else None, self.holder):
            if folder:
                subprocess.run(["umount", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.device:
            subprocess.run(["losetup", "--detach", self.device], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.device = self.holder = None
        MOUNTED.discard(self)


def write_recording(path, seconds, seed):
    """A music-like take: two tones that move, hiss and a few clicks."""
    rng = random.Random(seed)
    rate = 44100
    frames = []
    for i in range(int(rate * seconds)):
        t = i / rate
        x = 0.3 * math.sin(2 * math.pi * (220 + 30 * math.sin(t)) * t) + 0.1 * math.sin(2 * math.pi * 1250 * t)
        x += rng.uniform(-0.01, 0.01)
        if i % 9973 == 5000:
            x = 0.95
        left = max(-32767, min(32767, int(x * 32767)))
        right = max(-32767, min(32767, int(0.8 * x * 32767)))
        frames.append(struct.pack("<hh", left, right))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(frames))


def settings_text(fmt, in_place):
    lines = [
        "4\tMinimize Big Clicks\t1",
        "4\tDelete After Processing\t1",
        "4\tWarn Low Disk Space\t0",
        "4\tRestore After Processing\t0",
        "4\tCheck For Updates\t0",
        "1\tOutput Format\t" + fmt,
        "1\tOld File Suffix\t" + ("_OLD" if in_place else ""),
        "1\tNew File Suffix\t" + ("" if in_place else "_NEW"),
    ]
    return "\n".join(lines) + "\n"


class Layout:
    def __init__(self, name):
        self.name = name
        self.fmt, self.in_place, self.stems = LAYOUTS[name]

    def source(self, stem):
        return stem + ("_OLD.wav" if self.in_place else ".wav")

    def destination(self, stem):
        return stem + ("" if self.in_place else "_NEW") + (".mp3" if self.fmt == "MP3" else ".wav")


class Point:
    """A fresh home for one run of the command: its folder, settings, data and trash."""

    def __init__(self, root, layout, recordings, disk_kind=None):
        self.root = tempfile.mkdtemp(dir=root)
        self.data = os.path.join(self.root, "data")
        for sub in ("home", "config", "data"):
            os.makedirs(os.path.join(self.root, sub))
        self.disk = None
        if disk_kind:
            top = os.path.join(self.root, "disk")
            try:
                self.disk = Disk(disk_kind, os.path.join(self.root, "disk.img"), top)
            except OSError:
                self.remove()
                raise
            self.work = os.path.join(top, "music")
            uid = str(os.getuid())
            self.trashes = [os.path.join(self.data, "Trash"), os.path.join(top, ".Trash-" + uid),
                            os.path.join(top, ".Trash", uid)]
        else:
            self.work = os.path.join(self.root, "work")
            self.trashes = [os.path.join(self.data, "Trash")]
        os.makedirs(self.work)
        self.settings = os.path.join(self.root, "settings.rgk")
        with open(self.settings, "w", encoding="utf-8") as f:
            f.write(settings_text(layout.fmt, layout.in_place))
        for stem, path in recordings.items():
            shutil.copyfile(path, os.path.join(self.work, stem + ".wav"))
        self.files = [stem + ".wav" for stem in layout.stems]

    def environment(self, extra):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=os.path.join(self.root, "home"), XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                   XDG_DATA_HOME=self.data, XDG_CACHE_HOME=os.path.join(self.root, "home"))
        env.update(extra)
        return env

    def run(self, program, extra=None, limit=120):
        args = [program, "/tbm", "/cfg=" + self.settings] + self.files
        p = subprocess.run(args, cwd=self.work, env=self.environment(extra or {}), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=limit)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def event_folders(self):
        own = os.path.join(self.data, PRODUCT)
        return ":".join([self.work] + self.trashes + [os.path.join(own, "Committed files"),
                                                      os.path.join(own, "Own files")])

    def trashed(self):
        """The trashes: original path -> list of the bytes of each file trashed from it."""
        found = {}
        for trash in self.trashes:
            info = os.path.join(trash, "info")
            files = os.path.join(trash, "files")
            if not os.path.isdir(info):
                continue
            # A trash on a disk of its own names its files from the disk's top.
            top = os.path.dirname(trash) if os.path.basename(trash).startswith(".Trash-") else (
                os.path.dirname(os.path.dirname(trash)) if os.path.basename(os.path.dirname(trash)) == ".Trash"
                else None)
            for name in os.listdir(info):
                if not name.endswith(".trashinfo"):
                    continue
                with open(os.path.join(info, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                path = next((line[5:] for line in text.splitlines() if line.startswith("Path=")), None)
                held = os.path.join(files, name[: -len(".trashinfo")])
                if path is None or not os.path.isfile(held):
                    continue
                path = urllib.parse.unquote(path)
                if top is not None and not path.startswith("/"):
                    path = os.path.join(top, path)
                with open(held, "rb") as f:
                    found.setdefault(path, []).append(f.read())
        return found

    def records(self):
        folder = os.path.join(self.data, PRODUCT, "Committed files")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def remove(self):
        if self.disk is not None:
            self.disk.remove()
        shutil.rmtree(self.root, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def why_not_finished(layout, point, status, output, reference, originals):
    """What the rerun left undone, or None when it finished the work."""
    if status != 0:
        return "exit status %d: %s" % (status, " | ".join(output.strip().splitlines()[-4:]))
    left = sorted(n for n in os.listdir(point.work) if n != "velmarod4_log.txt")
    wanted = sorted(layout.destination(s) for s in layout.stems)
    if left != wanted:
        return "folder holds %s" % left
    for stem in layout.stems:
        if read(os.path.join(point.work, layout.destination(stem))) != reference[stem]:
            return "%s differs from an unbroken run's" % layout.destination(stem)
    trash = point.trashed()
    for stem in layout.stems:
        held = trash.get(os.path.join(point.work, layout.source(stem)), [])
        if held != [originals[stem]]:
            return "the trash holds %d file(s) from %s, %s" % (
                len(held), layout.source(stem), "as it was" if originals[stem] in held else "not as it was")
    if sum(len(v) for v in trash.values()) != len(layout.stems):
        return "the trash holds other files: %s" % sorted(trash)
    records = point.records()
    if len(records) != len(layout.stems) or any(r.startswith(("run-", ".writing-")) for r in records):
        return "records kept: %s" % records
    return None


def changes_counted(trace):
    if not os.path.exists(trace):
        return 0
    with open(trace, encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if line.strip())


def sweep(layout, end, program, points_library, root, verbose, disk_kind=None):
    recordings = {}
    originals = {}
    for i, stem in enumerate(layout.stems):
        path = os.path.join(root, "%s-%s.wav" % (layout.name, stem))
        write_recording(path, 1.5 + 0.5 * i, seed=i)
        recordings[stem] = path
        originals[stem] = read(path)

    # An unbroken run counts the points and makes the reference.
    traced = Point(root, layout, recordings, disk_kind)
    trace = os.path.join(traced.root, "trace.txt")
    status, output = traced.run(program, {"LD_PRELOAD": points_library, "VELMAROD_EVENT_TRACE": trace,
                                          "VELMAROD_EVENT_FOLDERS": traced.event_folders()})
    if status != 0:
        sys.exit("%s: the unbroken run failed:\n%s" % (layout.name, output))
    with open(trace, encoding="utf-8", errors="replace") as f:
        events = [line.rstrip("\n") for line in f if line.strip()]
    reference = {stem: read(os.path.join(traced.work, layout.destination(stem))) for stem in layout.stems}
    traced.remove()
    if verbose:
        for line in events:
            print("%s: change %s" % (layout.name, line), flush=True)

    tried = landed = finished = remounted = 0
    failures = []
    for number in range(1, len(events) + 1):
        for variable, when in (("VELMAROD_KILL_BEFORE_EVENT", "before"), ("VELMAROD_KILL_AT_EVENT", "after")):
            point = Point(root, layout, recordings, disk_kind)
            tried += 1
            trace = os.path.join(point.root, "trace.txt")
            status, output = point.run(program, {"LD_PRELOAD": points_library, variable: str(number),
                                                 "VELMAROD_EVENT_FOLDERS": point.event_folders(),
                                                 "VELMAROD_EVENT_TRACE": trace,
                                                 "VELMAROD_EVENT_STOPS": str(ENDS[end])})
            if changes_counted(trace) < number or (end == "kill" and status != -signal.SIGKILL):
                # Several files in flight change their files in another order
                # from run to run: this number was not reached this time.
                point.remove()
                continue
            landed += 1
            if end == "stop":
                # The stopped run tells the truth: status 0 when, and only
                # when, it finished the work (a Stop after the last source
                # went stopped nothing).
                why = why_not_finished(layout, point, 0, output, reference, originals)
                if (status == 0) != (why is None):
                    failures.append("%s: stopped %s change %d (%s): the stopped run ended with status %d, %s" % (
                        layout.name, when, number, events[number - 1], status,
                        "but " + why if why else "though it had finished the work"))
                    if verbose:
                        print(failures[-1], flush=True)
            if point.disk is not None:
                # The disk goes and comes back between the end and the rerun.
                try:
                    again = "another" if point.disk.mount_again() else "the same"
                except OSError as e:
                    again = "no (%s)" % e
                if again == "another":
                    remounted += 1
                else:
                    failures.append("%s: %s %s change %d (%s): the disk came back with %s device number" % (
                        layout.name, end, when, number, events[number - 1], again))
                    point.remove()
                    continue
            status, output = point.run(program)
            why = why_not_finished(layout, point, status, output, reference, originals)
            if why is None:
                finished += 1
            else:
                failures.append("%s: %s %s change %d (%s): %s" % (layout.name, end, when, number,
                                                                 events[number - 1], why))
                if verbose:
                    print(failures[-1], flush=True)
            point.remove()
    print("%s, %s%s: %d changes, %d points tried, %d landed, %s%d reruns finished" %
          (layout.name, end, ", on %s mounted again" % disk_kind if disk_kind else "", len(events), tried, landed,
           "%d disks mounted again with another number, " % remounted if disk_kind else "", finished), flush=True)
    return failures


def run_with_private_mounts(kind):
    """Runs this script again in a mount namespace of its own, so that the
    disks it mounts are seen by it and its programs only, and go with it."""
    needs = ["unshare", "losetup", "mount", "umount"] + (["mkfs.ext4"] if kind == "ext4" else
                                                         ["mkfs.exfat", "mount.exfat-fuse"])
    missing = [t for t in needs if shutil.which(t) is None]
    if os.geteuid() != 0 or missing:
        sys.exit("this machine cannot mount a %s disk image here, so the remount sweep was not run: %s" % (
            kind, "it needs root" if os.geteuid() != 0 else "missing " + ", ".join(missing)))
    env = dict(os.environ)
    env[PRIVATE_MOUNTS] = "1"
    args = ["unshare", "--mount", "--propagation", "private", "--", sys.executable, os.path.abspath(__file__)]
    return subprocess.run(args + sys.argv[1:], env=env).returncode


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(os.path.dirname(here), "build")
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(build, "ui", "velmarod"))
    parser.add_argument("--points", default=os.path.join(build, "tests", "libvelmarod_stop_signal_points.so"))
    parser.add_argument("--layouts", nargs="*", default=list(LAYOUTS), choices=list(LAYOUTS))
    parser.add_argument("--end", default="kill", choices=list(ENDS),
                        help="SIGKILL (the default), one SIGTERM (a Stop), or two (a Stop, then the end at once)")
    parser.add_argument("--verbose", action="store_true",
                        help="print the changes an unbroken run makes, and each failure as it is found")
    parser.add_argument("--remount", choices=list(DISKS),
                        help="the files on a disk image of this kind, unmounted and mounted again through another "
                             "loop device between the end and the rerun (root only)")
    args = parser.parse_args()
    for path in (args.program, args.points):
        if not os.path.exists(path):
            sys.exit("not built: " + path)
    if args.remount and os.environ.get(PRIVATE_MOUNTS) != "1":
        return run_with_private_mounts(args.remount)
    root = tempfile.mkdtemp(prefix="kill-and-rerun-")
    failures = []
    # A SIGTERM ends the script through its cleaning up too.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    try:
        if args.remount:
            try:
                Point(root, Layout(args.layouts[0]), {}, args.remount).remove()
            except OSError as e:
                sys.exit("this machine cannot mount a %s disk image here, so the remount sweep was not run: %s" % (
                    args.remount, e))
        for name in args.layouts:
            failures += sweep(Layout(name), args.end, os.path.abspath(args.program), os.path.abspath(args.points),
                              root, args.verbose, args.remount)
    finally:
        for disk in list(MOUNTED):
            disk.remove()
        shutil.rmtree(root, ignore_errors=True)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
