#!/usr/bin/env bash
# Notice benchmark: what a warning costs the engine's one thread against the
# SMTP exchange alone, both sending the same message to the same local SMTP
# server (the aiosmtpd sink of the tests), taking turns send by send, ROUNDS
# rounds (default 5) of SENDS sends (default 20). Prints the medians of each
# (wall and CPU time per notice), their ratio (engine / bare exchange; at
# most 1 is the target, 1.05 the exit status's bound) and the load average;
# beside them a floor, the bare exchange with the file work no notice can
# leave out (its text read and deleted, two log lines), and the ratios
# floor / bare and engine / floor.
# Run under `chrt -f 1` (as root) for the figure with the processors given.
#
# Usage: notices.sh BIN_DIR [ROUNDS] [SENDS]
#   BIN_DIR: a build's bin directory holding engine_notice_send_bench (a
#            Release build with -DPX_BENCH=ON, e.g. build/bench/bin).
set -euo pipefail
BIN=$(cd "$1" && pwd)
ROUNDS=${2:-5}
SENDS=${3:-20}
source "$(dirname "$0")/tools.sh"
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || bench_need /usr/lib/python3/dist-packages/aiosmtpd python3-aiosmtpd
ROOT=$(mktemp -d /tmp/pxnoticebench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
# The benchmark makes its own system root and temporary folder below this.
TMPDIR=$ROOT "$BIN/engine_notice_send_bench" "$ROUNDS" "$SENDS"
