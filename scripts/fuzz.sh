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
# The last run (90 s per target, two or three at once beside a build on a
# shared machine under heavy load, load average about 20 on 8 CPUs;
# executions in that time): avengine_containers 1,638,132;
# avengine_signed_data 305,980; avengine_unpack 31,365; avengine_zip_check
# 3,394,168; console_policy_phrase_list 170,215; console_reports_report_files
# 794; desktop_ftp_sites 318,326; desktop_text_tail 21,991;
# download_http_replies 46,248; download_server_replies 5,991;
# engine_base64_uu 328,707; engine_calendar 270,349; engine_charset_text
# 199,213; engine_content_search 158,239; engine_header_words 20,495;
# engine_headers 22,231; engine_html_text 569,698; engine_phrase_rules
# 82,108; engine_pkcs7_content 63,976; engine_qp_codec 140,685;
# engine_smtp_reply 753,724; engine_splitter 1,534; engine_splitter_diff
# 1,972 (1,050 compared, 866 of them scanned whole: 356 "extra", 20 damaged
# base64, 3 decoding notes, 7 "name", no "missed", "as-body" or
# "unscanned"); engine_template_lines 83,499; engine_template_macros
# 126,227; engine_tnef 28,743; engine_yenc 94,219; engine_zip_attach
# 79,864; gateway_mx_cache 122,555; outside_bh 87,296; outside_report
# 25,497; platform_msg_bus 65,122; platform_profile 41,519;
# platform_reg_file 453,920; pop3_account_files 5,338; pop3_pop3_lines
# 465,353; pop3_recipients 364,504; pop3_spool_batch 669,418;
# scancommon_slot_request 3,029,445; tarrist_redact 397,091;
# tray_version_check 181,633; utility_names 390,148; utility_text_file
# 68,285; utility_version_info 722,800. A second round of 120 s for the
# slowest (the splitters, headers, header words, TNEF, the report files,
# the POP3 account files, the server replies) found nothing more. None found
# a crash, a leak, a sanitizer report, a time-out or a memory blow-up (the
# largest peak 644 MB, console_policy_phrase_list). Four faults stopped a
# target on its property, each mended: a text file whose text begins with
# U+FEFF after its byte-order mark lost that character when read and
# written back (the UTF-8 decoder skipped it as a second mark;
# desktop_text_tail); the debug collector's blanking of httpsite.txt
# dropped a U+FEFF opening an address (QString::fromUtf8 takes it for a
# mark; tarrist_redact); the HTTP fetch took a refusal whose status line
# reads "HTTP/1.1 404:Not Found" for a document (status 0 where libcurl
# read 404) and an interim answer's code for the last; a lone CR in a
# status line stayed in the reason phrase, which goes into a log line
# (download_http_replies). New in this run: desktop_ftp_sites,
# download_http_replies, tarrist_redact, utility_version_info. The
# blanking target's own property was twice too strong and is narrowed: a
# masked login may take an ini line's "=" with it, and a Windows code page
# site list may read as UTF-8 once its password is blanked.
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
