#!/usr/bin/env bash
# Builds the "tsan" configuration of CMakePresets.json (ThreadSanitizer, in
# build/tsan) and runs the tests of the threaded parts that are clean under
# it: the scan server and its client library, the update downloader's
# transfer threads, the tray monitor's HTTP thread. Those the build preset
# names; every other test of the tree is left out (ctest names it
# "..._NOT_BUILT" and the test preset skips it).
#
# Not run by scripts/test.sh nor by CI: a build of its own beside the
# ASan one, and the sanitizer slows the programs several times over.
#
# Usage: scripts/tsan.sh [CTEST ARGUMENT...]   e.g. scripts/tsan.sh -R download
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=${PX_JOBS:-$(nproc)}
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
# The test preset hands every test platform/sanitizer/tsan_qt.supp and stops
# a program at its first report.
ctest --preset tsan -j "$JOBS" --timeout 900 "$@"
