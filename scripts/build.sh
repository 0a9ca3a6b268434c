#!/usr/bin/env bash
# Configures and builds the project into ./build (or $BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# CI builds with warnings as errors.
if [ "${CI:-}" = "true" ]; then options+=(-DVELMAROD_WARNINGS_AS_ERRORS=ON); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" "${options[@]}"
fi
cmake --build "$build" --parallel "$(nproc)"
