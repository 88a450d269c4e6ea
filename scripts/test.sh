#!/usr/bin/env bash
# Checks the layering, the layout of the C++ files and the presets, builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer, warnings
# as errors, and runs every test. A check that fails stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The layering rule of the README, the layout of .clang-format and the
# presets of CMakePresets.json, before anything is built.
bash scripts/layering.sh
bash scripts/format.sh --check
bash scripts/presets.sh

BUILD=${PX_TEST_BUILD:-build/test}
JOBS=${PX_JOBS:-$(nproc)}
# The "asan" configuration of CMakePresets.json; the benchmark programs are
# built too (not run), so they keep compiling.
cmake --preset asan -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
# clang-tidy over the build's sources: long, so only when asked.
if [ "${PX_TIDY:-0}" = 1 ]; then
  PX_TEST_BUILD="$BUILD" bash scripts/tidy.sh
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# Every window a test shows leaves its picture here; only this run's
# pictures stay.
export PARCELOX_SCREENSHOT_DIR="$PWD/build/screenshots"
rm -rf "$PARCELOX_SCREENSHOT_DIR" && mkdir -p "$PARCELOX_SCREENSHOT_DIR"
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 300
