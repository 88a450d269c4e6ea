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
# --bin    take the programs from BUILD_BIN, the bin directory of a build of
#          the tree, instead of building them (build/release) first
# --units  write the unit files into UNIT_DIR instead (a package's tree)
#
# The system root is $PARCELOX_SYSROOT (default /var/lib/parcelox/sys).
# The product's group is $PARCELOX_GROUP; it administers the product.
#
# Installed by root for the system's service manager, the services run
# with the product's group (default: a system group "parcelox", made when
# missing) as a system user of the installation's own, named as the group
# (made when missing), never as root: installations with different groups
# reach nothing of each other. What they run or load (the programs, the
# libraries, the unit files) is root's and writable by nobody else; the
# directories they write (the spool and delivery directories, logs,
# quarantine, databases, work directories, the system root) are the
# service user's, shared with the group. The install directory itself is
# root's, shared with the group. The installer never runs a program of
# DIR: its tools come from the build.
#
# Running it again updates the programs, the help page and the pictures;
# settings, templates, tips and anti-virus databases stay as they are.
# Every program and library is put back as root's whatever stands under its
# name. A run that stops leaves the directories it closed as they were.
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

# The programs and libraries of an installation are the install rules of the
# build (install/CMakeLists.txt); the libraries are loaded from beside the
# programs.
if [ -z "$BIN" ]; then
  bash "$SRC/scripts/deps.sh"
  cmake -S "$SRC" -B "$SRC/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # One target that stands for all of them (install/CMakeLists.txt): the
  # build runs over every core instead of one program after another.
  cmake --build "$SRC/build/release" -j "$(nproc)" --target px_installation
  BIN=$SRC/build/release/bin
fi
BIN=$(cd "$BIN" && pwd)
BUILD=$(dirname "$BIN")
[ -f "$BUILD/cmake_install.cmake" ] || { echo "install: $BIN is not the bin directory of a build of the tree" >&2; exit 1; }
[ -x "$BIN/pxpictures" ] || { echo "install: $BIN/pxpictures is missing" >&2; exit 1; }
# Installs one component of the build into a directory; what the build
# lacks of it stops the installation. The files go into a new folder of
# the installer's beside their place and are then renamed over their
# names, so that whatever stands there (a file of a member of the group
# renamed over a program, with the program's time) is replaced, never
# found "up to date" and kept.
install_component() {
  local stage out f
  stage=$(mktemp -d "$2/.install.XXXXXX")
  if ! out=$(cmake --install "$BUILD" --component "$1" --prefix "$stage" 2>&1); then
    rm -rf "$stage"
    printf '%s\n' "$out" >&2
    echo "install: the build in $BUILD lacks programs of the installation (build the target px_installation)" >&2
    exit 1
  fi
  if ((SHARED)); then
    chown -R root:root "$stage"
    chmod -R go-w "$stage"
  fi
  while IFS= read -r -d '' f; do
    f=${f#./}
    if [ -d "$stage/$f" ]; then
      [ -d "$2/$f" ] || mkdir "$2/$f"
    elif ! mv -fT "$stage/$f" "$2/$f"; then
      rm -rf "$stage"
      echo "install: cannot put $2/$f in place" >&2
      exit 1
    fi
  done < <(cd "$stage" && find . -mindepth 1 -print0)
  rm -rf "$stage"
}

# Root installing for the system's service manager: the services get a
# user of their own, and the group shares the installation with it. The
# user is the group's alone: named as the group, with it as its only
# group, so that an installation of another group (another user) cannot
# open this one's files, nor this one's services another's.
SHARED=0
if ((!USER_UNITS)) && [ "$(id -u)" -eq 0 ]; then SHARED=1; fi
GROUP=${PARCELOX_GROUP:-}
SERVICE_USER=
if ((SHARED)); then
  if [ -z "$GROUP" ]; then
    GROUP=parcelox
    getent group "$GROUP" >/dev/null || groupadd --system "$GROUP" 2>/dev/null || getent group "$GROUP" >/dev/null ||
      { echo "install: cannot make the group $GROUP" >&2; exit 1; }
  fi
  getent group "$GROUP" >/dev/null || { echo "install: there is no group $GROUP (PARCELOX_GROUP)" >&2; exit 1; }
  SERVICE_USER=$GROUP
  if ! id -u "$SERVICE_USER" >/dev/null 2>&1; then
    useradd --system --gid "$GROUP" --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      --comment "Parcelox services" "$SERVICE_USER" 2>/dev/null || id -u "$SERVICE_USER" >/dev/null 2>&1 ||
      { echo "install: cannot make the user $SERVICE_USER" >&2; exit 1; }
  fi
  # A user of that name that the installer did not make, or that has
  # another group, is someone else's: the services never run as it.
  if [ "$(getent passwd "$SERVICE_USER" | cut -d: -f5)" != "Parcelox services" ] ||
     [ "$(id -u "$SERVICE_USER")" = 0 ] ||
     [ "$(id -G "$SERVICE_USER")" != "$(getent group "$GROUP" | cut -d: -f3)" ]; then
    echo "install: the user $SERVICE_USER exists and is not the services' user of the group $GROUP alone; give this installation a group of its own (PARCELOX_GROUP)" >&2
    exit 1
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

# Root closes the directories it writes in (the install directory, the
# system root, its Windows directory and the ini writers' locks) to everyone
# else while it works in them, and puts their owners and modes back when
# the run stops before its end, so that a refused run leaves the
# installation working as it was.
CLOSED=() CLOSED_AS=()
close_directories() {
  local d
  for d; do
    [ -d "$d" ] && [ ! -L "$d" ] || continue
    CLOSED+=("$d")
    CLOSED_AS+=("$(stat -c '%u:%g %a' "$d")")
    chown root:root "$d"
    chmod 0700 "$d"
  done
}
reopen_directories() {
  local i owner mode
  for ((i = ${#CLOSED[@]} - 1; i >= 0; i--)); do
    read -r owner mode <<<"${CLOSED_AS[i]}"
    chown "$owner" "${CLOSED[i]}" && chmod "$mode" "${CLOSED[i]}" ||
      echo "install: could not give ${CLOSED[i]} back its owner $owner and mode $mode" >&2
  done
}
FINISHED=0
trap '((FINISHED)) || reopen_directories' EXIT

# A symbolic link that root did not make anywhere below the install
# directory or the system root stops the installation: root's writes there
# (the programs, WIN.INI, the registry store, the ini writers' lock files,
# owners and modes) could follow it anywhere. Each is named.
refuse_foreign_links() {
  local f found=0
  while IFS= read -r -d '' f; do
    echo "install: $f is a symbolic link that root did not make; remove it and run again" >&2
    found=1
  done < <(find "$@" -type l ! -uid 0 -print0)
  ((!found)) || exit 1
}
if ((SHARED)); then
  close_directories "$DIR" "$SYSROOT" "$SYSROOT/windows" "$SYSROOT/locks"
  refuse_foreign_links "$DIR" "$SYSROOT"
fi
# A system root belongs to one installation (WIN.INI [Parcelox]
# InstallDirectory): another's stays its own.
if OTHER=$("$BIN/pxini" get WIN.INI Parcelox InstallDirectory 2>/dev/null) && [ -d "$OTHER" ] &&
   [ "$(cd "$OTHER" && pwd -P)" != "$(cd "$DIR" && pwd -P)" ]; then
  echo "install: the system root $SYSROOT is the installation $OTHER's; give this one its own (PARCELOX_SYSROOT)" >&2
  exit 1
fi
mkdir -p "$SYSROOT/windows" "$SYSROOT/locks"
[ -z "$GROUP" ] || chgrp -R "$GROUP" "$DIR" "$SYSROOT"

# The directories the default settings name (the SMTP server's "in" and
# "Out", the report and quarantine directories, the anti-virus databases
# and the downloader's temporary directory) and the engine's work directory.
DATA=()
for d in in Out Log Quarant AVPLite FTPTemp TEMP; do mkdir -p "$DIR/$d"; DATA+=("$DIR/$d"); done

# The programs and libraries, written by their owner alone.
install_component service "$DIR"
install_component desktop "$DIR"
# The registry editor the debug-information collector exports with.
install_component sysroot "$SYSROOT"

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
  chmod 2770 "$DIR" "$SYSROOT" "$SYSROOT/windows" "$SYSROOT/locks"
elif [ -n "$GROUP" ]; then
  # For the user's own service manager with a product group: what was laid
  # out after the group was handed over above is the group's as well, and
  # the folders pass it on to what is made in them.
  chgrp -h "$GROUP" "${DATA[@]}"
  chmod 2770 "$DIR" "$SYSROOT" "$SYSROOT/windows" "$SYSROOT/locks"
fi
FINISHED=1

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
# Under the system's they get what the programs use and no more: they read
# the system, write the installation and the system root, make files for
# the group (UMask) and directories that keep it (so no RestrictSUIDSGID),
# map shared memory with futexes (@system-service); the engine starts
# programs of the install directory (itself, welbrin, brinmore, fallowby)
# and sends its notices over SMTP, the scan server uses no network at all.
below() { # PATH DIR...: PATH lies in one of the DIRs
  local p=$1 d
  shift
  for d; do case $p/ in "$d"/*) return 0 ;; esac; done
  return 1
}
if ((SHARED)); then
  HARDENING="User=$SERVICE_USER
Group=$GROUP
NoNewPrivileges=yes
ProtectSystem=strict
ReadWritePaths=$(quote "$DIR") $(quote "$SYSROOT")"
  # An installation in a temporary or home directory stays in the services'
  # sight.
  if below "$DIR" /tmp /var/tmp || below "$SYSROOT" /tmp /var/tmp; then
    HARDENING+="
# No PrivateTmp=: the installation lies in a temporary directory."
  else
    HARDENING+="
PrivateTmp=yes"
  fi
  if below "$DIR" /home /root /run/user || below "$SYSROOT" /home /root /run/user; then
    HARDENING+="
ProtectHome=read-only"
  else
    HARDENING+="
ProtectHome=yes"
  fi
  HARDENING+="
PrivateDevices=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectClock=yes
ProtectHostname=yes
ProtectProc=invisible
ProcSubset=pid
RestrictNamespaces=yes
RestrictRealtime=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallErrorNumber=EPERM
CapabilityBoundingSet=
UMask=0007"
  SCANSERVER_NETWORK="PrivateNetwork=yes
IPAddressDeny=any
RestrictAddressFamilies=AF_UNIX"
  DISPATCHER_NETWORK="RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"
else
  HARDENING="NoNewPrivileges=yes"
  SCANSERVER_NETWORK= DISPATCHER_NETWORK=
fi
cat > "$UNITS/parcelox-scanserver.service" <<UNIT
[Unit]
Description=Parcelox scan server (anti-virus scans for the engine)

[Service]
Type=simple
$HARDENING${SCANSERVER_NETWORK:+
$SCANSERVER_NETWORK}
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
$HARDENING${DISPATCHER_NETWORK:+
$DISPATCHER_NETWORK}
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
# Units written elsewhere (a package's tree) are not the service manager's
# until they are installed where it looks.
START="${SYSTEMCTL[*]} enable --now parcelox-scanserver parcelox-dispatcher   (as root for the system's units)"
((DEFAULT_UNITS)) || START="install the unit files of $UNITS where the service manager looks, then: $START"
cat <<DONE
== Done. Next steps (README.md, "Installing on a mail gateway"), $RUN_AS:
   1. $DIR/quarvel /a        the settings and the first-run dialog (domain, mail server, DNS)
   2. put ClamAV databases (main.cvd, daily.cld or .cvd, ...; offline: README's test database) into $DIR/AVPLite
   3. $START
   Every program needs PARCELOX_SYSROOT=$SYSROOT when that is not the default${GROUP:+,
   and PARCELOX_GROUP=$GROUP}.
DONE
