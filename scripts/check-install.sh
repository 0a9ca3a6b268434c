#!/usr/bin/env bash
# Installs the built program into a temporary prefix and restores a generated
# recording once with the installed program, unattended and without a screen.
# Fails when something is not installed, the installed decoder cannot run,
# the run does not end with status 0, or the restored file is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmarod-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
for installed in bin/velmarod libexec/velmarod/velmarod libexec/velmarod/velmarod-decoder share/man/man1/velmarod.1 share/velmarod/help/index.htm share/applications/velmarod.desktop \
    share/icons/hicolor/scalable/apps/velmarod.svg; do
  if [ ! -e "$prefix/$installed" ]; then
    echo "check-install: $installed was not installed" >&2
    exit 1
  fi
done
# The decoder the program starts for each file GStreamer decodes: without it
# (or with one that cannot run) the program decodes such files in its own
# process, where a file that crashes a decoder ends the whole run.
decoder="$prefix/libexec/velmarod/velmarod-decoder"
decoder_status=0
decoder_said="$("$decoder" 2>&1)" || decoder_status=$?
if [ ! -x "$decoder" ] || [ "$decoder_status" -ne 2 ] || ! grep -q "^velmarod-decoder: " <<<"$decoder_said"; then
  echo "check-install: the installed decoder $decoder cannot be run (status $decoder_status): $decoder_said" >&2
  exit 1
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/velmarod.desktop"
fi

# The manual page as `man velmarod` finds it under the prefix, formatted
# without a warning.
page="$(MANPATH="$prefix/share/man" MANWIDTH=80 man -P cat velmarod 2>"$work/man.err")"
if ! grep -Eq "velmarod +- +restore +audio" <<<"$page" || [ -s "$work/man.err" ]; then
  cat "$work/man.err" >&2
  echo "check-install: man velmarod did not show the installed manual page" >&2
  exit 1
fi

# Its own home and settings, and no screen: the run is headless.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/run"
python3 "$here/scripts/make-example.py" "$work/run/x.wav" 3
status=0
(
  cd "$work/run"
  unset DISPLAY WAYLAND_DISPLAY
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
         XDG_CACHE_HOME="$work/cache" XDG_DOCUMENTS_DIR="$work/home/Documents"
  "$prefix/bin/velmarod" /tbm x.wav
) >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$work/run/x_NEW.wav" ]; then
  cat "$work/run.log" >&2
  echo "check-install: the installed program ended with status $status; restored file:" \
       "$(ls "$work/run/x_NEW.wav" 2>&1)" >&2
  exit 1
fi
echo "check-install: installed into a temporary prefix; the installed program restored x.wav"
