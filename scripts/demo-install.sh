#!/usr/bin/env bash
# Lays out a demo installation in demo-run/ and runs the programs built in
# the directory given as the first argument.
set -euo pipefail
BIN=$(cd "$1" && pwd)
ROOT=$(pwd)/demo-run
rm -rf "$ROOT"
mkdir -p "$ROOT/sys"
export PARCELOX_SYSROOT=$ROOT/sys

echo "== Parcelox demo installation in $ROOT"
if [ -x "$BIN/pxreg" ]; then
  "$BIN/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' Demo 'installed'
  "$BIN/pxreg" list 'HKLM\SOFTWARE\Tarnbridge'
fi
