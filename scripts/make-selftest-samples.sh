#!/usr/bin/env bash
# Writes the decoder self-test's six sample files (AAC, FLAC, M4A, MP3, OGG,
# WMA) into resources/selftest/ from a synthesised signal: a quarter of a
# second of a 440 Hz tone, stereo, 44100 Hz. The build embeds these files.
set -euo pipefail

out="$(cd "$(dirname "$0")/.." && pwd)/resources/selftest"
mkdir -p "$out"
tone="audiotestsrc wave=sine freq=440 volume=0.5 num-buffers=11 samplesperbuffer=1024 \
  ! audio/x-raw,rate=44100,channels=2 ! audioconvert"

run() { gst-launch-1.0 -q $tone ! "$@"; }

run avenc_aac bitrate=64000 ! aacparse ! audio/mpeg,stream-format=adts ! filesink location="$out/t.aac"
run flacenc ! filesink location="$out/t.flac"
run avenc_aac bitrate=64000 ! mp4mux ! filesink location="$out/t.m4a"
run lamemp3enc target=bitrate bitrate=128 cbr=true ! filesink location="$out/t.mp3"
run vorbisenc ! oggmux ! filesink location="$out/t.ogg"
run avenc_wmav2 bitrate=64000 ! asfmux ! filesink location="$out/t.wma"

ls -l "$out"
