#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
