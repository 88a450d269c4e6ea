#!/usr/bin/env bash
# Engine throughput benchmark (directory mode).
#
#   1. Generates N messages (default 1,000): plain text bodies of mixed sizes,
#      30% of them multipart with one base64 attachment of mixed size.
#   2. Runs `parcelox DIR OUTDIR` once over them on a temporary installation
#      (its own system root, the registry mirror filled by welbrin) and
#      reports messages per second and user+sys CPU time per message.
#      The loop's fixed pauses are listed so they can be subtracted:
#      50 ms after every spool file, 1 ms per 250 lines the splitter reads.
#   3. Runs the same corpus again with PARCELOX_TEST_TIMESCALE set, which
#      shortens the loop's pauses (the splitter's 1 ms pauses stay): a second,
#      separately labelled figure without most of the fixed waits.
#   4. Peak memory (/usr/bin/time -v, maximum resident set size) of the engine
#      for one message with a 1 MB and one with a 100 MB attachment.
#
# Usage: engine-throughput.sh BIN_DIR [N]
#   BIN_DIR: a build's bin directory (a Release build, e.g. build/rel/bin)
#            holding parcelox, welbrin and brinmore.
# Environment: PX_BENCH_TIMESCALE (default 0.001) for the second run;
#              PX_BENCH_BIG_MB (default 100) for the large attachment.
set -euo pipefail
BIN=$(cd "$1" && pwd)
N=${2:-1000}
SCALE=${PX_BENCH_TIMESCALE:-0.001}
BIG_MB=${PX_BENCH_BIG_MB:-100}
ROOT=$(mktemp -d /tmp/pxengbench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
source "$(dirname "$0")/tools.sh"
bench_need bc bc
[ -x /usr/bin/time ] || bench_need /usr/bin/time time
TIME=/usr/bin/time

export PARCELOX_SYSROOT=$ROOT/sys
INST=$ROOT/install
mkdir -p "$INST/spool/in" "$INST/spool/out" "$INST/logs" "$PARCELOX_SYSROOT/windows"
for f in parcelox welbrin brinmore; do cp "$BIN/$f" "$INST/"; done
crlf() { sed 's/$/\r/'; }
printf '[Config]\nthisdomain=example.org\nInDir=spool/in\nOutDir=spool/out\n[LocalDomains]\nexample.org=\n' | crlf > "$INST/SMTP.INI"
printf '[General]\nPrimaryDomain=postmaster@example.org\nReportDirectory=%s\n' "$INST/logs" | crlf > "$INST/PARCELOX.INI"

# gen_corpus DIR COUNT SEED: the mixed corpus (CR LF line ends).
#   bodies: 60% about 2 KB, 30% about 20 KB, 10% about 200 KB of text;
#   30% of the messages carry one attachment: 50% 10 KB, 35% 100 KB, 15% 1 MB.
# Base64 lines are drawn from a pool of random lines (valid base64 text).
gen_corpus() {
  mkdir -p "$1"
  awk -v dir="$1" -v n="$2" -v seed="$3" 'BEGIN {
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

# run_engine DIR OUT LABEL [ENV...]: one directory-mode run; prints
# "elapsed user sys maxrss_kb".
run_engine() {
  local dir=$1 out=$2
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  env "$@" "$TIME" -f '%e %U %S %M' -o "$ROOT/time.txt" "$INST/parcelox" "$dir" "$out" >/dev/null 2>"$ROOT/stderr.txt" ||
    { echo "engine failed:" >&2; cat "$ROOT/stderr.txt" >&2; exit 1; }
  cat "$ROOT/time.txt"
}

# A start-up of its own first: the engine runs welbrin and brinmore for the
# changed ini files, so the measured runs read every setting through the
# registry mirror as a running installation does.
mkdir -p "$ROOT/warm"
run_engine "$ROOT/warm" "$ROOT/warm.out" >/dev/null

echo "engine throughput, directory mode; $N generated messages; CPUs: $(nproc)"
echo "load before: $(uptime)"
gen_corpus "$ROOT/corpus" "$N" 7
attachments=$(grep -l '^Content-Transfer-Encoding: base64' "$ROOT"/corpus/*.MSG | wc -l)
bytes=$(cat "$ROOT"/corpus/*.MSG | wc -c)
lines=$(corpus_lines "$ROOT/corpus")
echo "corpus: $N messages, $attachments with an attachment, $((bytes / 1024)) KB, $lines lines"

report() {  # label elapsed user sys pause_ms
  awk -v label="$1" -v e="$2" -v u="$3" -v s="$4" -v p="$5" -v n="$N" 'BEGIN {
    cpu = (u + s) / n * 1000
    net = e - p / 1000; if (net < 0.001) net = 0.001
    printf "%s\n", label
    printf "  elapsed %.2f s: %.1f messages/s; user+sys CPU %.2f ms per message\n", e, n / e, cpu
    printf "  fixed pauses %.2f s (%.1f ms per message); without them: %.2f ms per message, %.1f messages/s\n",
           p / 1000, p / n, net / n * 1000, n / net
  }'
}

# Run 1: the real pauses.
cp -r "$ROOT/corpus" "$ROOT/run1"
read -r e1 u1 s1 _ < <(run_engine "$ROOT/run1" "$ROOT/out1")
got=$(ls "$ROOT/out1" | wc -l)
[ "$got" -eq "$N" ] || { echo "run 1 delivered $got of $N messages" >&2; exit 1; }
pause1=$(awk -v n="$N" -v l="$lines" 'BEGIN { printf "%.0f", n * 50 + l / 250 }')
report "run 1 (real pauses: 50 ms per file, 1 ms per 250 split lines):" "$e1" "$u1" "$s1" "$pause1"

# Run 2: PARCELOX_TEST_TIMESCALE shortens the loop's waits.
cp -r "$ROOT/corpus" "$ROOT/run2"
read -r e2 u2 s2 _ < <(run_engine "$ROOT/run2" "$ROOT/out2" PARCELOX_TEST_TIMESCALE="$SCALE")
got=$(ls "$ROOT/out2" | wc -l)
[ "$got" -eq "$N" ] || { echo "run 2 delivered $got of $N messages" >&2; exit 1; }
pause2=$(awk -v n="$N" -v l="$lines" -v s="$SCALE" 'BEGIN { printf "%.0f", n * 50 * s + l / 250 }')
report "run 2 (PARCELOX_TEST_TIMESCALE=$SCALE: loop pauses scaled, splitter's 1 ms per 250 lines kept):" \
  "$e2" "$u2" "$s2" "$pause2"

# Peak memory with one large attachment.
for mb in 1 "$BIG_MB"; do
  mkdir -p "$ROOT/big$mb"
  big_message "$ROOT/big$mb/BIG.MSG" "$mb"
  read -r e u s rss < <(run_engine "$ROOT/big$mb" "$ROOT/bigout$mb" PARCELOX_TEST_TIMESCALE="$SCALE")
  [ -f "$ROOT/bigout$mb/BIG.MSG" ] || { echo "the $mb MB message was not delivered" >&2; exit 1; }
  printf 'one message, %4s MB attachment: peak RSS %6d KB, elapsed %.2f s, user+sys %.2f s\n' \
    "$mb" "$rss" "$e" "$(echo "$u + $s" | bc)"
done
echo "load after: $(uptime)"
