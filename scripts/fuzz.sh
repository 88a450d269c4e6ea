#!/usr/bin/env bash
# The regular fuzz runs: builds the libFuzzer targets (clang, -DPX_FUZZ=ON)
# and runs each of them for a while, one after the other, from a corpus kept
# between runs. Among them the splitter's differential run against Python's
# email package (engine_splitter_diff_fuzz) and against GMime, the parser
# of other mail programs (engine_splitter_gmime_diff_fuzz, built where
# libgmime-3.0-dev is installed): on every input the splitter's attachment
# list is compared with the one the reader shows.
#
# Usage: scripts/fuzz.sh [SECONDS per target (default 120)] [TARGET...]
#   TARGET: the targets to run (default: every *_fuzz program of the build).
# Environment: PX_FUZZ_BUILD (default build/fuzz), PX_JOBS (build jobs,
#   default the number of CPUs).
#
# Each target's corpus stays in $PX_FUZZ_BUILD/corpus/<target>; the splitter,
# header, header-word and yEnc targets start from the hostile shapes and the
# fixture corpus (engine/testdata/shapes/seeds.py) with the MIME dictionary,
# the HTML text target from engine/testdata/htmltext with its dictionary. A crash, a leak
# or a sanitizer report fails the run; its input is kept in
# $PX_FUZZ_BUILD/crashes/<target>/. The differential runs keep every
# disagreeing message in $PX_FUZZ_BUILD/diff/<kind>-<hash>.eml (GMime's in
# $PX_FUZZ_BUILD/diff-gmime/) and its counts in counts.txt there (printed
# at the end). The kinds that mean
# an attachment a mail reader shows went unscanned ("missed": not found at
# all, "as-body": found only in the first body text, "unscanned": its bytes
# stand in no file the scanner is handed, not even inside a longer one)
# are listed; the
# decoding notes and "extra" (the splitter looks further than Python) are
# counted only. The test builds replay each target's seeds once (ctest
# label "fuzz"); this is the long run.
#
# The last run (90 s per target, three at once beside builds of this and other
# trees on a shared machine, load average 12 to 32 on 8 CPUs; executions in
# that time): avengine_containers 1,733,289; avengine_signed_data 318,625;
# avengine_unpack 33,369; avengine_zip_check 5,455,005;
# console_policy_phrase_list 183,601; console_reports_report_files 838;
# desktop_bidi_controls 277,348; desktop_ftp_sites 83,509; desktop_text_tail
# 11,923; download_http_replies 6,978; download_server_replies 5,904;
# engine_base64_uu 297,439; engine_calendar 261,795; engine_charset_text
# 73,286; engine_content_search 11,959; engine_header_words 15,068;
# engine_headers 22,410; engine_html_text 383,924; engine_phrase_rules 90,757;
# engine_pkcs7_content 157,627; engine_qp_codec 206,743; engine_smtp_reply
# 661,537; engine_splitter 917; engine_splitter_diff 800;
# engine_splitter_gmime_diff 561; engine_template_lines 49,716;
# engine_template_macros 57,920; engine_tnef 7,857; engine_yenc 49,372;
# engine_zip_attach 18,058; gateway_mx_cache 114,877; outside_bh 141,594;
# outside_report 49,498; platform_msg_bus 33,811; platform_profile 23,775;
# platform_reg_file 439,975; pop3_account_files 5,730; pop3_pop3_lines
# 417,774; pop3_recipients 280,175; pop3_spool_batch 1,014,794;
# scancommon_slot_request 3,612,330; tarrist_redact 71,341; tray_version_check
# 189,379; utility_names 480,513; utility_text_file 85,249;
# utility_version_info 413,144. A second round of 150 s for the slowest and
# for the targets given new properties (the splitter, the headers, header
# words, ZIP, TNEF, the report files, the POP3 account files, the server and
# HTTP replies, base64 and uuencode, charsets), a third of 300 s for the
# splitter (19,837 executions), the headers (253,194), the content search
# (169,583 after the mend below) and the two splitter differentials (run for
# crashes only: 19,231 and 18,422), and 180 s more for the header words
# (42,562), ZIP (272,251), TNEF (114,779), yEnc (544,924), the POP3 account
# files (20,776), the HTTP replies (24,574), the text tail (31,564), the
# report files (1,128), the settings profile (140,595) and the unpacker
# (569,186) found nothing more; the message bus's (107,060) found the first
# fault below, and 180 s after its mend (107,170) nothing. None found a crash,
# a leak, a sanitizer report, a time-out or a memory blow-up (the largest peak
# 749 MB, desktop_bidi_controls). Two faults stopped a target on its property,
# each mended: the message bus closed off a line of its names file that a
# crashed writer left short instead of cutting it off, so that it came to read
# as an entry and a name it held had one number from that registration and
# another from the next (platform_msg_bus); and the content search took a
# quoted word that a search block ends with for one followed by a boundary,
# also where the word goes on in the next block ("jackpot" found in
# "jackpots"), now only where the text ends there (engine_content_search, on
# its new property). The charset target's new property was too strong and is
# narrowed: glibc's UTF-8 reader passes forms above U+10FFFF, and a name in
# UTF-8 is never read through iconv. New in this run: desktop_bidi_controls
# (the direction controls of text from mail shown as marks); new properties:
# engine_content_search searches its text across the end of a search block
# too, engine_base64_uu the one-stream uuencode reading (whole and byte by
# byte) and its line watch, engine_charset_text names read in the charset
# their parameter names, engine_header_words encoded words read in their
# charsets and the parameters of a parsed field.
# The splitter against GMime, 600 s from the seeds before and after the
# Sun attachment body (GMime shows it whole, as one file), damaged
# uuencoded lines (GMime decodes them as one stream) and a named mail that
# is the message's body in a transfer encoding were mended (load average
# about 12 on 8 CPUs): before 42,100 executions, 1,434 "missed", 788
# "unscanned", 15 "as-body"; after 42,760 executions, 972 "missed", 296
# "unscanned", 11 "as-body". What is left are mutations into other
# families: a lone CR opening a line of the message header (the engine
# ends the header there, GMime reads on), damaged names and parameters,
# boundary lines readers match otherwise, "From " lines in a header.
# The run found that a target which changes its working directory (the
# BinHex one) lost its corpus folder, given relative: the paths here are
# absolute now.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-120}
shift || true
# Absolute: a target may change its working directory (the BinHex one does).
BUILD=$(realpath -m "${PX_FUZZ_BUILD:-build/fuzz}")
JOBS=${PX_JOBS:-$(nproc)}

bash scripts/deps.sh
command -v clang++ >/dev/null || { echo "fuzzing needs clang (apt-get install clang)" >&2; exit 2; }
# The "fuzz" configuration of CMakePresets.json; only the fuzz targets are built.
cmake --preset fuzz -B "$BUILD" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$BUILD" -j "$JOBS" --target fuzzers
  mapfile -t targets < <(cd "$BUILD/bin" && ls -- *_fuzz | sort)
else
  cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
SEEDS=$BUILD/seeds
rm -rf "$SEEDS" && python3 engine/testdata/shapes/seeds.py "$SEEDS"
DIFF=$BUILD/diff
GMIME_DIFF=$BUILD/diff-gmime
mkdir -p "$DIFF" "$GMIME_DIFF"
failed=()
for t in "${targets[@]}"; do
  corpus=$BUILD/corpus/$t
  crashes=$BUILD/crashes/$t
  mkdir -p "$corpus" "$crashes"
  args=("$corpus")
  # The seeds kept beside the target's source (fuzzseeds/<name>/, which the
  # test build replays): the target is <folder prefix>_<name>.
  for seeds in $(find "$PWD" -path "$PWD/build" -prune -o -type d -path '*/fuzzseeds/*_fuzz' -print); do
    case "$t" in *_"$(basename "$seeds")") args+=("$seeds") ;; esac
  done
  extra=()
  case "$t" in
    engine_splitter_fuzz | engine_splitter_diff_fuzz | engine_splitter_gmime_diff_fuzz | engine_headers_fuzz | \
      engine_header_words_fuzz | engine_yenc_fuzz)
      args+=("$SEEDS")
      extra=(-dict="$PWD/engine/testdata/shapes/mime.dict" -max_len=16384)
      ;;
    engine_html_text_fuzz)
      args+=(engine/testdata/htmltext)
      extra=(-dict=engine/testdata/htmltext.dict)
      ;;
  esac
  diff_dir=$DIFF
  [ "$t" = engine_splitter_gmime_diff_fuzz ] && diff_dir=$GMIME_DIFF
  echo "== $t: ${SECONDS_EACH}s"
  # The splitter works in its own directories; tmpfs keeps it fast.
  if ! TMPDIR=${TMPDIR:-/dev/shm} PX_DIFF_DIR=$diff_dir "$BUILD/bin/$t" "${args[@]}" "${extra[@]}" \
      -max_total_time="$SECONDS_EACH" -artifact_prefix="$crashes/" -print_final_stats=1 \
      >"$BUILD/$t.log" 2>&1; then
    failed+=("$t")
    tail -40 "$BUILD/$t.log" >&2
  else
    grep -E '^(Done [0-9]+ runs in|stat::number_of_executed_units)' "$BUILD/$t.log" || true
  fi
done

for reader in "Python's email:$DIFF" "GMime:$GMIME_DIFF"; do
  who=${reader%%:*} dir=${reader#*:}
  [ -f "$dir/counts.txt" ] || continue
  echo "== the splitter against $who (messages compared, skipped, and per kind of disagreement):"
  cat "$dir/counts.txt"
  unscanned=$(grep -E '^(missed|as-body|unscanned) ' "$dir/counts.txt" || true)
  [ -n "$unscanned" ] && echo "attachments $who shows that went unscanned (see $dir/missed-*.eml, as-body-*.eml, unscanned-*.eml):" &&
    echo "$unscanned"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]} (inputs in $BUILD/crashes/)" >&2
  exit 1
fi
echo "all fuzz targets ran without a failure"
