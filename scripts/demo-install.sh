#!/usr/bin/env bash
# Lays out a demo installation in demo-run/ from the programs built in the
# directory given as the first argument (the bin directory of a build of the
# tree: its install component "service"), puts a few messages into the SMTP
# server's spool, starts the scan server and lets the engine scan them.
set -euo pipefail
BIN=$(cd "$1" && pwd)
ROOT=$(pwd)/demo-run
INST=$ROOT/install
rm -rf "$ROOT"
mkdir -p "$ROOT/sys" "$INST/spool/out" "$INST/spool/in" "$INST/AVPLITE" "$INST/logs" "$INST/quarantine" "$INST/TEMP"
export PARCELOX_SYSROOT=$ROOT/sys

echo "== Demo installation in $INST"
cmake --install "$(dirname "$BIN")" --component service --prefix "$INST" >/dev/null

crlf() { sed 's/$/\r/'; }

# A tiny ClamAV database of our own: the EICAR test string.
EICAR='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf 'Parcelox.Test.EICAR:0:*:%s\n' "$(printf '%s' "$EICAR" | od -An -tx1 | tr -d ' \n')" > "$INST/AVPLITE/demo.ndb"

crlf > "$INST/smtp.ini" <<INI
[Config]
thisdomain=example.org
InDir=spool/in
OutDir=spool/out
[SMTP]
MaximumHops=15
[LocalDomains]
example.org=
INI
crlf > "$INST/parcelox.ini" <<INI
[General]
PrimaryDomain=example.org
ReportDirectory=$INST/logs
QuarantineDirectory=$INST/quarantine
PerformLocalScan=1
Debug=5
AttachmentsNotAllowed=*.vbs,*.scr
INI
crlf > "$INST/verinfo.ini" <<INI
[General]
Version=1.0.0
INI
"$BIN/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' AVPLitePATH REG_SZ "$INST/AVPLITE" >/dev/null 2>&1 || true
# WIN.INI of the demo machine: where the system lives and which scanner interface the engine uses.
mkdir -p "$ROOT/sys/windows"
crlf > "$ROOT/sys/windows/WIN.INI" <<INI
[Parcelox]
InstallDirectory=$INST
ExternalInterfaceDLL=1
INI

# Demo mail, written as an SMTP server spools it: the stream after DATA
# (CR LF line ends, a leading dot doubled).
msg() { # name, then the message on stdin
  sed -e "s/^\\./../" | crlf > "$INST/spool/out/$1.MS\$"
}
EICAR_B64=$(printf '%s' "$EICAR" | base64 -w0)
ZIP_B64=$(cd "$ROOT" && printf '%s' "$EICAR" > eicar.com && python3 -c "
import zipfile,base64,io
b=io.BytesIO(); z=zipfile.ZipFile(b,'w',zipfile.ZIP_DEFLATED); z.write('eicar.com'); z.close()
print(base64.b64encode(b.getvalue()).decode())" && rm -f eicar.com)

msg CLEAN0001 <<MAIL
X-Really-To: <alice@example.org>
From: Bob <bob@partner.example>
To: Alice <alice@example.org>
Subject: Lunch on Friday?
Message-ID: <clean0001@partner.example>
Date: Mon, 14 Dec 2026 09:00:00 +0000

Shall we meet at noon?
MAIL
for kind in VIRUS0001 ZIPVIR001 BLOCK0001; do
  case $kind in
    VIRUS0001) name=invoice.com; data=$EICAR_B64; ctype=application/octet-stream ;;
    ZIPVIR001) name=invoice.zip; data=$ZIP_B64; ctype=application/zip ;;
    BLOCK0001) name=update.vbs; data=$(printf 'MsgBox "hello"' | base64 -w0); ctype=text/vbscript ;;
  esac
  msg $kind <<MAIL
X-Really-To: <alice@example.org>
From: Mallory <mallory@outside.example>
To: Alice <alice@example.org>
Subject: Your $name
Message-ID: <$kind@outside.example>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain

Please open the attachment.
--b1
Content-Type: $ctype; name="$name"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="$name"

$data
--b1--
MAIL
done

echo "== Spool before the scan:"; ls -l "$INST/spool/out"

SERVER=
if [ -x "$INST/dunmere" ]; then
  echo "== Starting the scan server"
  "$INST/dunmere" > "$ROOT/dunmere.out" 2>&1 &
  SERVER=$!
  sleep 1
fi
trap '[ -n "$SERVER" ] && kill $SERVER 2>/dev/null; true' EXIT

echo "== Running the engine (one pass over the spool)"
"$INST/parcelox" || echo "(engine exit status $?)"

echo; echo "== Report log ($INST/logs/REPORT.LOG):"
cat "$INST/logs/REPORT.LOG" 2>/dev/null | tr -d '\r' || true
echo; echo "== Delivered into InDir:"; ls -l "$INST/spool/in"
echo; echo "== Quarantine:"; ls -l "$INST/quarantine"
for f in "$INST"/spool/in/*; do
  [ -f "$f" ] || continue
  echo; echo "---- $(basename "$f")"; tr -d '\r' < "$f" | head -40
done
