#!/usr/bin/env bash
# Fuzzes the readers of a user's bytes. Builds one libFuzzer target for each
# reader with clang, AddressSanitizer and UndefinedBehaviorSanitizer (in
# build-fuzz/), makes seed files of every kind with the encoders users have,
# runs each target for a set time with a limit of time and memory for every
# input, and copies each input that crashed a reader, hung it, took too much
# memory or made it answer nonsense into tests/fuzz/corpus/<reader>/, which
# the test suite replays.
#
#   scripts/fuzz.sh [READER...]      every reader when none is named:
#                                    source_length riff tags ogg_links list_file movie_duration
#                                    sample_checksums source_tags settings_file mp4_tags
#                                    container_tags run_records wav_token matroska_crc bytes_beyond
#
# Settings (environment):
#   FUZZ_SECONDS  time for each reader (600)
#   FUZZ_JOBS     processes for each reader (4)
#   FUZZ_TIMEOUT  seconds an input may take before it counts as a hang (10)
#   FUZZ_RSS_MB   memory an input may take, in MB (2048)
#   FUZZ_MAX_LEN  the largest input the fuzzer makes, in bytes (65536)
#   FUZZ_TMPDIR   where each input is written as a file for the readers, and the
#                 fuzzer's own temporary files go (/dev/shm: a disk is several
#                 times slower)
#   BUILD_DIR     where the targets, seeds and working corpora go (build-fuzz)
#
# Prints, for each reader, the inputs run and the inputs kept. Every fuzzing
# process prints its own figures (stat::) at its end into build-fuzz/logs/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-600}"
jobs="${FUZZ_JOBS:-4}"
timeout="${FUZZ_TIMEOUT:-10}"
rss="${FUZZ_RSS_MB:-2048}"
maxlen="${FUZZ_MAX_LEN:-65536}"
tmp="${FUZZ_TMPDIR:-/dev/shm}"
[ -d "$tmp" ] && [ -w "$tmp" ] && export TMPDIR="$tmp"
all_readers=(source_length riff tags ogg_links list_file movie_duration sample_checksums source_tags
             settings_file mp4_tags container_tags run_records wav_token matroska_crc bytes_beyond)
readers=("$@")
[ ${#readers[@]} -gt 0 ] || readers=("${all_readers[@]}")

# ------------------------------------------------------------------ tools
"$here/scripts/install-deps.sh"
tools=(clang libclang-rt-14-dev llvm)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ------------------------------------------------------------------ build
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMAROD_FUZZ=ON \
  -DVELMAROD_BUILD_TESTS=OFF -DVELMAROD_BUILD_BENCH=OFF >/dev/null
targets=()
for r in "${readers[@]}"; do targets+=("fuzz_$r"); done
cmake --build "$build" --parallel "${FUZZ_BUILD_JOBS:-4}" --target "${targets[@]}"

# ------------------------------------------------------------------ seeds
# Small files of every kind, made afresh: a third of a second of a tone.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/files"
for r in "${all_readers[@]}"; do mkdir -p "$seeds/$r"; done
(
  cd "$seeds/files"
  tone() { ffmpeg -v error -y -f lavfi -i "sine=f=440:d=0.3:r=$1" -ac "$2" "${@:3}"; }
  tone 8000 1 t.wav
  tone 44100 2 t44.wav
  tone 8000 1 -c:a pcm_s24le t24.wav
  tone 8000 2 -c:a pcm_f32le tf.wav
  tone 8000 1 -rf64 always t.rf64.wav
  tone 8000 1 -f w64 t.w64
  tone 8000 1 -c:a mp3 -f wav tmp3.wav
  tone 8000 1 t.aiff
  tone 8000 1 t.au
  tone 8000 1 -f caf t.caf
  tone 22050 1 -c:a mp2 t.mp2
  tone 44100 2 -c:a aac t.m4a
  tone 44100 2 -c:a aac -movflags frag_keyframe+empty_moov tfrag.m4a
  tone 44100 2 -c:a aac -f adts t.aac
  tone 44100 2 -c:a ac3 -b:a 64k t.ac3
  tone 44100 2 -c:a eac3 -b:a 64k t.eac3
  tone 44100 2 -c:a dca -strict -2 t.dts
  tone 22050 1 -c:a wmav2 -b:a 32k t.wma
  tone 48000 2 -c:a wmav1 -b:a 32k t48.wma
  # GStreamer lays out ASF packets otherwise: several payloads in each, a
  # packet length and padding.
  gst-launch-1.0 -q audiotestsrc num-buffers=10 samplesperbuffer=1024 ! audio/x-raw,rate=22050,channels=1 ! \
    avenc_wmav2 bitrate=32000 ! asfmux ! filesink location=tgst.wma
  tone 48000 1 -c:a libopus t.mka
  tone 44100 1 -c:a libvorbis t.webm
  tone 8000 1 -c:a flac t.flac.mka
  tone 8000 1 -c:a pcm_s24le t24.pcm.mka
  tone 8000 1 -c:a pcm_f32le tfloat.pcm.mka
  tone 8000 1 -c:a tta t.tta
  tone 8000 1 -c:a pcm_f32be tfloat.aiff
  tone 8000 1 -c:a pcm_s32le t32.wav
  tone 8000 2 -c:a pcm_s24be t24.aiff
  tone 8000 1 -c:a pcm_s16le -f aiff tsowt.aiff
  tone 8000 1 -c:a pcm_s24le -f w64 t24.w64
  tone 8000 1 -c:a pcm_f32le -f w64 tf.w64
  tone 8000 1 -c:a pcm_s24be t24.au
  tone 8000 1 -c:a pcm_f32be tf.au
  tone 8000 1 -c:a pcm_s24le -f caf t24.caf
  tone 8000 1 -c:a pcm_f32le -f caf tf.caf
  tone 8000 2 -c:a pcm_s24le -rf64 always t24.rf64.wav
  tone 8000 1 -c:a pcm_f32le -rf64 always tf.rf64.wav
  tone 8000 1 -c:a tta -sample_fmt s32 t24.tta 2>/dev/null || true
  tone 8000 1 -c:a pcm_s16le -f matroska tpcm.mka
  ffmpeg -v error -y -i t24.wav -c:a alac talac24.m4a
  ffmpeg -v error -y -i t24.wav -c:a alac talac24.mov
  ffmpeg -v error -y -i t24.wav -c:a alac talac24.caf
  ffmpeg -v error -y -i t.wav -c:a alac talac16.m4a
  flac -s -f t24.wav -o t24.flac
  ffmpeg -v error -y -i t24.wav -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 t24.flac.mkv
  flac -s -f t32.wav -o t32.flac 2>/dev/null || true
  flac -s -f --ogg t24.wav -o t24.oga
  wavpack -q -y tf.wav -o tf.wv
  wavpack -q -y t24.wav -o t24.wv
  wavpack -q -y t32.wav -o t32.wv
  # Tags of every kind: Vorbis comments (FLAC, Ogg FLAC, Ogg Vorbis, Opus,
  # Matroska), APEv2 (WavPack), MP4 atoms, RIFF INFO, ID3v2 and ID3v1.
  flac -s -f -T TITLE=Tone -T ARTIST=Someone -T ALBUM=Tones -T DATE=2001-02-03 -T TRACKNUMBER=3 \
    -T TRACKTOTAL=12 -T DISCNUMBER=1 -T GENRE=Test -T 'COMMENT=a comment' -T ENCODER_OPTIONS=-8 \
    -T MUSICBRAINZ_TRACKID=0123 -T 'ARTIST=Someone Else' t.wav -o ttags.flac
  flac -s -f --ogg -T TITLE=Tone -T ARTIST=Someone -T DATE=1999 t.wav -o ttags.oga
  oggenc -Q -q 0 -t Tone -a Someone -l Tones -d 2001 -N 3 -G Test -c 'ISRC=XX0000000000' t.wav -o ttags.ogg
  opusenc --quiet --title Tone --artist Someone --album Tones --date 2001 --comment TRACKNUMBER=3/12 \
    t44.wav ttags.opus
  wavpack -q -y -w Title=Tone -w Artist=Someone -w Album=Tones -w Year=2001 -w Track=3/12 -w Disc=1 \
    -w 'Album Artist=Them' -w Genre=Test t.wav -o ttags.wv
  meta=(-metadata title=Tone -metadata artist=Someone -metadata album=Tones -metadata date=2001
        -metadata track=3/12 -metadata genre=Test -metadata comment=note -metadata album_artist=Them)
  ffmpeg -v error -y -i t.wav "${meta[@]}" ttags.wav
  ffmpeg -v error -y -i t44.wav -c:a aac "${meta[@]}" ttags.m4a
  ffmpeg -v error -y -i t24.wav -c:a alac "${meta[@]}" ttagsalac.m4a
  ffmpeg -v error -y -i t.wav -c:a flac "${meta[@]}" ttags.mka
  # The tags no decoder hands on: a CAF file's info chunk, an AU file's
  # annotation, an APEv2 tag after raw AAC.
  ffmpeg -v error -y -i t.wav "${meta[@]}" -f caf ttags.caf
  ffmpeg -v error -y -i t.wav "${meta[@]}" ttags.au
  ffmpeg -v error -y -i t44.wav -c:a aac "${meta[@]}" -f adts -write_apetag 1 ttags.aac
  # The content descriptions of a WMA file; an AIFF file's text chunks, and
  # its ID3 chunk.
  ffmpeg -v error -y -i t44.wav -c:a wmav2 -b:a 32k "${meta[@]}" -metadata mood=calm ttags.wma
  ffmpeg -v error -y -i t.wav "${meta[@]}" -metadata author=Someone -metadata copyright=2001 ttags.aiff
  ffmpeg -v error -y -i t.wav "${meta[@]}" -write_id3v2 1 ttagsid3.aiff
  lame --quiet -b 32 --id3v1-only --tt Tone --ta Someone --tl Tones --ty 2001 --tn 3 t44.wav tv1.mp3
  lame --quiet -b 32 --id3v2-only --tt Tone --ta Someone --tl Tones --ty 2001 --tn 3/12 --tg Test \
    --tc note t44.wav tv2.mp3
  lame --quiet -b 32 --tt Title --ta Artist --add-id3v2 t44.wav t.mp3
  lame --quiet -b 32 --nohist t44.wav tplain.mp3
  lame --quiet --freeformat -b 40 t44.wav tfree.mp3 2>/dev/null || true
  lame --quiet -p -b 32 t44.wav tcrc.mp3
  oggenc -Q -q 0 t44.wav -o t.ogg
  oggenc -Q -q 0 t.wav -o t8.ogg
  cat t.ogg t8.ogg > tchained.ogg
  flac -s -f --ogg t44.wav -o t44.oga
  flac -s -f --ogg --serial-number=7 t.wav -o t8.oga
  cat t44.oga t8.oga > tchained.oga
  opusenc --quiet t44.wav t.opus
  # As GStreamer writes them: a fragmented MP4 whose index ends with an entry
  # at byte 0 and whose stated duration is rounded down to its movie's time
  # scale, and Speex whose last granule position counts the encoder's
  # lookahead past its last packet.
  gst-launch-1.0 -q audiotestsrc num-buffers=20 ! audioconvert ! voaacenc ! mp4mux fragment-duration=100 \
    ! filesink location=tgstfrag.m4a
  gst-launch-1.0 -q filesrc location=t44.wav ! wavparse ! audioconvert ! speexenc ! oggmux ! filesink location=t.spx
  tone 16000 1 -c:a libspeex tffmpeg.spx
  flac -s -f t.wav -o t.flac
  flac -s -f --ogg t.wav -o t.oga
  # Pictures (a FLAC PICTURE block, a WavPack cover), and the tags stacked
  # after an MP3's frames: an ID3v2 tag with its footer, APEv2, Lyrics3 and
  # ID3v1.
  ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 cover.png
  flac -s -f --picture=cover.png -T TITLE=Tone t.wav -o tpicture.flac
  wavpack -q -y --write-binary-tag "Cover Art (Front)=@cover.png" -w Title=Tone t.wav -o tpicture.wv
  rm -f cover.png
  python3 - tplain.mp3 tstacked.mp3 <<'PY'
import struct, sys
def synchsafe(n): return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
body = b"TIT2" + synchsafe(5) + b"\0\0\3Tone"
id3 = b"ID3\4\0\x10" + synchsafe(len(body)) + body + b"3DI\4\0\x10" + synchsafe(len(body))
item = struct.pack("<II", 4, 0) + b"Year\0" + b"2001"
ape = item + b"APETAGEX" + struct.pack("<IIII", 2000, len(item) + 32, 1, 0) + bytes(8)
lyrics = b"LYRICSBEGINLYR00004la laETT00004Tone"
lyrics += b"%06d" % len(lyrics) + b"LYRICS200"
v1 = b"TAG" + b"Tone".ljust(30, b"\0") + bytes(94) + b"\xff"
open(sys.argv[2], "wb").write(open(sys.argv[1], "rb").read() + id3 + ape + lyrics + v1)
PY
  wavpack -q -y -w "Title=Tone" t.wav -o t.wv
  wavpack -q -y -m t44.wav -o tmd5.wv
  wavpack -q -y -b320 -c t44.wav -o thybrid.wv
  printf 'a.wav\r\nb c.mp3\r\n' > list-crlf.txt
  printf 'a.wav\rb.wav\r' > list-cr.txt
  printf '\xef\xbb\xbfa.wav\n\xc3\xa9t\xc3\xa9.flac\n' > list-utf8.txt
  printf '\xff\xfe' > list-utf16.txt
  printf 'a.wav\r\nfolder/b.wav\r\n*.mp3\r\n\tc.ogg\r\n' | iconv -f UTF-8 -t UTF-16LE >> list-utf16.txt
)
# Which extension the source readers are given (the entry's first byte).
prefix() {
  case "$1" in
    *.mp3) echo 1 ;; *.mp2) echo 2 ;; *.aac) echo 3 ;; *.ac3) echo 4 ;;
    *.eac3) echo 5 ;; *.dts) echo 6 ;; *.m4a) echo 7 ;; *) echo 0 ;;
  esac
}
for f in "$seeds"/files/*; do
  name="$(basename "$f")"
  case "$name" in
    list-*) cp "$f" "$seeds/list_file/$name"; continue ;;
  esac
  { printf "\\x$(printf %02x "$(prefix "$name")")"; cat "$f"; } > "$seeds/source_length/$name"
  cp "$f" "$seeds/tags/$name"
  case "$name" in
    *.mka|*.mkv|*.webm) cp "$f" "$seeds/matroska_crc/$name" ;;
  esac
  case "$name" in
    *.wav|*.w64|*.aiff|*.au) cp "$f" "$seeds/riff/$name" ;;
    *.ogg|*.opus|*.oga|*.spx) cp "$f" "$seeds/ogg_links/$name" ;;
  esac
  # The checks of the samples: the first byte picks WavPack, FLAC or Ogg FLAC.
  case "$name" in
    *.wv) { printf '\x00'; cat "$f"; } > "$seeds/sample_checksums/$name" ;;
    *.flac) { printf '\x01'; cat "$f"; } > "$seeds/sample_checksums/$name" ;;
    *.oga) { printf '\x02'; cat "$f"; } > "$seeds/sample_checksums/$name" ;;
  esac
  # The tags read by a format's own library (the first byte picks FLAC, Ogg
  # FLAC or WavPack), and the Vorbis comment packets a decoding hands on.
  case "$name" in
    *.flac) { printf '\x00'; cat "$f"; } > "$seeds/source_tags/$name" ;;
    *.oga) { printf '\x01'; cat "$f"; } > "$seeds/source_tags/$name" ;;
    *.wv) { printf '\x02'; cat "$f"; } > "$seeds/source_tags/$name" ;;
    *.ogg|*.opus)
      python3 - "$f" "$seeds/source_tags/$name" <<'PY'
import sys
# The second packet of the first stream, put together from its page segments.
data = open(sys.argv[1], "rb").read()
at, packets, packet = 0, [], b""
while at + 27 <= len(data) and data[at:at + 4] == b"OggS" and len(packets) < 2:
    count = data[at + 26]
    lacing = data[at + 27:at + 27 + count]
    body = at + 27 + count
    for lace in lacing:
        packet += data[body:body + lace]
        body += lace
        if lace < 255:
            packets.append(packet)
            packet = b""
    at = body
if len(packets) >= 2:
    open(sys.argv[2], "wb").write(b"\x03" + packets[1])
PY
      ;;
  esac
  # The tags the program reads itself (the first byte picks CAF, AU, a raw
  # stream with an APEv2 tag, FLAC with the ID3 tags around it, or W64; the
  # reader goes by the bytes, so WMA and AIFF files go under any of these;
  # Matroska files under the last kind, with their attachments).
  case "$name" in
    *.w64) { printf '\x04'; cat "$f"; } > "$seeds/container_tags/$name" ;;
    *.caf) { printf '\x00'; cat "$f"; } > "$seeds/container_tags/$name" ;;
    *.au) { printf '\x01'; cat "$f"; } > "$seeds/container_tags/$name" ;;
    *.aac|*.mp3) { printf '\x02'; cat "$f"; } > "$seeds/container_tags/$name" ;;
    *.flac) { printf '\x03'; cat "$f"; } > "$seeds/container_tags/$name" ;;
    *.wma|*.aiff) { printf '\x00'; cat "$f"; } > "$seeds/container_tags/$name" ;;
    *.mka|*.mkv|*.webm) { printf '\x05'; cat "$f"; } > "$seeds/container_tags/$name" ;;
  esac
  case "$name" in
    *.m4a)
      # The movie box alone, as the demuxer hands it on.
      python3 - "$f" "$seeds/movie_duration/$name" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 0
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if size == 1:
        size = struct.unpack(">Q", data[at + 8:at + 16])[0]
    if size < 8:
        break
    if kind == b"moov":
        open(sys.argv[2], "wb").write(data[at:at + size])
        break
    at += size
PY
      ;;
  esac
done

# The tags of MP4 files as the decoding graph's demuxer reads them: the
# encoder's own files, and the tagged one with tag lists made by hand (empty,
# huge and broken values, cover art, free-form items), which the length
# reading (it reads the gapless item itself) is given too.
for f in "$seeds"/files/*.m4a; do cp "$f" "$seeds/mp4_tags/"; done
"$here/scripts/craft-mp4-tags.py" "$seeds/files/ttags.m4a" "$seeds/mp4_tags"
for f in "$seeds"/mp4_tags/crafted-*.m4a; do
  { printf '\x07'; cat "$f"; } > "$seeds/source_length/$(basename "$f")"
done

# Tags in chunks of their own, made by hand: WAV files written as a stream
# with tag chunks after their data, a CAF file with an "ID3 " chunk.
"$here/scripts/craft-tag-chunks.py" "$seeds"

# What follows the audio a file states, walked from where it ends: the files
# of every kind that puts pieces after its audio, as they are and with bytes
# of no piece after them.
"$here/scripts/craft-beyond-seeds.py" "$seeds/files" "$seeds/bytes_beyond"

# A hybrid WavPack file with its correction file, as one input of the checks
# of the samples (the fourth kind): the WavPack file's size, it, the other.
python3 - "$seeds/files/thybrid.wv" "$seeds/files/thybrid.wvc" "$seeds/sample_checksums/thybrid.pair" <<'PY'
import struct, sys
wv = open(sys.argv[1], "rb").read()
wvc = open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(b"\x03" + struct.pack("<I", len(wv)) + wv + wvc)
PY

# Settings files as the program writes them (its backup file, read back as
# written and given with /cfg=), and the records of a run (of its own files,
# with the token at a temporary WAV's end, and of a committed destination),
# written by the targets themselves.
for r in settings_file run_records wav_token; do
  if [ -x "$build/fuzz/fuzz_$r" ]; then
    VELMAROD_FUZZ_SEEDS="$seeds/$r" "$build/fuzz/fuzz_$r" || echo "fuzz_$r wrote no seeds of its own"
  fi
done


# ------------------------------------------------------------------ fuzz
# A worker fuzzes one reader until the time is up; a fuzzing process ends at
# the first input it keeps (a crash, a hang, too much memory, a fault found),
# so the worker starts another. The workers of a reader share its corpus.
# (libFuzzer's own -fork mode does the same, but took ten times as long for
# each input here.)
# What the system libraries keep to the end on purpose is no leak of the
# readers' (scripts/sanitizers/lsan.supp). Those suppressions match frames
# of the system libraries, which keep no frame pointers, so every
# allocation's stack is taken the slow way: otherwise GLib's own tables (the
# readers of tags use its tag lists) would be reported as the readers' leaks,
# at the latest when a fuzzing process ends, as a crash on an empty input.
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0"
# mp4_tags runs the decoding graph, which waits up to 15 s for a demuxer and
# whose every allocation is slower so: an input counts as a hang only past
# what the graph's own waits allow, with the sanitizers' cost on top.
worker() {
  local reader="$1" log="$2" until="$3" limit="$timeout"
  if [ "$reader" = mp4_tags ] && [ "$limit" -lt 60 ]; then limit=60; fi
  while [ "$(date +%s)" -lt "$until" ]; do
    ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$build/fuzz/fuzz_$reader" \
      -timeout="$limit" -rss_limit_mb="$rss" -max_len="$maxlen" \
      -max_total_time=$((until - $(date +%s))) -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" "$seeds/$reader" "$kept" >>"$log" 2>&1 || true
  done
}

# ------------------------------------------------------------------ plugins
# The first use of GStreamer in a fresh home scans every plugin (half a
# minute, longer under the sanitizers), far past the time an input may take:
# the readers that use it would die on their first input. The registry is
# made here, with the home and registry file the fuzzing processes use, and
# each target then reads one empty input with time to spare, which leaves
# whatever the sanitized libraries add to the registry in it too.
gst-inspect-1.0 >/dev/null 2>&1 || true
: >"$build/empty-input"
for r in "${readers[@]}"; do
  ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" "$build/fuzz/fuzz_$r" -timeout=600 \
    -rss_limit_mb="$rss" "$build/empty-input" >/dev/null 2>&1 || true
done

summary=()
for r in "${readers[@]}"; do
  corpus="$build/corpus/$r"
  artifacts="$build/artifacts/$r"
  kept="$here/tests/fuzz/corpus/$r"
  mkdir -p "$corpus" "$artifacts" "$kept" "$build/logs"
  rm -f "$build/logs/$r".*.log
  echo "== $r: $seconds s, $jobs processes"
  until=$(($(date +%s) + seconds))
  for n in $(seq 1 "$jobs"); do worker "$r" "$build/logs/$r.$n.log" "$until" & done
  wait
  # The scratch folders of fuzzing processes that ended by a crash; those of
  # processes still running (another reader's, another run's) stay theirs.
  for d in "${TMPDIR:-/tmp}"/velmarod-fuzz-*; do
    [ -d "$d" ] || continue
    kill -0 "${d##*-}" 2>/dev/null || rm -rf "$d"
  done
  runs="$(awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }' "$build/logs/$r".*.log)"
  found=0
  for a in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*; do
    [ -e "$a" ] || continue
    name="$(basename "$a")"
    if [ ! -e "$kept/$name" ]; then
      cp "$a" "$kept/$name"
      found=$((found + 1))
    fi
  done
  summary+=("$r: ${runs:-0} inputs run, $found new inputs kept in tests/fuzz/corpus/$r (logs: $build/logs/$r.*.log)")
done
echo
printf '%s\n' "${summary[@]}"
