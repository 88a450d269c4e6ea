#!/usr/bin/env bash
# Cost of a message by its part count: one message of N MIME parts (a text
# part and N-1 small named base64 attachments) for N = 1,000, 3,000 and
# 10,000 (MaxPartsPerMessage's default: the largest message the splitter
# takes apart), each run through the engine in directory mode with a
# virus scanner (the scanning service's libraries scanning in the engine's
# process over a one-signature database). Prints the engine's user+sys CPU
# and elapsed time for each size (the median of PX_BENCH_REPEAT runs,
# default 3, sizes taking turns) and the 10,000-part figure over the
# 1,000-part one: the cost of a part must not grow with the part count
# (at most ~10x for ten times the parts).
#
# Usage: many-parts.sh BIN_DIR [SIZES]
#   BIN_DIR: a build's bin directory (a Release build, e.g. build/rel/bin)
#            holding parcelox, welbrin, brinmore, pxreg and the scanning
#            service's libraries.
#   SIZES:   part counts to measure (default "1000 3000 10000").
set -euo pipefail
BIN=$(cd "$1" && pwd)
SIZES=${2:-"1000 3000 10000"}
REPEAT=${PX_BENCH_REPEAT:-3}
ROOT=$(mktemp -d /tmp/pxpartsbench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT

cat > "$ROOT/rusage.py" <<'EOF2'
import resource, subprocess, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
code = subprocess.call(cmd, stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(out, "w") as f:
    f.write("%.3f %.3f\n" % (elapsed, (r.ru_utime - before.ru_utime) + (r.ru_stime - before.ru_stime)))
sys.exit(code)
EOF2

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

# message FILE N: N parts, CR LF line ends.
message() {
  awk -v n="$2" 'BEGIN {
    ORS = "\r\n"
    print "X-Really-To: <user@example.org>"
    print "From: Sender <sender@remote.example>"
    print "To: User <user@example.org>"
    print "Subject: " n " parts"
    print "MIME-Version: 1.0"
    print "Content-Type: multipart/mixed; boundary=\"parts\""
    print ""
    print "--parts"
    print "Content-Type: text/plain; charset=us-ascii"
    print ""
    print "The files."
    for (i = 2; i <= n; i++) {
      print "--parts"
      print "Content-Type: application/pdf; name=\"file" i ".pdf\""
      print "Content-Transfer-Encoding: base64"
      print "Content-Disposition: attachment; filename=\"file" i ".pdf\""
      print ""
      print "JVBERi0xLjQgY2xlYW4gcmVwb3J0IG51bWJlciA" i
    }
    print "--parts--"
  }' > "$1"
}

for n in $SIZES; do mkdir -p "$ROOT/msg$n"; message "$ROOT/msg$n/P$n.MSG" "$n"; done

declare -A runs
for ((r = 0; r < REPEAT; r++)); do
  for n in $SIZES; do
    dir=$ROOT/run$n
    rm -rf "$dir" "$ROOT/out$n" && mkdir -p "$dir" "$ROOT/out$n" && cp "$ROOT/msg$n/P$n.MSG" "$dir/"
    /usr/bin/python3 -I -S "$ROOT/rusage.py" "$ROOT/t" "$INST/parcelox" "$dir" "$ROOT/out$n"
    if ! ls "$ROOT/out$n"/*.MSG >/dev/null 2>&1; then
      echo "$n parts: the message was not delivered" >&2
      tail -20 "$INST/logs/REPORT.LOG" >&2
      exit 1
    fi
    runs[$n]+="$(cat "$ROOT/t");"
  done
done

median() { tr ';' '\n' | grep . | sort -n -k"$1" | awk -v k="$1" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'; }
echo "parts  CPU s (user+sys)  elapsed s   (median of $REPEAT; $(awk '{print "load " $1}' /proc/loadavg))"
first= last=
for n in $SIZES; do
  cpu=$(printf '%s' "${runs[$n]}" | median 2)
  el=$(printf '%s' "${runs[$n]}" | median 1)
  printf '%6d %16s %11s\n' "$n" "$cpu" "$el"
  [ -z "$first" ] && first=$cpu
  last=$cpu
done
set -- $SIZES
printf 'CPU %s parts / %s parts: %s\n' "${@: -1}" "$1" "$(awk -v a="$last" -v b="$first" 'BEGIN { printf "%.1fx", a / b }')"
