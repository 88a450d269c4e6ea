#!/usr/bin/env bash
# Update downloader benchmark: `download /b` beside `curl -o` on the same
# file from the same servers, side by side in one run.
#
#   1. A site with one file of MB megabytes (default 200) and its list,
#      and one with a file of 1 MB, served by pyftpdlib (with a login) and
#      by `python3 -m http.server`, both on loopback.
#   2. For FTP and for HTTP, ROUNDS times (default 5) in turn: `curl -o`
#      of the file, then `download /b` of the same file (a fresh Tempdir
#      each time, so every run fetches it whole), and the same for a site
#      whose one file has 1 MB. Reports the median wall time of each and
#      their ratio (download / curl), the median CPU time (user + system:
#      steadier than the wall time on a shared machine) and the largest
#      resident set size of each (/usr/bin/time), with the load average.
#      Then where the time goes: the start and end of each program (its
#      run for the 1 MB file) and the transfer of the rest (the MB run
#      less the 1 MB run of the same round), medians of the rounds.
#   3. Peak memory of `download /b` for a 20 MB file beside the MB file:
#      it must not grow with the file.
#   4. The shared libraries each program loads (their start is mostly the
#      loading of them), and the floor they set: two programs that do
#      nothing but load and unload the libraries `download` and `curl` are
#      linked against (the same sonames, built here with cc), timed in
#      every round of step 2 (20 runs each, wall time). curl's time plus
#      the difference between the two is the least any program on
#      download's libraries can take for the file; the script prints that
#      floor over curl and download over that floor.
#
# Usage: download.sh [--given] BIN_DIR [MB] [ROUNDS]
#   BIN_DIR: a build's bin directory holding `download` (a Release build,
#            e.g. build/bench/bin).
#   --given: both contenders (and the servers) run with the processors
#            given to them (chrt -f 1, real-time priority), to stand in for
#            a quiet machine; without it, at the machine's load as it is.
set -euo pipefail
RT=()
if [ "${1:-}" = "--given" ]; then
  RT=(chrt -f 1)
  shift
fi
BIN=$(cd "$1" && pwd)
MB=${2:-200}
ROUNDS=${3:-5}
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
bench_need cc gcc
python3=/usr/bin/python3
"$python3" -c 'import pyftpdlib' 2>/dev/null || bench_need /usr/lib/python3/dist-packages/pyftpdlib python3-pyftpdlib
SCRIPTS=$(cd "$(dirname "$0")/../../tools/download/testdata" && pwd)

export PARCELOX_SYSROOT=$ROOT/sys QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$ROOT/xdg
mkdir -p "$PARCELOX_SYSROOT" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
SITE=$ROOT/site/pub/update
SMALL=$ROOT/site/pub/small
INST=$ROOT/install
mkdir -p "$SITE" "$SMALL" "$INST" "$ROOT/temp" "$ROOT/dest" "$ROOT/log"
cp "$BIN/download" "$INST/"

# Programs that load a program's libraries and end at once: the floor of
# its start and end.
loader() { # PROGRAM OUTPUT
  local libs
  libs=$(readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/-l:\1/p' | grep -v ld-linux)
  # shellcheck disable=SC2086
  echo 'int main(void) { return 0; }' | cc -O2 -x c - -o "$2" -Wl,--no-as-needed $libs
}
loader "$BIN/download" "$ROOT/loads_download"
loader "$(command -v curl)" "$ROOT/loads_curl"
# loads PROGRAM: wall seconds of one run, the mean of 20.
loads() {
  local start=$EPOCHREALTIME
  for _ in $(seq 20); do "${RT[@]}" "$1"; done
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", (b - a) / 20}'
}

make_site() { # DIR MB
  rm -f "$1"/*.bin
  head -c "$(( $2 * 1024 * 1024 ))" /dev/urandom > "$1/big$2.bin"
  printf 'big%s.bin %s\n' "$2" "$(stat -c %s "$1/big$2.bin")" > "$1/dirlist.txt"
}
make_site "$SITE" "$MB"
make_site "$SMALL" 1

"${RT[@]}" "$python3" "$SCRIPTS/ftp_server.py" --root "$ROOT/site" --user bench --password bench-pw \
  --port-file "$ROOT/ftp.port" --log "$ROOT/ftp.log" &
PIDS+=($!)
HTTP_PORT=$("$python3" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${RT[@]}" "$python3" -m http.server "$HTTP_PORT" --bind 127.0.0.1 --directory "$ROOT/site/pub" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$ROOT/ftp.port" ] && break; sleep 0.1; done
FTP_PORT=$(cat "$ROOT/ftp.port")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$HTTP_PORT/" && break; sleep 0.1; done

ini() { # mode [directory below /pub, default update]
  local dir=${2:-update}
  local common="Tempdir=$ROOT/temp
DestDir=$ROOT/dest
LogFilePath=$ROOT/log"
  if [ "$1" = ftp ]; then
    printf '[Config]\nDownloadType=1\nFtpHost=127.0.0.1\nFtpPort=%s\nSourceDir=/pub/%s\nUsername=bench\nPassword=bench-pw\n%s\n' \
      "$FTP_PORT" "$dir" "$common" > "$INST/Parcelox.ini"
  else
    printf '[Config]\nDownloadType=2\nHTTPHost=http://127.0.0.1:%s/%s\nSourceURL=http://127.0.0.1:%s/%s\n%s\n' \
      "$HTTP_PORT" "$dir" "$HTTP_PORT" "$dir" "$common" > "$INST/Parcelox.ini"
  fi
}

# measure CMD...: sets T (wall seconds), M (max RSS KB), C (CPU seconds,
# user + system).
# The wall time is taken around the run to the microsecond (time(1)
# counts hundredths, too coarse for a start and end of a few of them); it
# holds time(1)'s own start, the same for both contenders.
measure() {
  local start=$EPOCHREALTIME
  "${RT[@]}" /usr/bin/time -f '%e %M %U %S' -o "$ROOT/time.out" "$@" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME u s
  read -r _ M u s < "$ROOT/time.out"
  T=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')
  C=$(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

run_download() {
  rm -f "$ROOT"/temp/* "$INST/download.sem" "$INST/filelist.lst"
  measure "$INST/download" /b
  [ -f "$INST/download.sem" ] || { echo "download failed:"; tail -5 "$ROOT/log/Download.log"; exit 1; }
}

load() { awk '{print "load average " $1 ", " $2 ", " $3}' /proc/loadavg; }
url() { # mode directory file
  if [ "$1" = ftp ]; then echo "ftp://bench:bench-pw@127.0.0.1:$FTP_PORT/pub/$2/$3"; else
    echo "http://127.0.0.1:$HTTP_PORT/$2/$3"; fi
}
ratio() { awk -v d="$1" -v c="$2" 'BEGIN {printf "%.2f", d / c}'; }

echo "file: ${MB} MB (and 1 MB), ${ROUNDS} rounds, $(nproc) CPUs$([ ${#RT[@]} -gt 0 ] && echo ", processors given (${RT[*]})"); $(load) (before)"
for mode in ftp http; do
  for f in curl.t dl.t curl.m dl.m curl.c dl.c curl1.t dl1.t curl.x dl.x ld.l cl.l; do : > "$ROOT/$f"; done
  for _ in $(seq "$ROUNDS"); do
    # The libraries alone.
    loads "$ROOT/loads_curl" >> "$ROOT/cl.l"; echo >> "$ROOT/cl.l"
    loads "$ROOT/loads_download" >> "$ROOT/ld.l"; echo >> "$ROOT/ld.l"
    # The 1 MB file: each program's start and end, and little else.
    rm -f "$ROOT/curl.out"
    measure curl -s -o "$ROOT/curl.out" "$(url "$mode" small big1.bin)"
    echo "$T" >> "$ROOT/curl1.t"; c1=$T
    ini "$mode" small
    run_download
    echo "$T" >> "$ROOT/dl1.t"; d1=$T
    # The MB file.
    rm -f "$ROOT/curl.out"
    measure curl -s -o "$ROOT/curl.out" "$(url "$mode" update "big$MB.bin")"
    echo "$T" >> "$ROOT/curl.t"; echo "$M" >> "$ROOT/curl.m"; echo "$C" >> "$ROOT/curl.c"
    awk -v a="$T" -v b="$c1" 'BEGIN {print a - b}' >> "$ROOT/curl.x"
    ini "$mode"
    run_download
    echo "$T" >> "$ROOT/dl.t"; echo "$M" >> "$ROOT/dl.m"; echo "$C" >> "$ROOT/dl.c"
    awk -v a="$T" -v b="$d1" 'BEGIN {print a - b}' >> "$ROOT/dl.x"
    cmp -s "$ROOT/temp/big$MB.bin" "$SITE/big$MB.bin" || { echo "download fetched something else"; exit 1; }
  done
  ct=$(median < "$ROOT/curl.t"); dt=$(median < "$ROOT/dl.t")
  printf '%-4s curl -o: %7.3f s (cpu %5.2f s, peak %6d KB)   download /b: %7.3f s (cpu %5.2f s, peak %6d KB)   ratio %s; %s\n' \
    "$mode" "$ct" "$(median < "$ROOT/curl.c")" "$(sort -n "$ROOT/curl.m" | tail -1)" \
    "$dt" "$(median < "$ROOT/dl.c")" "$(sort -n "$ROOT/dl.m" | tail -1)" "$(ratio "$dt" "$ct")" "$(load)"
  c1=$(median < "$ROOT/curl1.t"); d1=$(median < "$ROOT/dl1.t")
  cx=$(median < "$ROOT/curl.x"); dx=$(median < "$ROOT/dl.x")
  printf '     start and end (the 1 MB run): curl %.3f s, download %.3f s; transfer of the rest (%d MB run less 1 MB run): curl %.3f s, download %.3f s, ratio %s\n' \
    "$c1" "$d1" "$MB" "$cx" "$dx" "$(ratio "$dx" "$cx")"
  ll=$(median < "$ROOT/ld.l"); cl=$(median < "$ROOT/cl.l")
  fl=$(awk -v c="$ct" -v a="$ll" -v b="$cl" 'BEGIN {printf "%.4f", c + a - b}')
  printf '     the libraries alone (load and unload, mean of 20): curl'"'"'s %.1f ms, download'"'"'s %.1f ms; the floor on download'"'"'s libraries: %.3f s, %s of curl; download over that floor: %s\n' \
    "$(awk -v x="$cl" 'BEGIN {print x * 1000}')" "$(awk -v x="$ll" 'BEGIN {print x * 1000}')" "$fl" "$(ratio "$fl" "$ct")" "$(ratio "$dt" "$fl")"
done

# Peak memory against the size of the file.
ini ftp
run_download
big_rss=$M
make_site "$SITE" 20
run_download
small_rss=$M
printf 'peak memory of download /b over FTP: %d KB for 20 MB, %d KB for %d MB\n' "$small_rss" "$big_rss" "$MB"
libs() { ldd "$1" | grep -c '=>'; }
printf 'shared libraries loaded: curl %d, download %d\n' "$(libs "$(command -v curl)")" "$(libs "$INST/download")"
echo "$(load) (after)"
