#!/usr/bin/env bash
# Scan-service benchmark: every contender in every round, rounds taking
# turns, medians of the rounds side by side with the load average.
# Contenders, each scanning a 4 KB clean file over and over:
#   - in process (server down, local scan): 1 thread, and 8 threads in one
#     process (what the machine gives 8-fold work: the yardstick); beside
#     them 8 processes, each with an engine of its own (and so its own
#     engine's temporary folder): what one engine shared by 8 threads costs,
#     the scan server's 8 workers sharing one as the 8 threads do;
#   - through the scan server: 1 client, 8 client processes at once, and the
#     8 clients each bound to a processor of its own (taskset);
#   - ClamAV's own daemon (clamd, same database, its socket protocol:
#     IDSESSION + zSCAN) driven by a small C client: 1 connection, and 8
#     connections from 8 processes at once;
#   - the floor: a bare futex ping-pong (pingpong.c) of 8 thread pairs and
#     of 8 process pairs, the answering side doing as much work per request
#     as one scan in process costs here, and 8 threads doing that work with
#     no hand-over. Process pairs over thread pairs is this machine's
#     two-process floor; the scan server's 8 clients over 8 threads in process
#     are printed beside it (target 0.8x, or 0.9x the floor where the floor is
#     lower). The pairs run twice: placed by the scheduler, and each pair on
#     one processor of its own (as the scan server puts each worker on its
#     client's processor). Process pairs on one processor each over the 8
#     threads without hand-over is what the same hand-over costs two bare
#     processes placed as the server places them: the scan server's own
#     floor against that yardstick, printed beside its figure, for
#     throughput and for CPU per request. One process pair alone is the
#     floor of the one client: what a hand-over each way costs here when
#     nothing else runs beside it (with the processors given, a lone pair's
#     hand-overs cost this machine far more than the work itself).
#   - the engine's folder per scan: libclamav makes and removes a folder in
#     its engine's temporary folder for every scan, so the 8 threads in
#     process and the 8 workers of the server alike make theirs in one
#     parent, whose entries the system changes one at a time. The 8 threads
#     without hand-over again, each request also making and removing a
#     folder (pingpong.c shared-folder), and each thread in a parent of its
#     own (own-folders): what that one parent costs both contenders at
#     8-way.
# Times are of the scan loops only (loading and connecting excluded), the
# clients of a group starting their loops together. CPU per scan is the
# processor time the scheduler gave the threads (not user+sys sampled at
# clock ticks, which on a virtual machine can charge threads that run many
# short turns several times what they ran): the clients' own over their
# loops, plus the scan server's (or clamd's, from /proc) over the same
# stretch. Targets: client and
# server CPU per scan within 1.3x that in process at 8-way; 8 clients at 0.8x
# the throughput of 8 threads.
# Usage: scan-service.sh [--given] BIN_DIR [N] [RUNS]
#   BIN_DIR: a build's bin directory (a Release build, e.g. build/bench/bin).
#   --given: every contender (clients, servers, clamd, the floor) runs with
#   the processors given to it (chrt -f 1, real-time priority), to stand in
#   for a quiet machine; without it, at the machine's load as it is.
# clamd comes from the Debian package clamav-daemon, installed here when
# missing (never started as a service: it runs in the foreground with a
# configuration of its own, on a unix socket in the temporary folder). The C
# clients are built here with cc.
# Both engines use one memory-backed temporary folder when /dev/shm exists
# (libclamav makes a folder there per scan): PARCELOX_AVENGINE_TMPDIR for ours,
# TemporaryDirectory for clamd. PARCELOX_IPC_SPIN_US in the environment reaches
# the server and the clients (their poll before sleeping; 0 turns it off).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/tools.sh"
bench_need bc bc
bench_need cc gcc
RT=()
if [ "${1:-}" = "--given" ]; then
  RT=(chrt -f 1)
  shift
fi
BIN=$(cd "$1" && pwd)
N=${2:-10000}
RUNS=${3:-3}
# clamd takes about 20 times as long per scan: a tenth of the scans keeps its
# turns as short as the others'.
CLAMD_N=$((N / 10 > 100 ? N / 10 : 100))
ROOT=$(mktemp -d /tmp/pxbench.XXXXXX)
SERVER=
CLAMD=
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  [ -n "$CLAMD" ] && kill "$CLAMD" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$ROOT" "${FASTTMP:-}"
}
trap cleanup EXIT

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  FASTTMP=$(mktemp -d /dev/shm/pxbench.XXXXXX)
else
  FASTTMP=$ROOT/enginetmp
  mkdir -p "$FASTTMP"
fi
export PARCELOX_AVENGINE_TMPDIR=$FASTTMP

export PARCELOX_SYSROOT=$ROOT/sys
INST=$ROOT/install
mkdir -p "$INST/AVPLITE" "$ROOT/logs" "$PARCELOX_SYSROOT/windows"
for f in dunmere brannock.so skelwith.so tresswell.so orrington.so kavssdi.so; do cp "$BIN/$f" "$INST/"; done
EICAR='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf 'Parcelox.Test.EICAR:0:*:%s\n' "$(printf '%s' "$EICAR" | od -An -tx1 | tr -d ' \n')" > "$INST/AVPLITE/bench.ndb"
printf '[General]\r\nDebug=0\r\nReportDirectory=%s\r\nPerformLocalScan=1\r\n' "$ROOT/logs" > "$INST/parcelox.ini"
printf '[Parcelox]\r\nInstallDirectory=%s\r\nExternalInterfaceDLL=1\r\n' "$INST" > "$PARCELOX_SYSROOT/windows/WIN.INI"
"$BIN/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' AVPLitePATH REG_SZ "$INST/AVPLITE" >/dev/null
head -c 4096 /dev/zero | tr '\0' 'a' > "$ROOT/clean.txt"
printf '%s' "$EICAR" > "$ROOT/eicar.txt"
cc -O2 -o "$ROOT/pingpong" "$HERE/pingpong.c" -lpthread
cc -O2 -o "$ROOT/clamd_client" "$HERE/clamd_client.c"
mkdir "$FASTTMP/folders"

# "<wall us per scan> <client CPU us per scan>" of `loop <start> <end> <cpu>`
# lines on stdin: the wall figure from the first start to the last end over
# all scans of all lines (for several lines at once: the time per scan of the
# whole group, so one client's over it is the throughput ratio).
wall_cpu() { awk -v n="$1" 'NR==1{a=$2;b=$3} {if($2<a)a=$2; if($3>b)b=$3; c+=$4; k++} END{printf "%.2f %.2f\n", (b-a)/(n*k)*1e6, c/(n*k)*1e6}'; }
median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
# The processor time of a process's threads so far, in microseconds, as the
# scheduler counts it (schedstat).
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END{printf "%.0f\n", s / 1000}'; }
load1() { cut -d' ' -f1 /proc/loadavg; }
# Runs `name` (a function printing "<wall> <cpu> [<cpu of a server>]" per
# scan) and keeps its line with the 1-minute load average at its end.
record() { local name=$1; shift; echo "$("$@") $(load1)" >> "$ROOT/$name.runs"; }
# The median of each column of a contender's rounds, on one line.
medians() {
  local rows cols i out=""
  rows=$(cat "$ROOT/$1.runs")
  cols=$(head -1 <<<"$rows" | wc -w)
  for i in $(seq "$cols"); do out="$out $(awk -v i="$i" '{print $i}' <<<"$rows" | median)"; done
  echo $out
}
ratio() { echo "scale=2; $1 / $2" | bc | sed 's/^\./0./'; }
sum() { echo "$1 + $2" | bc; }

scanfiles() { "${RT[@]}" "$BIN/pxscanfiles" --time "$@" "$ROOT/clean.txt" | grep '^loop'; }
# A moment a little ahead for clients started one after another to begin
# their scans together (starting a process takes a while on a busy machine).
soon() { echo "$(date +%s.%N) + 2" | bc; }
# Clients at once: `bind` binds client i to processor i (taskset).
clients() {  # count bind
  local i at
  at=$(soon)
  for i in $(seq 0 $(($1 - 1))); do
    if [ "$2" = bind ]; then taskset -c "$i" "${RT[@]}" "$BIN/pxscanfiles" --time --at "$at" --repeat "$N" "$ROOT/clean.txt" | grep '^loop' &
    else scanfiles --at "$at" --repeat "$N" & fi
  done | wall_cpu "$N"
}
with_server_cpu() {  # command...: its "<wall> <cpu>" and the server's CPU per scan over it
  local before after line scans=$1
  shift
  before=$(cpu_us "$SERVER")
  line=$("$@")
  after=$(cpu_us "$SERVER")
  echo "$line $(awk -v d=$((after - before)) -v n="$scans" 'BEGIN{printf "%.2f", d / n}')"
}
in_process_1() { scanfiles --repeat "$N" | wall_cpu "$N"; }
in_process_8() { scanfiles --threads 8 --repeat "$N" | wall_cpu "$((8 * N))"; }
in_process_8_engines() { clients 8 free; }  # the server is down: each scans in process
server_1() { with_server_cpu "$N" in_process_1; }
server_8() { with_server_cpu "$((8 * N))" clients 8 free; }
server_8_bound() { clients 8 bind; }
pingpong() { "${RT[@]}" "$ROOT/pingpong" "$1" "$2" "$WORK_US" "$N" ${3:+"$3"} | wall_cpu "$N"; }  # mode pairs [pinned|parent]
floor_direct() { pingpong direct 8; }
floor_threads() { pingpong threads 8; }
floor_procs() { pingpong procs 8; }
floor_threads_pinned() { pingpong threads 8 pinned; }
floor_procs_pinned() { pingpong procs 8 pinned; }
floor_procs_1() { pingpong procs 1; }
floor_shared_folder() { pingpong shared-folder 8 "$FASTTMP/folders"; }
floor_own_folders() { pingpong own-folders 8 "$FASTTMP/folders"; }
clamd_n() {  # connections
  local before after line i at
  before=$(cpu_us "$CLAMD")
  at=$(soon)
  line=$(for i in $(seq "$1"); do
    "${RT[@]}" "$ROOT/clamd_client" "$ROOT/clamd.sock" "$ROOT/clean.txt" "$CLAMD_N" "$ROOT/eicar.txt" "$at" &
  done | wall_cpu "$CLAMD_N")
  after=$(cpu_us "$CLAMD")
  echo "$line $(awk -v d=$((after - before)) -v n="$((CLAMD_N * $1))" 'BEGIN{printf "%.2f", d / n}')"
}
clamd_1() { clamd_n 1; }
clamd_8() { clamd_n 8; }

check() {  # the service answers: EICAR infected, clean file clean
  local out
  out=$("$BIN/pxscanfiles" "$ROOT/eicar.txt" "$ROOT/clean.txt")
  grep -q "eicar.txt: 1 Parcelox.Test.EICAR" <<<"$out" && grep -q "clean.txt: 0" <<<"$out" ||
    { echo "unexpected scan answers ($1): $out" >&2; exit 1; }
}
start_server() {
  "${RT[@]}" "$INST/dunmere" >/dev/null 2>&1 &
  SERVER=$!
  for i in $(seq 100); do  # the server is up once a client gets through to it
    "$BIN/pxnamed" list 2>/dev/null | grep -q RestartIpcLayer && break
    sleep 0.1
  done
  sleep 0.5
}
stop_server() {
  kill "$SERVER" 2>/dev/null || true
  wait "$SERVER" 2>/dev/null || true
  SERVER=
}

# ClamAV's own daemon, up for the whole run (idle between its turns).
if ! command -v clamd >/dev/null 2>&1 && [ ! -x /usr/sbin/clamd ]; then
  echo "installing clamav-daemon (for the comparison only)..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clamav-daemon >/dev/null
fi
CLAMD_BIN=$(command -v clamd || echo /usr/sbin/clamd)
cat > "$ROOT/clamd.conf" <<EOF
Foreground yes
LocalSocket $ROOT/clamd.sock
LocalSocketMode 600
DatabaseDirectory $INST/AVPLITE
TemporaryDirectory $FASTTMP
LogFile $ROOT/clamd.log
PidFile $ROOT/clamd.pid
MaxThreads 32
Bytecode no
EOF
"${RT[@]}" "$CLAMD_BIN" --config-file="$ROOT/clamd.conf" >/dev/null 2>&1 &
CLAMD=$!
for i in $(seq 300); do [ -S "$ROOT/clamd.sock" ] && break; sleep 0.1; done
[ -S "$ROOT/clamd.sock" ] || { echo "clamd did not start:" >&2; cat "$ROOT/clamd.log" >&2; exit 1; }

condition="processors given (${RT[*]:-})"
[ ${#RT[@]} = 0 ] && condition="at the load of the machine"
echo "scans: $N of a 4 KB clean file per client ($CLAMD_N through clamd), median of $RUNS rounds; $condition; engine temporary folder $FASTTMP; CPUs: $(nproc)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
check "in process"
start_server
check "server"
stop_server
# The floor's work per request: what one scan costs in process here, the
# median of a few runs (one run taken as the machine's load changes can be
# far from what the scans cost in the rounds).
WORK_US=$(for r in 1 2 3 4 5; do in_process_1 | awk '{print $2}'; done | median)

# Every contender in every round, so that a change of the machine's load
# weighs on all alike.
for r in $(seq "$RUNS"); do
  record local1 in_process_1
  record local8 in_process_8
  record local8e in_process_8_engines
  record floor_direct floor_direct
  record floor_threads floor_threads
  record floor_procs floor_procs
  record floor_threads_pinned floor_threads_pinned
  record floor_procs_pinned floor_procs_pinned
  record floor_procs1 floor_procs_1
  record floor_shared_folder floor_shared_folder
  record floor_own_folders floor_own_folders
  start_server
  record server1 server_1
  record server8 server_8
  [ "$(nproc)" -ge 8 ] && record bound8 server_8_bound
  stop_server
  record clamd1 clamd_1
  record clamd8 clamd_8
done

read -r local_us local_cpu local_load < <(medians local1)
read -r local8_us local8_cpu local8_load < <(medians local8)
read -r local8e_us local8e_cpu local8e_load < <(medians local8e)
read -r direct_us direct_cpu direct_load < <(medians floor_direct)
read -r tpairs_us tpairs_cpu tpairs_load < <(medians floor_threads)
read -r ppairs_us ppairs_cpu ppairs_load < <(medians floor_procs)
read -r tpin_us tpin_cpu tpin_load < <(medians floor_threads_pinned)
read -r ppin_us ppin_cpu ppin_load < <(medians floor_procs_pinned)
read -r ppair1_us ppair1_cpu ppair1_load < <(medians floor_procs1)
read -r fshared_us fshared_cpu fshared_load < <(medians floor_shared_folder)
read -r fown_us fown_cpu fown_load < <(medians floor_own_folders)
read -r server_us server_ccpu server_scpu server_load < <(medians server1)
read -r multi_us multi_ccpu multi_scpu multi_load < <(medians server8)
read -r clamd1_us clamd1_ccpu clamd1_scpu clamd1_load < <(medians clamd1)
read -r clamd8_us clamd8_ccpu clamd8_scpu clamd8_load < <(medians clamd8)
server_total=$(sum "$server_ccpu" "$server_scpu")
multi_total=$(sum "$multi_ccpu" "$multi_scpu")
floor=$(ratio "$tpairs_us" "$ppairs_us")
target=0.8
[ "$(echo "$floor < 0.89" | bc)" = 1 ] && target=$(echo "scale=2; 0.9 * $floor / 1" | bc | sed 's/^\./0./')

fmt='%-46s %8s us/scan wall, CPU %7s us/scan%s (load %s)\n'
printf "$fmt" "in process, 1 thread:" "$local_us" "$local_cpu" "" "$local_load"
printf "$fmt" "in process, 8 threads in one process:" "$local8_us" "$local8_cpu" \
  " (throughput $(ratio "$local_us" "$local8_us")x one thread)" "$local8_load"
printf "$fmt" "in process, 8 processes, an engine each:" "$local8e_us" "$local8e_cpu" \
  " (throughput $(ratio "$local_us" "$local8e_us")x one thread)" "$local8e_load"
printf "$fmt" "through the scan server, 1 client:" "$server_us" "$server_total" \
  " (client $server_ccpu + server $server_scpu: $(ratio "$server_total" "$local_cpu")x in process)" "$server_load"
printf "$fmt" "through the scan server, 8 clients:" "$multi_us" "$multi_total" \
  " (client $multi_ccpu + server $multi_scpu: $(ratio "$multi_total" "$local8_cpu")x in process, target <= 1.3)" "$multi_load"
if [ -s "$ROOT/bound8.runs" ]; then
  read -r bound_us _ bound_load < <(medians bound8)
  printf '%-46s %8s us/scan wall (load %s)\n' "8 clients, each bound to its own processor:" "$bound_us" "$bound_load"
fi
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: 8 threads, ${WORK_US} us of work each, no hand-over:" "$direct_us" "$direct_cpu" "$direct_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: 8 thread pairs handing it over:" "$tpairs_us" "$tpairs_cpu" "$tpairs_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: 8 process pairs handing it over:" "$ppairs_us" "$ppairs_cpu" "$ppairs_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: the same thread pairs, a processor each:" "$tpin_us" "$tpin_cpu" "$tpin_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: the same process pairs, a processor each:" "$ppin_us" "$ppin_cpu" "$ppin_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: 1 process pair handing it over:" "$ppair1_us" "$ppair1_cpu" "$ppair1_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: 8 threads, a folder each request, 1 parent:" "$fshared_us" "$fshared_cpu" "$fshared_load"
printf '%-46s %8s us/request wall, CPU %7s us/request (load %s)\n' "floor: the same, each thread's own parent:" "$fown_us" "$fown_cpu" "$fown_load"
printf "$fmt" "clamd, 1 connection (IDSESSION, zSCAN):" "$clamd1_us" "$(sum "$clamd1_ccpu" "$clamd1_scpu")" \
  " (client $clamd1_ccpu + clamd $clamd1_scpu)" "$clamd1_load"
printf "$fmt" "clamd, 8 connections at once:" "$clamd8_us" "$(sum "$clamd8_ccpu" "$clamd8_scpu")" \
  " (client $clamd8_ccpu + clamd $clamd8_scpu)" "$clamd8_load"
echo
echo "8 clients through the scan server:   $(ratio "$local8_us" "$multi_us")x the throughput of 8 threads in process (target >= $target)"
[ -n "${bound_us:-}" ] && echo "  the same clients bound to processors: $(ratio "$local8_us" "$bound_us")x"
echo "two-process floor, beside it:          $(ratio "$tpairs_us" "$ppairs_us")x (8 process pairs over 8 thread pairs);" \
  "hand-over alone: thread pairs $(ratio "$direct_us" "$tpairs_us")x, process pairs $(ratio "$direct_us" "$ppairs_us")x 8 threads without it"
echo "  each pair on one processor:         thread pairs $(ratio "$direct_us" "$tpin_us")x, process pairs $(ratio "$direct_us" "$ppin_us")x 8 threads without it" \
  "(process pairs over thread pairs $(ratio "$tpin_us" "$ppin_us")x)"
echo "the server's own floor, beside it:     8 process pairs, a processor each, at $(ratio "$direct_us" "$ppin_us")x 8 threads without hand-over;" \
  "the scan server at $(ratio "$local8_us" "$multi_us")x, $(ratio "$(ratio "$local8_us" "$multi_us")" "$(ratio "$direct_us" "$ppin_us")")x that floor"
echo "one engine for 8 threads, beside it:  8 threads in one process at $(ratio "$local8e_us" "$local8_us")x the throughput of 8 processes with an engine each," \
  "CPU per scan $(ratio "$local8_cpu" "$local8e_cpu")x theirs"
echo "the engine's folder per scan, beside it: 8 threads without hand-over making and removing a folder each request:" \
  "$(ratio "$direct_us" "$fshared_us")x their throughput without it in one parent, $(ratio "$direct_us" "$fown_us")x each in a parent of its own;" \
  "CPU per request $(ratio "$fshared_cpu" "$direct_cpu")x and $(ratio "$fown_cpu" "$direct_cpu")x"
echo "client and server CPU per scan:       $(ratio "$multi_total" "$local8_cpu")x in process at 8-way (target <= 1.3), $(ratio "$server_total" "$local_cpu")x with one client"
echo "  the floor's, beside it:              $(ratio "$ppairs_cpu" "$direct_cpu")x at 8-way (8 process pairs over 8 threads), $(ratio "$ppin_cpu" "$direct_cpu")x with a processor each," \
  "$(ratio "$ppair1_cpu" "$local_cpu")x with one pair (1 process pair over 1 thread in process)"
echo "one client against one process pair:  $(ratio "$ppair1_us" "$server_us")x the pair's throughput, CPU $(ratio "$server_total" "$ppair1_cpu")x the pair's"
echo "scan server against clamd:            $(ratio "$clamd1_us" "$server_us")x faster per file with 1 client, $(ratio "$clamd8_us" "$multi_us")x with 8"
echo "throughput of 8 clients:              $(ratio "$server_us" "$multi_us")x one client"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
