#!/usr/bin/env bash
# Builds Parcelox and runs it on a built-in demo installation under demo-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
exec bash scripts/demo-install.sh "$BUILD/bin"
