#!/usr/bin/env bash
# Update downloader benchmark: `download /b` beside `curl -o` on the same
# file from the same servers, side by side in one run.
#
#   1. A site with one file of MB megabytes (default 200) and its list,
#      served by pyftpdlib (with a login) and by `python3 -m http.server`,
#      both on loopback.
#   2. For FTP and for HTTP, ROUNDS times (default 3) in turn: `curl -o`
#      of the file, then `download /b` of the same file (a fresh Tempdir
#      each time, so every run fetches it whole). Reports the median wall
#      time of each and their ratio (download / curl), the median CPU
#      time (user + system: steadier than the wall time on a shared
#      machine) and the largest resident set size of each (/usr/bin/time).
#   3. Peak memory of `download /b` for a 20 MB file beside the MB file:
#      it must not grow with the file.
#
# Usage: download.sh BIN_DIR [MB] [ROUNDS]
#   BIN_DIR: a build's bin directory holding `download` (a Release build,
#            e.g. build/bench/bin).
set -euo pipefail
BIN=$(cd "$1" && pwd)
MB=${2:-200}
ROUNDS=${3:-3}
ROOT=$(mktemp -d /tmp/pxdlbench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$ROOT"
}
trap cleanup EXIT
source "$(dirname "$0")/tools.sh"
[ -x /usr/bin/time ] || bench_need /usr/bin/time time
bench_need curl curl
python3=/usr/bin/python3
"$python3" -c 'import pyftpdlib' 2>/dev/null || bench_need /usr/lib/python3/dist-packages/pyftpdlib python3-pyftpdlib
SCRIPTS=$(cd "$(dirname "$0")/../../tools/download/testdata" && pwd)

export PARCELOX_SYSROOT=$ROOT/sys QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$ROOT/xdg
mkdir -p "$PARCELOX_SYSROOT" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
SITE=$ROOT/site/pub/update
INST=$ROOT/install
mkdir -p "$SITE" "$INST" "$ROOT/temp" "$ROOT/dest" "$ROOT/log"
cp "$BIN/download" "$INST/"

make_site() { # MB
  rm -f "$SITE"/*.bin
  head -c "$(( $1 * 1024 * 1024 ))" /dev/urandom > "$SITE/big$1.bin"
  printf 'big%s.bin %s\n' "$1" "$(stat -c %s "$SITE/big$1.bin")" > "$SITE/dirlist.txt"
}
make_site "$MB"

"$python3" "$SCRIPTS/ftp_server.py" --root "$ROOT/site" --user bench --password bench-pw \
  --port-file "$ROOT/ftp.port" --log "$ROOT/ftp.log" &
PIDS+=($!)
HTTP_PORT=$("$python3" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$python3" -m http.server "$HTTP_PORT" --bind 127.0.0.1 --directory "$SITE" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$ROOT/ftp.port" ] && break; sleep 0.1; done
FTP_PORT=$(cat "$ROOT/ftp.port")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$HTTP_PORT/" && break; sleep 0.1; done

ini() { # mode
  local common="Tempdir=$ROOT/temp
DestDir=$ROOT/dest
LogFilePath=$ROOT/log"
  if [ "$1" = ftp ]; then
    printf '[Config]\nDownloadType=1\nFtpHost=127.0.0.1\nFtpPort=%s\nSourceDir=/pub/update\nUsername=bench\nPassword=bench-pw\n%s\n' \
      "$FTP_PORT" "$common" > "$INST/Parcelox.ini"
  else
    printf '[Config]\nDownloadType=2\nHTTPHost=http://127.0.0.1:%s\nSourceURL=http://127.0.0.1:%s\n%s\n' \
      "$HTTP_PORT" "$HTTP_PORT" "$common" > "$INST/Parcelox.ini"
  fi
}

# measure CMD...: sets T (wall seconds), M (max RSS KB), C (CPU seconds,
# user + system).
measure() {
  /usr/bin/time -f '%e %M %U %S' -o "$ROOT/time.out" "$@" >/dev/null 2>&1 || true
  local u s
  read -r T M u s < "$ROOT/time.out"
  C=$(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

run_download() {
  rm -f "$ROOT"/temp/* "$INST/download.sem" "$INST/filelist.lst"
  measure "$INST/download" /b
  [ -f "$INST/download.sem" ] || { echo "download failed:"; tail -5 "$ROOT/log/Download.log"; exit 1; }
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs; file: ${MB} MB, ${ROUNDS} rounds"
for mode in ftp http; do
  ini "$mode"
  if [ "$mode" = ftp ]; then URL="ftp://bench:bench-pw@127.0.0.1:$FTP_PORT/pub/update/big$MB.bin"; else
    URL="http://127.0.0.1:$HTTP_PORT/big$MB.bin"; fi
  : > "$ROOT/curl.t"; : > "$ROOT/dl.t"; : > "$ROOT/curl.m"; : > "$ROOT/dl.m"; : > "$ROOT/curl.c"; : > "$ROOT/dl.c"
  for _ in $(seq "$ROUNDS"); do
    rm -f "$ROOT/curl.out"
    measure curl -s -o "$ROOT/curl.out" "$URL"
    echo "$T" >> "$ROOT/curl.t"; echo "$M" >> "$ROOT/curl.m"; echo "$C" >> "$ROOT/curl.c"
    run_download
    echo "$T" >> "$ROOT/dl.t"; echo "$M" >> "$ROOT/dl.m"; echo "$C" >> "$ROOT/dl.c"
    cmp -s "$ROOT/temp/big$MB.bin" "$SITE/big$MB.bin" || { echo "download fetched something else"; exit 1; }
  done
  ct=$(median < "$ROOT/curl.t"); dt=$(median < "$ROOT/dl.t")
  printf '%-4s curl -o: %6.2f s (cpu %5.2f s, peak %6d KB)   download /b: %6.2f s (cpu %5.2f s, peak %6d KB)   ratio %.2f\n' \
    "$mode" "$ct" "$(median < "$ROOT/curl.c")" "$(sort -n "$ROOT/curl.m" | tail -1)" \
    "$dt" "$(median < "$ROOT/dl.c")" "$(sort -n "$ROOT/dl.m" | tail -1)" \
    "$(awk -v d="$dt" -v c="$ct" 'BEGIN {printf "%.2f", d / c}')"
done

# Peak memory against the size of the file.
ini ftp
run_download
big_rss=$M
make_site 20
run_download
small_rss=$M
printf 'peak memory of download /b over FTP: %d KB for 20 MB, %d KB for %d MB\n' "$small_rss" "$big_rss" "$MB"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
