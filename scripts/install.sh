#!/usr/bin/env bash
# Lays out a Parcelox installation in DIR: the programs, the directories the
# console's settings name, verinfo.ini, the default warning templates, the
# tips, the help page and the pictures, WIN.INI [Parcelox] and the registry
# values that tell the scan server where the system and its anti-virus
# databases live, "FIRSTIME.SEM" for the engine's first run, and the
# dispatcher and the scan server as systemd units (not enabled).
#
#   scripts/install.sh [--user] [--bin BUILD_BIN] DIR
#
# --user   units for the calling user's service manager
#          ($XDG_CONFIG_HOME/systemd/user) instead of the system's
#          (/etc/systemd/system)
# --bin    take the programs from BUILD_BIN instead of building them
#          (build/release) first
#
# The system root is $PARCELOX_SYSROOT (default /var/lib/parcelox/sys);
# with $PARCELOX_GROUP set, that group shares the installation and the root.
# Running it again updates the programs, the help page and the pictures;
# settings, templates, tips and anti-virus databases stay as they are.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/install.sh [--user] [--bin BUILD_BIN] DIR" >&2
  exit 2
}
USER_UNITS=0
BIN=
while (($#)); do
  case $1 in
    --user) USER_UNITS=1 ;;
    --bin) shift; (($#)) || usage; BIN=$1 ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
(($# == 1)) || usage

# The programs of an installation; the libraries are loaded from beside them.
PROGRAMS=(parcelox welbrin brinmore dunmere fallowby msg bh avpdos32 avkmonitor sorbek
          quarvel lanter quenby ketterby download vantaro tesquin tarrist calderby yarrowick
          report fennock launch service pendrow cobbet smtp
          pxreg pxini pxnamed pxmsg pxfile pxmsgbox pxprinttable pxpictures)
LIBRARIES=(brannock skelwith tresswell orrington kavssdi kavvlg)

if [ -z "$BIN" ]; then
  bash "$SRC/scripts/deps.sh"
  cmake -S "$SRC" -B "$SRC/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$SRC/build/release" -j "$(nproc)" --target regedit "${PROGRAMS[@]}" "${LIBRARIES[@]}"
  BIN=$SRC/build/release/bin
fi
BIN=$(cd "$BIN" && pwd)
for p in "${PROGRAMS[@]}" regedit; do [ -x "$BIN/$p" ] || { echo "install: $BIN/$p is missing" >&2; exit 1; }; done
for l in "${LIBRARIES[@]}"; do [ -f "$BIN/$l.so" ] || { echo "install: $BIN/$l.so is missing" >&2; exit 1; }; done

# Mail, settings and logs are for the owner and the product's group only.
umask 007
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
export PARCELOX_SYSROOT=${PARCELOX_SYSROOT:-/var/lib/parcelox/sys}
mkdir -p "$PARCELOX_SYSROOT/windows"
SYSROOT=$(cd "$PARCELOX_SYSROOT" && pwd)
export PARCELOX_SYSROOT=$SYSROOT
echo "== Installing Parcelox in $DIR (system root $SYSROOT)"

# The directories the default settings name (the SMTP server's "in" and
# "Out", the report and quarantine directories, the anti-virus databases
# and the downloader's temporary directory) and the engine's work directory.
for d in in Out Log Quarant AVPLite FTPTemp TEMP; do mkdir -p "$DIR/$d"; done

for p in "${PROGRAMS[@]}"; do install -m 0770 "$BIN/$p" "$DIR/$p"; done
for l in "${LIBRARIES[@]}"; do install -m 0660 "$BIN/$l.so" "$DIR/$l.so"; done
# The registry editor the debug-information collector exports with.
install -m 0770 "$BIN/regedit" "$SYSROOT/windows/regedit"

# What the programs look for beside themselves; the administrator's copies
# of the templates and tips are kept.
FILES=$SRC/install/files
for f in "$FILES"/templates/*; do
  [ -e "$DIR/$(basename "$f")" ] || install -m 0660 "$f" "$DIR/"
done
[ -e "$DIR/Tips.txt" ] || install -m 0660 "$FILES/Tips.txt" "$DIR/"
install -m 0660 "$FILES/pxlsmtp.htm" "$DIR/"
if ! out=$("$DIR/pxpictures" "$DIR" 2>&1); then echo "$out" >&2; exit 1; fi
"$DIR/pxini" get "$DIR/verinfo.ini" General Version >/dev/null 2>&1 ||
  "$DIR/pxini" set "$DIR/verinfo.ini" General Version "$(cat "$FILES/VERSION")"

# Where the system lives and how the engine scans: through the scan server.
"$DIR/pxini" set WIN.INI Parcelox InstallDirectory "$DIR"
"$DIR/pxini" set WIN.INI Parcelox ExternalInterfaceDLL 1
"$DIR/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' AVPLitePATH REG_SZ "$DIR/AVPLite" >/dev/null

# Until the engine has recorded the primary domain, its next start is a
# first run.
"$DIR/pxini" get "$DIR/Parcelox.ini" General PrimaryDomain >/dev/null 2>&1 || : > "$DIR/FIRSTIME.SEM"

# The services. Quoted for systemd: "\", '"', "%" and (in command lines) "$".
quote() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//%/%%}
  [ "${2:-}" = exec ] && s=${s//\$/\$\$}
  printf '"%s"' "$s"
}
if ((USER_UNITS)); then
  UNITS=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user
  TARGET=default.target
  SYSTEMCTL=(systemctl --user)
else
  UNITS=/etc/systemd/system
  TARGET=multi-user.target
  SYSTEMCTL=(systemctl)
fi
mkdir -p "$UNITS"
ENVIRONMENT="Environment=$(quote "PARCELOX_SYSROOT=$SYSROOT")"
[ -n "${PARCELOX_GROUP:-}" ] && ENVIRONMENT+=" $(quote "PARCELOX_GROUP=$PARCELOX_GROUP")"
cat > "$UNITS/parcelox-scanserver.service" <<UNIT
[Unit]
Description=Parcelox scan server (anti-virus scans for the engine)

[Service]
Type=simple
$ENVIRONMENT
WorkingDirectory=${DIR//%/%%}
ExecStart=$(quote "$DIR/dunmere" exec)
# Without a usable database it says why and ends with 1: the unit fails.
Restart=on-abnormal

[Install]
WantedBy=$TARGET
UNIT
cat > "$UNITS/parcelox-dispatcher.service" <<UNIT
[Unit]
Description=Parcelox dispatcher (runs the engine over the SMTP server's spool)
Wants=parcelox-scanserver.service
After=parcelox-scanserver.service

[Service]
Type=simple
$ENVIRONMENT
WorkingDirectory=${DIR//%/%%}
ExecStart=$(quote "$DIR/sorbek" exec) $(quote "$DIR" exec)
# The dispatcher lets the engine finish its message on the stop signal.
KillMode=mixed
TimeoutStopSec=60
Restart=on-failure

[Install]
WantedBy=$TARGET
UNIT
chmod 0644 "$UNITS/parcelox-scanserver.service" "$UNITS/parcelox-dispatcher.service"
# The product's group shares the installation and the system root.
[ -n "${PARCELOX_GROUP:-}" ] && chgrp -R "$PARCELOX_GROUP" "$DIR" "$SYSROOT"
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  "${SYSTEMCTL[@]}" daemon-reload 2>/dev/null || true
fi

cat <<DONE
== Done. Next steps (README.md, "Installing on a mail gateway"):
   1. $DIR/quarvel /a        the settings and the first-run dialog (domain, mail server, DNS)
   2. put ClamAV databases (main.cvd, daily.cvd, ...) into $DIR/AVPLite
   3. ${SYSTEMCTL[*]} enable --now parcelox-scanserver parcelox-dispatcher
   Every program needs PARCELOX_SYSROOT=$SYSROOT when that is not the default.
DONE
