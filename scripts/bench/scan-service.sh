#!/usr/bin/env bash
# Scan-service benchmark, all figures side by side in one run:
#   - N scans of a 4 KB clean file in process (server down, local scan);
#   - the same N scans through the scan server (one client);
#   - 8 client processes of N scans each through the scan server at once;
#   - the same N scans through ClamAV's own daemon (clamd, same database,
#     its socket protocol over one connection: IDSESSION + zSCAN).
#   - 8 threads scanning in one process (server down): what the machine
#     gives 8-fold work, the yardstick for the 8 clients;
#   - the 8 clients again, each bound to a processor of its own (taskset):
#     the protocol's cost with the best placement there is.
# Each figure but clamd's is the median of RUNS rounds in which the runs in
# process and through the server take turns; times are of the scan loops only
# (engine loading and connecting excluded). CPU per scan is user+sys time: the
# client's own over its loop, plus the scan server's (from /proc) over the
# same stretch. Targets: the scan server's CPU per scan within 1.5x that of
# the scans in process, and 8 clients at 0.8x the throughput of 8 threads.
# Usage: scan-service.sh BIN_DIR [N] [RUNS]
#   BIN_DIR: a build's bin directory (a Release build, e.g. build/rel/bin).
# clamd comes from the Debian package clamav-daemon, installed here when
# missing (never started as a service: it runs in the foreground with a
# configuration of its own, on a unix socket in the temporary folder).
# Both engines use one memory-backed temporary folder when /dev/shm exists
# (libclamav makes a folder there per scan): PARCELOX_AVENGINE_TMPDIR for ours,
# TemporaryDirectory for clamd. PARCELOX_IPC_SPIN_US in the environment reaches
# the server and the clients (their poll before sleeping; 0 turns it off).
set -euo pipefail
source "$(dirname "$0")/tools.sh"
bench_need bc bc
BIN=$(cd "$1" && pwd)
N=${2:-10000}
RUNS=${3:-3}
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

# Microseconds per scan of the loops of `pxscanfiles --time` lines on stdin:
# from the first start to the last end, over all scans of all lines.
per_scan() { awk -v n="$1" 'NR==1{a=$2;b=$3} {if($2<a)a=$2; if($3>b)b=$3; k++} END{printf "%.1f\n", (b-a)/(n*k)*1e6}'; }
# "<wall us per scan> <client CPU us per scan>" of the same lines; the wall
# figure over all scans of all lines as above (for several lines at once:
# the time per scan of the whole group, so one client's over it is the
# throughput ratio).
wall_cpu() { awk -v n="$1" 'NR==1{a=$2;b=$3} {if($2<a)a=$2; if($3>b)b=$3; c+=$4; k++} END{printf "%.1f %.1f\n", (b-a)/(n*k)*1e6, c/(n*k)*1e6}'; }
median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
# The scan server's user+sys CPU so far, in microseconds.
server_cpu_us() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.0f\n", ($14 + $15) / hz * 1e6}' "/proc/$SERVER/stat"; }
# One client of N scans: "<wall us> <client CPU us> <server CPU us>" per scan
# (server CPU 0 without a server).
one_client() {
  local before=0 after=0 line
  [ -n "$SERVER" ] && before=$(server_cpu_us)
  line=$("$BIN/pxscanfiles" --time --repeat "$N" "$ROOT/clean.txt" | grep '^loop' | wall_cpu "$N")
  [ -n "$SERVER" ] && after=$(server_cpu_us)
  echo "$line $(awk -v d=$((after - before)) -v n="$N" 'BEGIN{printf "%.1f", d / n}')"
}
# Lines of numbers on stdin: the median of each column, on one line.
medians() {
  local rows cols i out=""
  rows=$(cat)
  cols=$(head -1 <<<"$rows" | wc -w)
  for i in $(seq "$cols"); do out="$out $(awk -v i="$i" '{print $i}' <<<"$rows" | median)"; done
  echo $out
}
check() {  # the service answers: EICAR infected, clean file clean
  local out
  out=$("$BIN/pxscanfiles" "$ROOT/eicar.txt" "$ROOT/clean.txt")
  grep -q "eicar.txt: 1 Parcelox.Test.EICAR" <<<"$out" && grep -q "clean.txt: 0" <<<"$out" ||
    { echo "unexpected scan answers ($1): $out" >&2; exit 1; }
}

echo "scans: $N of a 4 KB clean file, median of $RUNS runs; engine temporary folder $FASTTMP; CPUs: $(nproc)"
echo "load before: $(uptime)"

start_server() {
  "$INST/dunmere" >/dev/null 2>&1 &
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

check "in process"
# The runs in process and through the server take turns, so that a change
# of the machine's load weighs on both alike.
for r in $(seq "$RUNS"); do
  one_client >> "$ROOT/local.runs"
  start_server
  [ "$r" = 1 ] && check "server"
  one_client >> "$ROOT/server.runs"
  stop_server
done
read -r local_us local_cpu _ < <(medians < "$ROOT/local.runs")
read -r server_us server_ccpu server_scpu < <(medians < "$ROOT/server.runs")

# 8 scanning threads in one process (what this machine gives 8-fold work)
# and 8 client processes through the server, taking turns likewise: RUNS
# rounds of both, medians of each.
for r in $(seq "$RUNS"); do
  "$BIN/pxscanfiles" --time --threads 8 --repeat "$N" "$ROOT/clean.txt" | grep '^loop' | wall_cpu "$((8 * N))" \
    >> "$ROOT/local8.runs"
  start_server
  before=$(server_cpu_us)
  line=$(for i in 1 2 3 4 5 6 7 8; do
    "$BIN/pxscanfiles" --time --repeat "$N" "$ROOT/clean.txt" | grep '^loop' &
  done | wall_cpu "$N")
  after=$(server_cpu_us)
  echo "$line $(awk -v d=$((after - before)) -v n="$N" 'BEGIN{printf "%.1f", d / (8 * n)}')" >> "$ROOT/multi.runs"
  cut -d' ' -f1-3 /proc/loadavg >> "$ROOT/load.runs"
  # The same 8 clients, each bound to a processor of its own by taskset: the
  # best placement there is (each client and its worker on one processor),
  # so what remains against the 8 threads is the protocol's own cost, the
  # hand-over between two processes.
  if [ "$(nproc)" -ge 8 ]; then
    line=$(for i in 0 1 2 3 4 5 6 7; do
      taskset -c "$i" "$BIN/pxscanfiles" --time --repeat "$N" "$ROOT/clean.txt" | grep '^loop' &
    done | wall_cpu "$N")
    echo "$line" >> "$ROOT/bound.runs"
  fi
  stop_server
done
read -r local8_us local8_cpu < <(medians < "$ROOT/local8.runs")
read -r multi_us multi_ccpu multi_scpu < <(medians < "$ROOT/multi.runs")
bound_us=
[ -s "$ROOT/bound.runs" ] && read -r bound_us _ < <(medians < "$ROOT/bound.runs")
load_mid=$(tr '\n' ';' < "$ROOT/load.runs")

# ClamAV's own daemon.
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
"$CLAMD_BIN" --config-file="$ROOT/clamd.conf" >/dev/null 2>&1 &
CLAMD=$!
for i in $(seq 300); do [ -S "$ROOT/clamd.sock" ] && break; sleep 0.1; done
[ -S "$ROOT/clamd.sock" ] || { echo "clamd did not start:" >&2; cat "$ROOT/clamd.log" >&2; exit 1; }

# One connection: IDSESSION, then zSCAN of each file, one at a time.
cat > "$ROOT/clamd_client.py" <<'EOF'
import socket, sys, time
sock_path, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sock_path)
buf = b""
def reply():
    global buf
    while b"\0" not in buf:
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("clamd closed the connection")
        buf += chunk
    line, buf = buf.split(b"\0", 1)
    return line.decode()
s.sendall(b"zIDSESSION\0")
s.sendall(b"zSCAN " + sys.argv[4].encode() + b"\0")
r = reply()
if "FOUND" not in r:
    raise SystemExit("clamd did not find the test virus: " + r)
cmd = b"zSCAN " + path.encode() + b"\0"
start = time.time()
for _ in range(n):
    s.sendall(cmd)
    r = reply()
    if not r.endswith(": OK"):
        raise SystemExit("unexpected clamd answer: " + r)
end = time.time()
s.sendall(b"zEND\0")
print("loop %.6f %.6f" % (start, end))
EOF
clamd_us=$(for r in $(seq "$RUNS"); do
  python3 "$ROOT/clamd_client.py" "$ROOT/clamd.sock" "$ROOT/clean.txt" "$N" "$ROOT/eicar.txt" | per_scan "$N"
done | median)

ratio() { echo "scale=2; $1 / $2" | bc | sed 's/^\./0./'; }
sum() { echo "$1 + $2" | bc; }
server_total=$(sum "$server_ccpu" "$server_scpu")
multi_total=$(sum "$multi_ccpu" "$multi_scpu")
printf '%-44s %8s us/scan wall, CPU %7s us/scan\n' "in process (server down, local scan):" "$local_us" "$local_cpu"
printf '%-44s %8s us/scan wall, CPU %7s us/scan (throughput %sx one thread)\n' "in process, 8 threads in one process:" "$local8_us" "$local8_cpu" "$(ratio "$local_us" "$local8_us")"
printf '%-44s %8s us/scan wall, CPU %7s us/scan (client %s + server %s); server CPU %sx in process (target <= 1.5), client and server %sx\n' \
  "through the scan server, 1 client:" "$server_us" "$server_total" "$server_ccpu" "$server_scpu" "$(ratio "$server_scpu" "$local_cpu")" "$(ratio "$server_total" "$local_cpu")"
printf '%-44s %8s us/scan wall, CPU %7s us/scan (client %s + server %s); server CPU %sx 8 threads in process (target <= 1.5), client and server %sx\n' \
  "through the scan server, 8 clients:" "$multi_us" "$multi_total" "$multi_ccpu" "$multi_scpu" "$(ratio "$multi_scpu" "$local8_cpu")" "$(ratio "$multi_total" "$local8_cpu")"
printf '%-44s %8sx one client; %sx the throughput of 8 threads in one process (target >= 0.8)\n' \
  "throughput of 8 clients:" "$(ratio "$server_us" "$multi_us")" "$(ratio "$local8_us" "$multi_us")"
[ -n "$bound_us" ] && printf '%-44s %8s us/scan wall; %sx the throughput of 8 threads in one process\n' \
  "8 clients, each bound to its own processor:" "$bound_us" "$(ratio "$local8_us" "$bound_us")"
printf '%-44s %8s us/scan wall  (scan server %sx faster per file; target > 1)\n' "clamd, 1 connection (IDSESSION, zSCAN):" "$clamd_us" "$(ratio "$clamd_us" "$server_us")"
echo "load at the end of each round of 8 clients: $load_mid"
echo "load after: $(uptime)"
