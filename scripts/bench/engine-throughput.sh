#!/usr/bin/env bash
# Engine throughput benchmark (directory mode), in three kinds of run:
#
#   mixed (default): N messages (default 1,000): plain text bodies of mixed
#      sizes, 30% of them multipart with one base64 attachment of mixed size.
#      Runs `parcelox DIR OUTDIR` once over them on a temporary installation
#      (its own system root, the registry mirror filled by welbrin) and
#      reports messages per second and user+sys CPU time per message. The
#      loop's fixed pauses (50 ms after every spool file, 1 ms per 250 lines
#      the splitter reads) are counted as the run takes them: `perf trace`
#      sums the engine's sleeps (their number and their real length), and
#      the figure without them subtracts that sum. Then the same corpus again
#      with PARCELOX_TEST_TIMESCALE set, which shortens the loop's pauses
#      (the splitter's 1 ms pauses stay): a second, separately labelled
#      figure. Last, peak memory (maximum resident set size) of the engine for
#      one message with a 1 MB and one with a 100 MB attachment.
#   small: N messages (default 2,000) of 5-50 KB, 30% with a small
#      attachment, pauses shortened; CPU per message of the engine and of
#      Debian's ripmime run once per message over the same files (its
#      processes' user+sys CPU per message), the two in turn for
#      PX_BENCH_REPEAT rounds: each round's figures, then the median of each
#      and their ratio (parcelox / ripmime).
#   tiny: messages of a few header lines and one body line, pauses
#      shortened, in spools of 100, 1,000, ... up to N (default 10,000):
#      CPU per message at each size, as it stands and for each message
#      beyond a spool of one (less the engine's start and end and what its
#      first message sets up for the run), and the largest rise of the
#      latter from a smaller spool to a larger one: the cost of a message
#      must not grow with the spool (falling is fine).
#      The sizes take turns run by run (the median of each counting), so a
#      change of the machine's load does not favour one size.
#   all: the three in turn (mixed with N, small and tiny with their defaults).
#
# Usage: engine-throughput.sh BIN_DIR [N] [mixed|small|tiny|all]
#   BIN_DIR: a build's bin directory (a Release build, e.g. build/rel/bin)
#            holding parcelox, welbrin, brinmore, pxreg and the scanning
#            service's libraries.
# Environment: PX_BENCH_TIMESCALE (default 0.001) for the shortened pauses;
#              PX_BENCH_BIG_MB (default 100) for the large attachment;
#              PX_BENCH_REPEAT (default 3): rounds of the small kind and
#              runs per spool size of the tiny kind, the median counting.
# Every figure is printed with the machine's load average: CPU time is the
# measure that stays meaningful on a shared machine, elapsed time is not.
set -euo pipefail
BIN=$(cd "$1" && pwd)
KIND=${3:-mixed}
case "$KIND" in
  mixed) N=${2:-1000} ;;
  small) N=${2:-2000} ;;
  tiny) N=${2:-10000} ;;
  all) N=${2:-1000} ;;
  *) echo "unknown kind $KIND (mixed, small, tiny or all)" >&2; exit 2 ;;
esac
SCALE=${PX_BENCH_TIMESCALE:-0.001}
BIG_MB=${PX_BENCH_BIG_MB:-100}
REPEAT=${PX_BENCH_REPEAT:-3}
ROOT=$(mktemp -d /tmp/pxengbench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
source "$(dirname "$0")/tools.sh"
bench_need bc bc
# The measured command's elapsed time, user and system CPU and peak memory
# ("%e %U %S %M" of time(1)), the CPU to the microsecond: time(1) gives
# hundredths of a second, too coarse for a run of a hundred tiny messages.
cat > "$ROOT/rusage.py" <<'EOF2'
import resource, subprocess, sys, time
out, cmd = sys.argv[1], sys.argv[2:]
before = resource.getrusage(resource.RUSAGE_CHILDREN)  # what the interpreter's start ran
start = time.monotonic()
code = subprocess.call(cmd)
elapsed = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(out, "w") as f:
    f.write("%.3f %.6f %.6f %d\n" % (elapsed, r.ru_utime - before.ru_utime, r.ru_stime - before.ru_stime,
                                    r.ru_maxrss))
sys.exit(code)
EOF2
TIME=(/usr/bin/python3 -I -S "$ROOT/rusage.py")
load() { awk '{print "load average " $1 ", " $2 ", " $3}' /proc/loadavg; }

export PARCELOX_SYSROOT=$ROOT/sys
INST=$ROOT/install
mkdir -p "$INST/spool/in" "$INST/spool/out" "$INST/logs" "$PARCELOX_SYSROOT/windows"
for f in parcelox welbrin brinmore; do cp "$BIN/$f" "$INST/"; done
crlf() { sed 's/$/\r/'; }
printf '[Config]\nthisdomain=example.org\nInDir=spool/in\nOutDir=spool/out\n[LocalDomains]\nexample.org=\n' | crlf > "$INST/SMTP.INI"
printf '[General]\nPrimaryDomain=postmaster@example.org\nReportDirectory=%s\nPerformLocalScan=1\n' "$INST/logs" | crlf > "$INST/PARCELOX.INI"
# install_scanner: a virus scanner, as every installation has one (mail
# with attachments waits in the spool without): the scanning service's
# libraries with the engine scanning in its own process (no scan server
# running), over a database of one signature. The tiny kind has no
# attachments and runs without, so that its engine start stays small.
install_scanner() {
  local f
  for f in brannock.so skelwith.so tresswell.so orrington.so kavssdi.so; do cp "$BIN/$f" "$INST/"; done
  mkdir -p "$INST/AVPLITE"
  printf 'Parcelox.Test.EICAR:0:*:%s\n' "$(printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' |
    od -An -tx1 | tr -d ' \n')" > "$INST/AVPLITE/bench.ndb"
  printf '[Parcelox]\nInstallDirectory=%s\nExternalInterfaceDLL=1\n' "$INST" | crlf > "$PARCELOX_SYSROOT/windows/WIN.INI"
  "$BIN/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' AVPLitePATH REG_SZ "$INST/AVPLITE" >/dev/null
}

# gen_corpus DIR COUNT SEED [small]: generated mail (CR LF line ends).
#   mixed (default): bodies 60% about 2 KB, 30% about 20 KB, 10% about
#   200 KB of text; 30% of the messages carry one attachment: 50% 10 KB,
#   35% 100 KB, 15% 1 MB.
#   small: messages of 5-50 KB: a text body of 4-45 KB, 30% of them with an
#   attachment of 1-5 KB.
# Base64 lines are drawn from a pool of random lines (valid base64 text).
gen_corpus() {
  mkdir -p "$1"
  awk -v dir="$1" -v n="$2" -v seed="$3" -v kind="${4:-mixed}" 'BEGIN {
    srand(seed); ORS = "\r\n"
    b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    for (p = 0; p < 512; p++) { l = ""; for (c = 0; c < 76; c++) l = l substr(b64, int(rand() * 64) + 1, 1); pool[p] = l }
    split("the mail gateway scans every message and hands it on to the server for delivery to local users quickly", words, " ")
    nw = length(words)
    for (i = 1; i <= n; i++) {
      f = sprintf("%s/B%05d.MSG", dir, i)
      r = rand(); body = r < 0.6 ? 2000 : (r < 0.9 ? 20000 : 200000)
      att = rand() < 0.3
      r = rand(); asize = r < 0.5 ? 10240 : (r < 0.85 ? 102400 : 1048576)
      if (kind == "small") { body = 4096 + int(rand() * 41 * 1024); asize = 1024 + int(rand() * 4096) }
      print "X-Really-To: <user" (i % 50) "@example.org>" > f
      print "Return-Path: <sender" i "@remote.example>" > f
      print "From: Sender " i " <sender" i "@remote.example>" > f
      print "To: User <user" (i % 50) "@example.org>" > f
      print "Subject: bench message " i > f
      print "Message-ID: <" i "." seed "@remote.example>" > f
      print "Date: Mon, 1 Jan 2024 10:00:00 +0000" > f
      print "MIME-Version: 1.0" > f
      if (att) {
        print "Content-Type: multipart/mixed; boundary=\"bench-" i "\"" > f
        print "" > f
        print "This is a multi-part message in MIME format." > f
        print "" > f
        print "--bench-" i > f
      }
      print "Content-Type: text/plain; charset=us-ascii" > f
      print "Content-Transfer-Encoding: 7bit" > f
      print "" > f
      for (done = 0; done < body;) {
        l = ""; while (length(l) < 70) l = l words[int(rand() * nw) + 1] " "
        print l > f; done += length(l) + 2
      }
      if (att) {
        print "--bench-" i > f
        print "Content-Type: application/octet-stream; name=\"data" i ".pdf\"" > f
        print "Content-Transfer-Encoding: base64" > f
        print "Content-Disposition: attachment; filename=\"data" i ".pdf\"" > f
        print "" > f
        for (k = 0; k < asize / 57; k++) print pool[int(rand() * 512)] > f
        print "--bench-" i "--" > f
      }
      close(f)
    }
  }'
}

# big_message FILE MB: one message with an attachment of MB megabytes.
big_message() {
  {
    printf 'X-Really-To: <user@example.org>\nFrom: <big@remote.example>\nTo: <user@example.org>\n'
    printf 'Subject: big\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="big"\n\n'
    printf -- '--big\nContent-Type: text/plain\n\nbig attachment follows\n--big\n'
    printf 'Content-Type: application/octet-stream; name="big.pdf"\nContent-Transfer-Encoding: base64\n'
    printf 'Content-Disposition: attachment; filename="big.pdf"\n\n'
    head -c "$(($2 * 1048576))" /dev/urandom | base64 -w 76
    printf -- '--big--\n'
  } | crlf > "$1"
}

# Lines the splitter reads: every line after the envelope, a close upper
# bound of what it counts for its 1 ms pauses.
corpus_lines() { cat "$1"/*.MSG | wc -l; }

# Tiny messages: an envelope line, four header lines, one body line.
gen_tiny() {
  mkdir -p "$1"
  awk -v dir="$1" -v n="$2" 'BEGIN {
    ORS = "\r\n"
    for (i = 1; i <= n; i++) {
      f = sprintf("%s/T%05d.MSG", dir, i)
      print "X-Really-To: <user" (i % 50) "@example.org>" > f
      print "From: <sender" i "@remote.example>" > f
      print "To: <user" (i % 50) "@example.org>" > f
      print "Subject: tiny " i > f
      print "Message-ID: <tiny" i "@remote.example>" > f
      print "" > f
      print "hello" > f
      close(f)
    }
  }'
}

# run_engine DIR OUT [ENV...]: one directory-mode run; prints
# "elapsed user sys maxrss_kb sleeps sleep_s": the engine's sleeps as perf
# trace counted them (their number and summed real length; "- -" without
# perf trace).
run_engine() {
  local dir=$1 out=$2 tracer=()
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  [ "$TRACE" = 1 ] && tracer=(perf trace -s -o "$ROOT/sleeps.txt" -e clock_nanosleep,nanosleep --)
  env "$@" "${TIME[@]}" "$ROOT/time.txt" "${tracer[@]}" "$INST/parcelox" "$dir" "$out" \
    >/dev/null 2>"$ROOT/stderr.txt" ||
    { echo "engine failed:" >&2; cat "$ROOT/stderr.txt" >&2; exit 1; }
  local sleeps="- -"
  if [ "$TRACE" = 1 ]; then
    sleeps=$(awk '$1 ~ /nanosleep$/ {n += $2; ms += $4} END {printf "%d %.3f", n, ms / 1000}' "$ROOT/sleeps.txt")
  fi
  echo "$(cat "$ROOT/time.txt") $sleeps"
}

# perf trace counts the pauses where the kernel lets it (root, tracepoints).
TRACE=0
if bench_need perf linux-perf 2>/dev/null && perf trace -s -o /dev/null -e clock_nanosleep -- true >/dev/null 2>&1; then
  TRACE=1
fi

# A start-up of its own first: the engine runs welbrin and brinmore for the
# changed ini files, so the measured runs read every setting through the
# registry mirror as a running installation does.
mkdir -p "$ROOT/warm"
TRACE=0 run_engine "$ROOT/warm" "$ROOT/warm.out" >/dev/null

# report LABEL N elapsed user sys sleeps sleep_s
report() {
  awk -v label="$1" -v n="$2" -v e="$3" -v u="$4" -v s="$5" -v k="$6" -v p="$7" 'BEGIN {
    cpu = (u + s) / n * 1000
    printf "%s\n", label
    printf "  elapsed %.2f s: %.1f messages/s; user+sys CPU %.3f ms per message\n", e, n / e, cpu
    if (k == "-") { printf "  pauses not counted (no perf trace)\n"; exit }
    net = e - p; if (net < 0.001) net = 0.001
    printf "  pauses as taken: %d, %.2f s (%.3f ms each, %.1f ms per message); without them: %.2f ms per message, %.1f messages/s\n",
           k, p, (k ? p / k * 1000 : 0), p / n * 1000, net / n * 1000, n / net
  }'
}

mixed() {
  install_scanner
  echo "== mixed: engine throughput, directory mode; $N generated messages; CPUs: $(nproc)"
  echo "load before: $(load)"
  gen_corpus "$ROOT/corpus" "$N" 7
  attachments=$(grep -l '^Content-Transfer-Encoding: base64' "$ROOT"/corpus/*.MSG | wc -l)
  bytes=$(cat "$ROOT"/corpus/*.MSG | wc -c)
  lines=$(corpus_lines "$ROOT/corpus")
  echo "corpus: $N messages, $attachments with an attachment, $((bytes / 1024)) KB, $lines lines"

  # Run 1: the real pauses.
  cp -r "$ROOT/corpus" "$ROOT/run1"
  read -r e1 u1 s1 _ k1 p1 < <(run_engine "$ROOT/run1" "$ROOT/out1")
  got=$(ls "$ROOT/out1" | wc -l)
  [ "$got" -eq "$N" ] || { echo "run 1 delivered $got of $N messages" >&2; exit 1; }
  report "run 1 (real pauses: 50 ms per file, 1 ms per 250 split lines), $(load):" "$N" "$e1" "$u1" "$s1" "$k1" "$p1"

  # Run 2: PARCELOX_TEST_TIMESCALE shortens the loop's waits.
  cp -r "$ROOT/corpus" "$ROOT/run2"
  read -r e2 u2 s2 _ k2 p2 < <(run_engine "$ROOT/run2" "$ROOT/out2" PARCELOX_TEST_TIMESCALE="$SCALE")
  got=$(ls "$ROOT/out2" | wc -l)
  [ "$got" -eq "$N" ] || { echo "run 2 delivered $got of $N messages" >&2; exit 1; }
  report "run 2 (PARCELOX_TEST_TIMESCALE=$SCALE: loop pauses scaled, splitter's 1 ms per 250 lines kept), $(load):" \
    "$N" "$e2" "$u2" "$s2" "$k2" "$p2"
  rm -rf "$ROOT/corpus" "$ROOT/run1" "$ROOT/run2" "$ROOT/out1" "$ROOT/out2"

  # Peak memory with one large attachment.
  for mb in 1 "$BIG_MB"; do
    mkdir -p "$ROOT/big$mb"
    big_message "$ROOT/big$mb/BIG.MSG" "$mb"
    read -r e u s rss _ < <(TRACE=0 run_engine "$ROOT/big$mb" "$ROOT/bigout$mb" PARCELOX_TEST_TIMESCALE="$SCALE")
    [ -f "$ROOT/bigout$mb/BIG.MSG" ] || { echo "the $mb MB message was not delivered" >&2; exit 1; }
    printf 'one message, %4s MB attachment: peak RSS %6d KB, elapsed %.2f s, user+sys %.2f s\n' \
      "$mb" "$rss" "$e" "$(echo "$u + $s" | bc)"
    rm -rf "$ROOT/big$mb" "$ROOT/bigout$mb"
  done
  echo "load after: $(load)"
}

small() {
  local n=$1 r e u s got rip eng ripcpu pmed rmed
  bench_need ripmime ripmime
  install_scanner
  echo "== small: $n messages of 5-50 KB, pauses scaled by $SCALE; $REPEAT rounds, parcelox and ripmime in turn; CPUs: $(nproc)"
  echo "load before: $(load)"
  gen_corpus "$ROOT/small" "$n" 11 small
  echo "corpus: $n messages, $(grep -l '^Content-Transfer-Encoding: base64' "$ROOT"/small/*.MSG | wc -l) with an attachment, $(($(cat "$ROOT"/small/*.MSG | wc -c) / 1024)) KB"
  : > "$ROOT/small.parcelox"
  : > "$ROOT/small.ripmime"
  for ((r = 1; r <= REPEAT; r++)); do
    # parcelox: one run over a fresh copy of the spool.
    rm -rf "$ROOT/smallrun" "$ROOT/smallout"
    cp -r "$ROOT/small" "$ROOT/smallrun"
    read -r e u s _ < <(TRACE=0 run_engine "$ROOT/smallrun" "$ROOT/smallout" PARCELOX_TEST_TIMESCALE="$SCALE")
    got=$(ls "$ROOT/smallout" | wc -l)
    [ "$got" -eq "$n" ] || { echo "the small run delivered $got of $n messages" >&2; exit 1; }
    eng=$(awk -v n="$n" -v u="$u" -v s="$s" 'BEGIN {printf "%.4f", (u + s) / n * 1000}')
    # ripmime once per message, each into a fresh directory; the CPU of its
    # processes is what the shell's `times` reports for its children.
    rm -rf "$ROOT/rip"
    mkdir -p "$ROOT/rip"
    (cd "$ROOT/rip" && seq "$n" | xargs mkdir)
    rip=$(cd "$ROOT/rip" && bash -c '
      i=0
      for f in "$1"/*.MSG; do i=$((i + 1)); ripmime -i "$f" -d "$i" >/dev/null 2>&1 || exit 1; done
      times' _ "$ROOT/small" | tail -1)
    ripcpu=$(awk -v n="$n" -v t="$rip" 'BEGIN {
      split(t, f, " "); u = f[1]; s = f[2]
      sub(/s$/, "", u); sub(/s$/, "", s); split(u, um, "m"); split(s, sm, "m")
      printf "%.4f", (um[1] * 60 + um[2] + sm[1] * 60 + sm[2]) / n * 1000 }')
    echo "$eng" >> "$ROOT/small.parcelox"
    echo "$ripcpu" >> "$ROOT/small.ripmime"
    awk -v r="$r" -v a="$eng" -v b="$ripcpu" -v e="$e" -v l="$(load)" 'BEGIN {
      printf "round %d: parcelox %.3f ms per message (elapsed %.2f s), ripmime %.3f ms per message, ratio %.2f, %s\n",
             r, a, e, b, a / b, l }'
  done
  pmed=$(sort -g "$ROOT/small.parcelox" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  rmed=$(sort -g "$ROOT/small.ripmime" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  awk -v a="$pmed" -v b="$rmed" -v k="$REPEAT" -v l="$(load)" 'BEGIN {
    printf "medians of %d rounds, user+sys CPU per message: parcelox %.3f ms, ripmime (once per message) %.3f ms; ratio parcelox / ripmime %.2f; %s\n",
           k, a, b, a / b, l }'
  rm -rf "$ROOT/small" "$ROOT/smallrun" "$ROOT/smallout" "$ROOT/rip" "$ROOT/small.parcelox" "$ROOT/small.ripmime"
}

tiny() {
  local top=$1 n e u s base=0 r
  echo "== tiny: spools of tiny messages, 100 to $top, pauses scaled by $SCALE; CPUs: $(nproc)"
  rm -f "$PARCELOX_SYSROOT/windows/WIN.INI"  # no scanner (after the other kinds of "all")
  echo "load before: $(load)"
  gen_tiny "$ROOT/one" 1
  local sizes=()
  for ((n = 100; n <= top; n *= 10)); do
    sizes+=("$n")
    gen_tiny "$ROOT/tiny$n" "$n"
  done
  # The sizes take turns, run by run, so that a change in the machine's
  # load weighs on every size alike; each run is over a fresh copy.
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf "$ROOT/onerun"
    cp -r "$ROOT/one" "$ROOT/onerun"
    read -r e u s _ < <(TRACE=0 run_engine "$ROOT/onerun" "$ROOT/oneout" PARCELOX_TEST_TIMESCALE="$SCALE")
    echo "$u + $s" | bc >> "$ROOT/one.runs"
    for n in "${sizes[@]}"; do
      rm -rf "$ROOT/tinyrun"
      cp -r "$ROOT/tiny$n" "$ROOT/tinyrun"
      read -r e u s _ < <(TRACE=0 run_engine "$ROOT/tinyrun" "$ROOT/tinyout" PARCELOX_TEST_TIMESCALE="$SCALE")
      got=$(ls "$ROOT/tinyout" | wc -l)
      [ "$got" -eq "$n" ] || { echo "the run of $n tiny messages delivered $got" >&2; exit 1; }
      echo "$(echo "$u + $s" | bc) $e" >> "$ROOT/tiny$n.runs"
    done
  done
  base=$(sort -g "$ROOT/one.runs" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  echo "engine start, end and the set-up of its first message (a spool of one): user+sys $base s (median of $REPEAT)"
  local per=() cpu raw net
  for n in "${sizes[@]}"; do
    read -r cpu e < <(sort -g "$ROOT/tiny$n.runs" | awk '{v[NR] = $0} END {print v[int((NR + 1) / 2)]}')
    read -r raw net < <(awk -v n="$n" -v c="$cpu" -v b="$base" 'BEGIN {
      printf "%.3f %.3f\n", c / n * 1000, (c - b) / (n - 1) * 1000 }')
    printf '%6d tiny messages: user+sys CPU %s ms per message (%s ms for each further message beyond a spool of one), elapsed %.2f s (median of %d)\n' \
      "$n" "$raw" "$net" "$e" "$REPEAT"
    per+=("$net")
    rm -rf "$ROOT/tiny$n" "$ROOT/tiny$n.runs"
  done
  rm -rf "$ROOT/tinyrun" "$ROOT/tinyout"
  echo "load after: $(load)"
  # Only growth counts against the spool: a cost per message that falls as
  # the spool grows is flat or better. The largest rise from a smaller
  # spool to a larger one (the sizes in order, each against the cheapest
  # before it).
  printf '%s\n' "${per[@]}" | awk 'NR == 1 {lo = $1; rise = 1} NR > 1 {if ($1 / lo > rise) rise = $1 / lo; if ($1 < lo) lo = $1}
    END {printf "largest rise of CPU per message from a smaller spool to a larger one: %.2f (flat within 20%%: %s)\n", rise, rise <= 1.2 ? "yes" : "no"}'
}

case "$KIND" in
  mixed) mixed ;;
  small) small "$N" ;;
  tiny) tiny "$N" ;;
  all) mixed; small 2000; tiny 10000 ;;
esac
