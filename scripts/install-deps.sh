#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent; runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libmp3lame-dev libmad0-dev zlib1g-dev libminizip-dev libsqlite3-dev
  libwxgtk3.2-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
  libglib2.0-dev libcurl4-openssl-dev libfftw3-dev
  # the checksums of lossless sources, checked by their formats' own libraries
  libwavpack-dev libflac-dev
  libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev
  python3 desktop-file-utils man-db
  # the encoders whose files users bring, made by the tests
  ffmpeg lame vorbis-tools opus-tools flac wavpack
  # the disks users plug in (exFAT through FUSE), mounted by the tests
  exfat-fuse exfatprogs
  xvfb xauth openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
