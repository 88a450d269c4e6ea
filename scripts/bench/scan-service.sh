#!/usr/bin/env bash
# Scan-service benchmark: N scans of a 4 KB clean file through the scan
# server, the same scans in process (server down, local scan), and 8
# concurrent clients. Usage: scan-service.sh BIN_DIR [N]
set -euo pipefail
BIN=$(cd "$1" && pwd)
N=${2:-10000}
ROOT=$(mktemp -d /tmp/pxbench.XXXXXX)
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$ROOT"' EXIT
SERVER=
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

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }

echo "scans: $N of a 4 KB clean file"
local_s=$(t "$BIN/pxscanfiles" --repeat "$N" "$ROOT/clean.txt")
echo "in process (server down, local scan): ${local_s}s"

"$INST/dunmere" >/dev/null 2>&1 &
SERVER=$!
sleep 2
server_s=$(t "$BIN/pxscanfiles" --repeat "$N" "$ROOT/clean.txt")
echo "through the scan server:              ${server_s}s  (ratio $(echo "scale=2; $server_s / $local_s" | bc))"

start=$(date +%s.%N)
for i in 1 2 3 4 5 6 7 8; do "$BIN/pxscanfiles" --repeat "$N" "$ROOT/clean.txt" >/dev/null & done
wait $(jobs -p | grep -v "^$SERVER$") 2>/dev/null || true
end=$(date +%s.%N)
multi_s=$(echo "$end - $start" | bc)
echo "8 clients x $N through the server:    ${multi_s}s  (throughput $(echo "scale=2; 8 * $server_s / $multi_s" | bc)x of one client)"
