#!/usr/bin/env bash
# Lays out a Parcelox installation in DIR: the programs, the directories the
# console's settings name, verinfo.ini, the default warning templates, the
# tips, the help page and the pictures, WIN.INI [Parcelox] and the registry
# values that tell the scan server where the system and its anti-virus
# databases live, Sorbek.ini naming the engine for the dispatcher,
# "FIRSTIME.SEM" for the engine's first run, and the dispatcher and the
# scan server as systemd units (not enabled).
#
#   scripts/install.sh [--user] [--bin BUILD_BIN] [--units UNIT_DIR] DIR
#
# --user   units for the calling user's service manager
#          ($XDG_CONFIG_HOME/systemd/user) instead of the system's
#          (/etc/systemd/system); the services run as that user
# --bin    take the programs from BUILD_BIN instead of building them
#          (build/release) first
# --units  write the unit files into UNIT_DIR instead (a package's tree)
#
# The system root is $PARCELOX_SYSROOT (default /var/lib/parcelox/sys).
# The product's group is $PARCELOX_GROUP; it administers the product.
#
# Installed by root for the system's service manager, the services run as
# the system user "parcelox" (made when missing) with the product's group
# (default: a system group "parcelox", made when missing), never as root.
# What they run or load (the programs, the libraries, the unit files) is
# root's and writable by nobody else; the directories they write (the
# spool and delivery directories, logs, quarantine, databases, work
# directories, the system root) are the service user's, shared with the
# group. The install directory itself is root's, shared with the group.
# The installer never runs a program of DIR: its tools come from the build.
#
# Running it again updates the programs, the help page and the pictures;
# settings, templates, tips and anti-virus databases stay as they are.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/install.sh [--user] [--bin BUILD_BIN] [--units UNIT_DIR] DIR" >&2
  exit 2
}
USER_UNITS=0
BIN=
UNITS=
while (($#)); do
  case $1 in
    --user) USER_UNITS=1 ;;
    --bin) shift; (($#)) || usage; BIN=$1 ;;
    --units) shift; (($#)) || usage; UNITS=$1 ;;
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
  # One target that stands for all of them (install/CMakeLists.txt): the
  # build runs over every core instead of one program after another.
  cmake --build "$SRC/build/release" -j "$(nproc)" --target px_installation
  BIN=$SRC/build/release/bin
fi
BIN=$(cd "$BIN" && pwd)
for p in "${PROGRAMS[@]}" regedit; do [ -x "$BIN/$p" ] || { echo "install: $BIN/$p is missing" >&2; exit 1; }; done
for l in "${LIBRARIES[@]}"; do [ -f "$BIN/$l.so" ] || { echo "install: $BIN/$l.so is missing" >&2; exit 1; }; done

# Root installing for the system's service manager: the services get a
# user of their own, and the group shares the installation with it.
SHARED=0
if ((!USER_UNITS)) && [ "$(id -u)" -eq 0 ]; then SHARED=1; fi
SERVICE_USER=parcelox
GROUP=${PARCELOX_GROUP:-}
if ((SHARED)); then
  if [ -z "$GROUP" ]; then
    GROUP=parcelox
    getent group "$GROUP" >/dev/null || groupadd --system "$GROUP" 2>/dev/null || getent group "$GROUP" >/dev/null ||
      { echo "install: cannot make the group $GROUP" >&2; exit 1; }
  fi
  getent group "$GROUP" >/dev/null || { echo "install: there is no group $GROUP (PARCELOX_GROUP)" >&2; exit 1; }
  if ! id -u "$SERVICE_USER" >/dev/null 2>&1; then
    useradd --system --gid "$GROUP" --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --comment "Parcelox services" "$SERVICE_USER" 2>/dev/null || id -u "$SERVICE_USER" >/dev/null 2>&1 ||
      { echo "install: cannot make the user $SERVICE_USER" >&2; exit 1; }
  fi
fi
[ -z "$GROUP" ] || export PARCELOX_GROUP=$GROUP

# The directories above DIR and the system root stay open to the services;
# mail, settings and logs are for the owner and the product's group only.
(umask 022 && mkdir -p "$(dirname "$1")")
export PARCELOX_SYSROOT=${PARCELOX_SYSROOT:-/var/lib/parcelox/sys}
(umask 022 && mkdir -p "$(dirname "$PARCELOX_SYSROOT")")
umask 007
mkdir -p "$1" "$PARCELOX_SYSROOT"
DIR=$(cd "$1" && pwd)
SYSROOT=$(cd "$PARCELOX_SYSROOT" && pwd)
export PARCELOX_SYSROOT=$SYSROOT
echo "== Installing Parcelox in $DIR (system root $SYSROOT)"

# A symbolic link that root did not make, among the entries of these
# directories, stops the installation: it could point root's writes
# anywhere.
refuse_foreign_links() {
  local f
  for f in "$1"/* "$1"/.[!.]*; do
    if [ -L "$f" ] && [ "$(stat -c %u "$f")" != 0 ]; then
      echo "install: $f is a symbolic link that root did not make; remove it and run again" >&2
      exit 1
    fi
  done
}
if ((SHARED)); then
  # The group can write in both directories: while root works in them they
  # are root's alone.
  chown root:root "$DIR" "$SYSROOT"
  chmod 0700 "$DIR" "$SYSROOT"
  refuse_foreign_links "$DIR"
  refuse_foreign_links "$SYSROOT"
  mkdir -p "$SYSROOT/windows"
  chown root:root "$SYSROOT/windows"
  chmod 0700 "$SYSROOT/windows"
  refuse_foreign_links "$SYSROOT/windows"
fi
[ -z "$GROUP" ] || chgrp -R "$GROUP" "$DIR" "$SYSROOT"
mkdir -p "$SYSROOT/windows"

# The directories the default settings name (the SMTP server's "in" and
# "Out", the report and quarantine directories, the anti-virus databases
# and the downloader's temporary directory) and the engine's work directory.
DATA=()
for d in in Out Log Quarant AVPLite FTPTemp TEMP; do mkdir -p "$DIR/$d"; DATA+=("$DIR/$d"); done

# The programs and libraries, written by their owner alone.
for p in "${PROGRAMS[@]}"; do install -m 0755 "$BIN/$p" "$DIR/$p"; done
for l in "${LIBRARIES[@]}"; do install -m 0644 "$BIN/$l.so" "$DIR/$l.so"; done
# The registry editor the debug-information collector exports with.
install -m 0755 "$BIN/regedit" "$SYSROOT/windows/regedit"

# What the programs look for beside themselves; the administrator's copies
# of the templates and tips are kept.
FILES=$SRC/install/files
for f in "$FILES"/templates/* "$FILES/Tips.txt"; do
  [ -e "$DIR/$(basename "$f")" ] || { install -m 0660 "$f" "$DIR/"; DATA+=("$DIR/$(basename "$f")"); }
done
install -m 0660 "$FILES/pxlsmtp.htm" "$DIR/"
if ! out=$("$BIN/pxpictures" "$DIR" 2>&1); then echo "$out" >&2; exit 1; fi
DATA+=("$DIR/pxlsmtp.htm" "$DIR/splash.bmp" "$DIR/about.bmp")
if ! "$BIN/pxini" get "$DIR/verinfo.ini" General Version >/dev/null 2>&1; then
  "$BIN/pxini" set "$DIR/verinfo.ini" General Version "$(cat "$FILES/VERSION")"
  DATA+=("$DIR/verinfo.ini")
fi
# The engine the dispatcher runs (the console writes the same value).
if ! "$BIN/pxini" get "$DIR/Sorbek.ini" Parcelox Program >/dev/null 2>&1; then
  "$BIN/pxini" set "$DIR/Sorbek.ini" Parcelox Program "$DIR/parcelox"
  DATA+=("$DIR/Sorbek.ini")
fi

# Where the system lives and how the engine scans: through the scan server.
"$BIN/pxini" set WIN.INI Parcelox InstallDirectory "$DIR"
"$BIN/pxini" set WIN.INI Parcelox ExternalInterfaceDLL 1
"$BIN/pxreg" set 'HKLM\SOFTWARE\Tarnbridge' AVPLitePATH REG_SZ "$DIR/AVPLite" >/dev/null

# Until the engine has recorded the primary domain, its next start is a
# first run.
if ! "$BIN/pxini" get "$DIR/Parcelox.ini" General PrimaryDomain >/dev/null 2>&1; then
  : > "$DIR/FIRSTIME.SEM"
  DATA+=("$DIR/FIRSTIME.SEM")
fi

# The data directories keep the group of what is made in them.
chmod 2770 "${DATA[@]:0:7}"
if ((SHARED)); then
  # What the services write is theirs; the install directory is root's and
  # the group's (the settings live beside the programs).
  chown "$SERVICE_USER:$GROUP" "${DATA[@]}"
  chown -R "$SERVICE_USER:$GROUP" "$SYSROOT"
  chown root:root "$SYSROOT/windows/regedit"
  chown root:"$GROUP" "$DIR"
  chmod 2770 "$DIR" "$SYSROOT" "$SYSROOT/windows"
fi

# The services. Quoted for systemd: "\", '"', "%" and (in command lines) "$".
quote() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//%/%%}
  [ "${2:-}" = exec ] && s=${s//\$/\$\$}
  printf '"%s"' "$s"
}
DEFAULT_UNITS=0
if ((USER_UNITS)); then
  [ -n "$UNITS" ] || { UNITS=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user; DEFAULT_UNITS=1; }
  TARGET=default.target
  SYSTEMCTL=(systemctl --user)
else
  [ -n "$UNITS" ] || { UNITS=/etc/systemd/system; DEFAULT_UNITS=1; }
  TARGET=multi-user.target
  SYSTEMCTL=(systemctl)
fi
(umask 022 && mkdir -p "$UNITS")
ENVIRONMENT="Environment=$(quote "PARCELOX_SYSROOT=$SYSROOT")"
[ -n "$GROUP" ] && ENVIRONMENT+=" $(quote "PARCELOX_GROUP=$GROUP")"
# Who runs the services and what they may touch. A user's service manager
# cannot change users and, without user namespaces, cannot make mounts.
if ((SHARED)); then
  HARDENING="User=$SERVICE_USER
Group=$GROUP
NoNewPrivileges=yes
ProtectSystem=strict
ReadWritePaths=$(quote "$DIR") $(quote "$SYSROOT")
PrivateTmp=yes"
else
  HARDENING="NoNewPrivileges=yes"
fi
cat > "$UNITS/parcelox-scanserver.service" <<UNIT
[Unit]
Description=Parcelox scan server (anti-virus scans for the engine)

[Service]
Type=simple
$HARDENING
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
$HARDENING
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
if ((DEFAULT_UNITS)) && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  "${SYSTEMCTL[@]}" daemon-reload 2>/dev/null || true
fi

RUN_AS="as a member of the group $GROUP (not as root)"
[ -n "$GROUP" ] || RUN_AS="as yourself"
cat <<DONE
== Done. Next steps (README.md, "Installing on a mail gateway"), $RUN_AS:
   1. $DIR/quarvel /a        the settings and the first-run dialog (domain, mail server, DNS)
   2. put ClamAV databases (main.cvd, daily.cvd, ...) into $DIR/AVPLite
   3. ${SYSTEMCTL[*]} enable --now parcelox-scanserver parcelox-dispatcher   (as root for the system's units)
   Every program needs PARCELOX_SYSROOT=$SYSROOT when that is not the default${GROUP:+,
   and PARCELOX_GROUP=$GROUP}.
DONE
