#!/bin/sh
# Writes the settings reference in docs/settings-reference.md and in the
# manual page anew from the program's settings tables (core/Settings.cpp)
# and their notes (core/SettingsReference.cpp). Run it after adding or
# changing a setting; the suite fails until then.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target test_core_SettingsReferenceTest
VELMAROD_WRITE_SETTINGS_REFERENCE=1 "$build/tests/test_core_SettingsReferenceTest" \
  --gtest_filter='SettingsReferenceTest.TheGuideHoldsTheReferenceTheTablesMake'
