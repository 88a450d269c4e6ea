#!/usr/bin/env bash
# Update downloader over a long file list: a run in which every one of N
# listed files (default 200,000) is installed already at its size, so the
# run lists, selects and fetches nothing; from a network directory and from
# a web site (python3 -m http.server on loopback). Reports the run's wall
# time and the longest time its window did not answer (the inactivity
# time-out and the Exit button need the window answering), from the
# benchmark program download_selection_bench, which drives the window in
# process; then the wall time and CPU time of the real `download /b` on the
# same network directory.
#
# Usage: download-list.sh BIN_DIR [N]
#   BIN_DIR: a Release build's bin directory built with -DPX_BENCH=ON
#            (download and download_selection_bench), e.g. build/bench/bin.
set -euo pipefail
BIN=$(cd "$1" && pwd)
N=${2:-200000}
ROOT=$(mktemp -d /tmp/pxdllist.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
source "$(dirname "$0")/tools.sh"
[ -x /usr/bin/time ] || bench_need /usr/bin/time time

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs; $N listed files"
PX_BENCH_ENTRIES=$N "$BIN/download_selection_bench" --benchmark_counters_tabular=true

# The real program on a network directory of the same size.
export PARCELOX_SYSROOT=$ROOT/sys QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$ROOT/xdg
mkdir -p "$PARCELOX_SYSROOT" "$XDG_RUNTIME_DIR" "$ROOT/site" "$ROOT/dest" "$ROOT/temp" "$ROOT/log" "$ROOT/install"
chmod 700 "$XDG_RUNTIME_DIR"
python3 - "$ROOT" "$N" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    name = "f%d.ndb" % (1000000 + i)
    data = b"x" * (1 + i % 7)
    for d in ("site", "dest"):
        with open(os.path.join(root, d, name), "wb") as f:
            f.write(data)
PY
cp "$BIN/download" "$ROOT/install/"
printf '[Config]\nDownloadType=3\nSourceUNCPath=%s\nTempdir=%s\nDestDir=%s\nLogFilePath=%s\n' \
  "$ROOT/site" "$ROOT/temp" "$ROOT/dest" "$ROOT/log" > "$ROOT/install/Parcelox.ini"
/usr/bin/time -f '%e %U %S %M' -o "$ROOT/time.out" "$ROOT/install/download" /b || true
read -r wall user sys rss < "$ROOT/time.out"
printf 'download /b, network directory of %d files, nothing to fetch: %.2f s wall, %.2f s CPU, peak %d KB\n' \
  "$N" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" "$rss"
tail -2 "$ROOT/log/Download.log"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
