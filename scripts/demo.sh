#!/usr/bin/env bash
# Builds Parcelox and runs it on a built-in demo installation under demo-run/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The programs of an installation (the tests are built by scripts/test.sh).
cmake --build "$BUILD" -j "$(nproc)" --target \
  parcelox welbrin brinmore dunmere skelwith tresswell brannock orrington kavssdi kavvlg fallowby \
  msg bh avpdos32 avkmonitor sorbek pxreg pxnamed pxmsg
exec bash scripts/demo-install.sh "$BUILD/bin"
