#!/usr/bin/env bash
# Installs what is missing, builds, writes the example recording and restores
# it with an unattended run of velmarod, every restoration operation ticked.
# The run keeps its settings, log and output under ./demo, never touching your
# own settings.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"

demo="$here/demo"
mkdir -p "$demo/config" "$demo/data" "$demo/out"
export XDG_CONFIG_HOME="$demo/config"
export XDG_DATA_HOME="$demo/data"

python3 "$here/scripts/make-example.py" "$demo/example-record.wav" 20

# A settings file that ticks every operation and sends the output and the log
# to demo/out.
python3 - "$demo/restore.cfg" "$demo/out" <<'PY'
import sys
path, out = sys.argv[1], sys.argv[2]
ints = {
    "Minimize Big Clicks": 1, "Minimize Pops": 1, "Filter Frequencies": 1,
    "Minimize Noise": 1, "Normalize Frequency": 1, "Normalize Volume": 1,
    "Stereo Modifiers": 1, "Filter Cut 60Hz": 1, "Create Log Files": 1,
}
texts = {"Destination Directory": out, "Log Directory": out}
lines = [f"4\t{name}\t{value}" for name, value in ints.items()]
lines += [f"1\t{name}\t{value}" for name, value in texts.items()]
with open(path, "w", encoding="utf-16", newline="\r\n") as f:
    f.write("\n".join(lines) + "\n")
PY

cd "$demo"
status=0
"$here/build/ui/velmarod" "/cfg=$demo/restore.cfg" /tbm "example-record.wav" || status=$?
echo
echo "Example recording:  $demo/example-record.wav"
echo "Restored recording: $(ls "$demo"/out/*.wav 2>/dev/null | head -n 1)"
echo "Session log:        $(ls "$demo"/out/*log* 2>/dev/null | head -n 1)"
exit $status
