#!/usr/bin/env bash
# Builds Parcelox and runs it on a built-in demo installation under demo-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The programs of an installation that scan mail (install/CMakeLists.txt;
# the tests are built by scripts/test.sh).
cmake --build "$BUILD" -j "$(nproc)" --target px_service_installation
exec bash scripts/demo-install.sh "$BUILD/bin"
