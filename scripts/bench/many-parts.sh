#!/usr/bin/env bash
# Cost of a message by its part count, and the engine's memory by the size
# of an attachment, each beside a peer in the same run.
#
# Parts: one message of N MIME parts (a text part and N-1 small named
# base64 attachments) for N = 1,000, 3,000 and 10,000 (MaxPartsPerMessage's
# default: the largest message the splitter takes apart), each run through
# the engine in directory mode with a virus scanner (the scanning service's
# libraries scanning in the engine's process over a one-signature
# database), and through Debian's ripmime (which writes the same parts out
# and scans nothing) right after it on the same disk. Prints user+sys CPU
# and elapsed time of both for each size (medians of PX_BENCH_REPEAT
# rounds, default 3, sizes and programs taking turns), the engine's elapsed
# time over ripmime's, and the 10,000-part figures over the 1,000-part ones
# (the cost of a part must not grow with the part count: about 10x for ten
# times the parts, in CPU and in elapsed time).
#
# Memory: one message with one attachment of M MiB of random bytes for
# M = 20 and 100, run through the engine as above, and ClamAV's clamscan
# over the decoded attachment with the same database. Prints the peak RSS
# of both (medians of the same rounds) and the engine's over clamscan's.
#
# Usage: many-parts.sh BIN_DIR [SIZES] [MEGABYTES]
#   BIN_DIR:   a build's bin directory (a Release build, e.g. build/rel/bin)
#              holding parcelox, welbrin, brinmore, pxreg and the scanning
#              service's libraries.
#   SIZES:     part counts to measure (default "1000 3000 10000").
#   MEGABYTES: attachment sizes for the memory figure (default "20 100";
#              "" leaves it out).
# The load average is printed with each figure: the elapsed times swing
# with the disk's load.
set -euo pipefail
source "$(dirname "$0")/tools.sh"
bench_need ripmime ripmime
bench_need clamscan clamav
BIN=$(cd "$1" && pwd)
SIZES=${2:-"1000 3000 10000"}
MEGABYTES=${3-"20 100"}
REPEAT=${PX_BENCH_REPEAT:-3}
ROOT=$(mktemp -d /tmp/pxpartsbench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT

# rusage.py OUT CMD...: elapsed s, user+sys s and peak RSS KB of CMD (and
# the programs it waits for) into OUT.
cat > "$ROOT/rusage.py" <<'EOF2'
import resource, subprocess, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
start = time.monotonic()
code = subprocess.call(cmd, stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(out, "w") as f:
    f.write("%.3f %.3f %d\n" % (elapsed, r.ru_utime + r.ru_stime, r.ru_maxrss))
sys.exit(code)
EOF2
measure() { /usr/bin/python3 -I -S "$ROOT/rusage.py" "$@"; }
load() { awk '{print "load " $1}' /proc/loadavg; }

export PARCELOX_SYSROOT=$ROOT/sys
# The loop's fixed pauses shortened (the splitter's own 1 ms per 250 lines
# stays: it is what the engine does with such a message).
export PARCELOX_TEST_TIMESCALE=0.001
INST=$ROOT/install
mkdir -p "$INST/logs" "$INST/AVPLITE" "$PARCELOX_SYSROOT/windows"
for f in parcelox welbrin brinmore brannock.so skelwith.so tresswell.so orrington.so kavssdi.so; do cp "$BIN/$f" "$INST/"; done
crlf() { sed 's/$/\r/'; }
printf '[Config]\nthisdomain=example.org\nInDir=spool/in\nOutDir=spool/out\n[LocalDomains]\nexample.org=\n' | crlf > "$INST/SMTP.INI"
printf '[General]\nPrimaryDomain=example.org\nReportDirectory=%s\nPerformLocalScan=1\n' "$INST/logs" | crlf > "$INST/PARCELOX.INI"
printf 'Parcelox.Test.EICAR:0:*:%s\n' "$(printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' |
  od -An -tx1 | tr -d ' \n')" > "$INST/AVPLITE/bench.ndb"
printf '[Parcelox]\nInstallDirectory=%s\nExternalInterfaceDLL=1\n' "$INST" | crlf > "$PARCELOX_SYSROOT/windows/WIN.INI"
"$BIN/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' AVPLitePATH REG_SZ "$INST/AVPLITE" >/dev/null

head_lines() { # SUBJECT
  printf '%s\r\n' "X-Really-To: <user@example.org>" "From: Sender <sender@remote.example>" \
    "To: User <user@example.org>" "Subject: $1" "MIME-Version: 1.0" \
    'Content-Type: multipart/mixed; boundary="parts"' "" "--parts" "Content-Type: text/plain; charset=us-ascii" "" \
    "The files."
}

# message FILE N: N parts, CR LF line ends.
message() {
  { head_lines "$2 parts"
    awk -v n="$2" 'BEGIN {
      ORS = "\r\n"
      for (i = 2; i <= n; i++) {
        print "--parts"
        print "Content-Type: application/pdf; name=\"file" i ".pdf\""
        print "Content-Transfer-Encoding: base64"
        print "Content-Disposition: attachment; filename=\"file" i ".pdf\""
        print ""
        print "JVBERi0xLjQgY2xlYW4gcmVwb3J0IG51bWJlciA" i
      }
      print "--parts--"
    }'
  } > "$1"
}

# big_message FILE DATA: one attachment holding the file DATA.
big_message() {
  { head_lines "one attachment"
    printf '%s\r\n' "--parts" 'Content-Type: application/octet-stream; name="data.bin"' \
      "Content-Transfer-Encoding: base64" 'Content-Disposition: attachment; filename="data.bin"' ""
    base64 -w 76 "$2" | crlf
    printf -- '--parts--\r\n'
  } > "$1"
}

# engine MESSAGE: one engine run over a directory holding MESSAGE; its
# figures are in $ROOT/t.
engine() {
  local dir=$ROOT/run out=$ROOT/out
  rm -rf "$dir" "$out" && mkdir -p "$dir" "$out" && cp "$1" "$dir/"
  measure "$ROOT/t" "$INST/parcelox" "$dir" "$out"
  if ! ls "$out"/*.MSG >/dev/null 2>&1; then
    echo "$(basename "$1"): the message was not delivered" >&2
    tail -20 "$INST/logs/REPORT.LOG" >&2
    exit 1
  fi
  rm -rf "$dir" "$out"
}

median() { tr ';' '\n' | grep . | sort -g -k"$1" | awk -v k="$1" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'; }

for n in $SIZES; do message "$ROOT/P$n.MSG" "$n"; done
declare -A runs rips
load_before=$(load)
for ((r = 0; r < REPEAT; r++)); do
  for n in $SIZES; do
    engine "$ROOT/P$n.MSG"
    runs[$n]+="$(cat "$ROOT/t");"
    rm -rf "$ROOT/rip" && mkdir -p "$ROOT/rip"
    measure "$ROOT/t" ripmime -i "$ROOT/P$n.MSG" -d "$ROOT/rip"
    rips[$n]+="$(cat "$ROOT/t");"
    rm -rf "$ROOT/rip"
  done
done
echo "parts: medians of $REPEAT rounds ($load_before before, $(load) after)"
echo " parts   engine CPU s  elapsed s   ripmime CPU s  elapsed s   elapsed engine/ripmime"
set -- $SIZES
first=$1 last=${*: -1}
declare -A cpu el
for n in $SIZES; do
  cpu[$n]=$(printf '%s' "${runs[$n]}" | median 2)
  el[$n]=$(printf '%s' "${runs[$n]}" | median 1)
  rcpu=$(printf '%s' "${rips[$n]}" | median 2)
  rel=$(printf '%s' "${rips[$n]}" | median 1)
  printf '%6d %14s %10s %15s %10s %14s\n' "$n" "${cpu[$n]}" "${el[$n]}" "$rcpu" "$rel" \
    "$(awk -v a="${el[$n]}" -v b="$rel" 'BEGIN { printf "%.1fx", a / b }')"
done
if [ "$first" != "$last" ]; then
  awk -v n1="$first" -v n2="$last" -v c1="${cpu[$first]}" -v c2="${cpu[$last]}" -v e1="${el[$first]}" \
    -v e2="${el[$last]}" 'BEGIN { printf "engine %d parts / %d parts: CPU %.1fx, elapsed %.1fx (%.1fx the parts)\n",
      n2, n1, c2 / c1, e2 / e1, n2 / n1 }'
fi

[ -n "$MEGABYTES" ] || exit 0
declare -A mem clam
for mb in $MEGABYTES; do
  head -c $((mb * 1024 * 1024)) /dev/urandom > "$ROOT/data$mb.bin"
  big_message "$ROOT/B$mb.MSG" "$ROOT/data$mb.bin"
done
load_before=$(load)
for ((r = 0; r < REPEAT; r++)); do
  for mb in $MEGABYTES; do
    engine "$ROOT/B$mb.MSG"
    mem[$mb]+="$(cat "$ROOT/t");"
    measure "$ROOT/t" clamscan --no-summary -d "$INST/AVPLITE" "$ROOT/data$mb.bin"
    clam[$mb]+="$(cat "$ROOT/t");"
  done
done
echo "memory: peak RSS, medians of $REPEAT rounds ($load_before before, $(load) after)"
echo " attachment   engine KB  elapsed s   clamscan KB  elapsed s   RSS engine/clamscan"
for mb in $MEGABYTES; do
  rss=$(printf '%s' "${mem[$mb]}" | median 3)
  rel=$(printf '%s' "${mem[$mb]}" | median 1)
  crss=$(printf '%s' "${clam[$mb]}" | median 3)
  cel=$(printf '%s' "${clam[$mb]}" | median 1)
  printf '%7d MiB %11s %10s %13s %10s %20s\n' "$mb" "$rss" "$rel" "$crss" "$cel" \
    "$(awk -v a="$rss" -v b="$crss" 'BEGIN { printf "%.2fx", a / b }')"
done
