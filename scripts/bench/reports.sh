#!/usr/bin/env bash
# Report viewer benchmark: the Mail Details page over a generated day of
# LINES mails (default 1,000,000, about 150 MB), loaded and then sorted by
# each of its eight columns, beside sort(1) by the same field of the same
# file; column by column, the two in turn, ROUNDS rounds (default 3). Both
# sides are timed alike: sort(1) whole (it reads the file and sorts it)
# against the viewer's load and sort. Prints per column the median of each
# side over the rounds and the median of their round-by-round ratios (the
# viewer's load + sort / sort(1), at most 1 is the target), the viewer's
# load and sort apart, the load average (before, every round, after), the
# longest step the window thread took at once, the viewer's peak memory
# against the file's size (at most 2 is the target), and how the slowest
# sort grows with the rows (n log n). PX_BENCH_LOCALE=de_DE (for one) sorts the
# viewer's texts in that locale's collation; sort(1) keeps the
# environment's locale.
#
# Usage: reports.sh BIN_DIR [LINES] [ROUNDS]
#   BIN_DIR: a build's bin directory holding console_policy_report_viewer_bench
#            (a Release build with -DPX_BENCH=ON, e.g. build/bench/bin).
set -euo pipefail
BIN=$(cd "$1" && pwd)
LINES=${2:-1000000}
ROUNDS=${3:-3}
ROOT=$(mktemp -d /tmp/pxrptbench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$ROOT/xdg
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$BIN/console_policy_report_viewer_bench" "$LINES" "$ROUNDS" "$ROOT"
