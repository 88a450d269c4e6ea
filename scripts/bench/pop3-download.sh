#!/usr/bin/env bash
# POP3 downloader benchmark: `quenby /a` beside `fetchmail` on the same
# Dovecot mailbox, side by side in one run.
#
#   1. Dovecot (dovecot-pop3d) on loopback with its own configuration, one
#      passwd-file user and a maildir of COUNT messages (default 2,000),
#      each SIZE bytes, or of mixed sizes (1 KB to 200 KB, most small) when
#      SIZE is "mixed" (the default); made once and copied back into the
#      mailbox before every run.
#   2. ROUNDS times (default 3), the three sides in turn within each round:
#      fetchmail (fetchall, nokeep) without an MDA, appending every message
#      to one batch-SMTP file (bsmtp); fetchmail with an MDA that writes one
#      file per message; `quenby /a` with one account (DEL 0,
#      noofmsgtodownload 0) writing spool files. Each run must leave the
#      mailbox empty and every message delivered.
#   3. Reports per side the medians over the rounds of the wall time,
#      messages per second and CPU time per message (user + system of the
#      program and what it started), and quenby's time over each fetchmail
#      side's (the median of the round-by-round ratios: how many times as
#      long quenby takes), with the load before and after.
#
# Usage: pop3-download.sh BIN_DIR [COUNT] [ROUNDS] [SIZE]
#   BIN_DIR: a build's bin directory holding `quenby` (a Release build,
#            e.g. build/rel/bin).
#   e.g. pop3-download.sh build/rel/bin 1000 5 10240   # 1,000 messages of 10 KB
set -euo pipefail
BIN=$(cd "$1" && pwd)
COUNT=${2:-2000}
ROUNDS=${3:-3}
SIZE=${4:-mixed}
case "$SIZE" in mixed) ;; '' | *[!0-9]*) echo "SIZE: a number of bytes, or mixed" >&2; exit 2 ;; esac
ROOT=$(mktemp -d /tmp/pxpopbench.XXXXXX)
chmod 755 "$ROOT"
DOVECOT_PID=
cleanup() {
  [ -n "$DOVECOT_PID" ] && kill "$DOVECOT_PID" 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT
source "$(dirname "$0")/tools.sh"
[ -x /usr/bin/time ] || bench_need /usr/bin/time time
bench_need fetchmail fetchmail
[ -x /usr/sbin/dovecot ] || bench_need /usr/sbin/dovecot dovecot-pop3d

export PARCELOX_SYSROOT=$ROOT/sys QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$ROOT/xdg
mkdir -p "$PARCELOX_SYSROOT" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# ---- The mailbox, made once.
SRC=$ROOT/source
mkdir -p "$SRC"
python3 - "$SRC" "$COUNT" "$SIZE" <<'EOF'
import os, random, sys
out, count, fixed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rnd = random.Random(5)
for i in range(count):
    r = rnd.random()
    size = rnd.randint(1000, 8000) if r < 0.7 else rnd.randint(8000, 60000) if r < 0.95 else rnd.randint(60000, 200000)
    if fixed != "mixed":
        size = max(int(fixed) - 180, 0)  # the header lines make up the rest
    head = ("From: Sender %d <s%d@remote.test>\nTo: bench@a.test\nSubject: message %d\n"
            "Message-ID: <m%d.bench@remote.test>\nDate: Mon, 14 Dec 2026 10:00:00 +0000\n\n" % (i, i, i, i))
    line = "abcdefghijklmnopqrstuvwxyz0123456789 the quick brown fox jumps over it\n"
    body = (line * (size // len(line) + 1))[:size]
    with open(os.path.join(out, "%d.M%d.bench" % (1000000 + i, i)), "w") as f:
        f.write(head + body)
EOF

# ---- Dovecot.
DV=$ROOT/dovecot
RUN=$(mktemp -d /tmp/pxdvb-XXXXXX)
chmod 755 "$RUN"
MAIL=$DV/mail/bench
mkdir -p "$DV/state" "$MAIL/new" "$MAIL/cur" "$MAIL/tmp"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
if [ "$(id -u)" = 0 ]; then INTERNAL=dovecot; LOGIN=dovenull; MUID=65534; MGID=65534
else INTERNAL=$(id -un); LOGIN=$INTERNAL; MUID=$(id -u); MGID=$(id -g); fi
cat > "$DV/dovecot.conf" <<EOF
base_dir = $RUN
state_dir = $DV/state
log_path = $DV/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
mail_location = maildir:$DV/mail/%u
first_valid_uid = 1
first_valid_gid = 1
default_internal_user = $INTERNAL
default_login_user = $LOGIN
passdb {
  driver = passwd-file
  args = scheme=PLAIN $DV/passwd
}
userdb {
  driver = static
  args = uid=$MUID gid=$MGID home=$DV/home/%u
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = $PORT
  }
  inet_listener pop3s {
    port = 0
  }
}
service anvil {
  chroot =
}
pop3_uidl_format = %08Xu%08Xv
EOF
echo "bench:{PLAIN}bench-pw" > "$DV/passwd"
FILL=0
refill() { # fresh file names each time: Dovecot remembers the names it expunged
  FILL=$((FILL + 1))
  rm -f "$MAIL"/new/* "$MAIL"/cur/*
  python3 -c 'import os, shutil, sys
for n in os.listdir(sys.argv[1]): shutil.copyfile(os.path.join(sys.argv[1], n), os.path.join(sys.argv[2], n + "r" + sys.argv[3]))' \
    "$SRC" "$MAIL/new" "$FILL"
  [ "$(id -u)" = 0 ] && chown -R "$MUID:$MGID" "$DV/mail"
  return 0
}
refill
/usr/sbin/dovecot -F -c "$DV/dovecot.conf" &
DOVECOT_PID=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break; sleep 0.1; done
left() { find "$MAIL/new" "$MAIL/cur" -type f | wc -l; }

# ---- fetchmail: with an MDA, one file per message; without one, every
# message appended to one batch-SMTP file.
FM=$ROOT/fetchmail
mkdir -p "$FM/home" "$FM/out"
fetchmail_rc() { # file delivery-line
  printf '%s\n' "set no syslog" "poll 127.0.0.1 with proto POP3 port $PORT" \
    "  user \"bench\" there with password \"bench-pw\" is \"$(id -un)\" here" \
    "  options fetchall nokeep sslproto ''" "  $2" > "$1"
  chmod 600 "$1"
}
fetchmail_rc "$FM/mda.rc" "mda \"/bin/sh -c 'cat > \$(mktemp $FM/out/m.XXXXXXXX)'\""
fetchmail_rc "$FM/bare.rc" "bsmtp $FM/out/batch"
run_fetchmail() { # mda|bare
  rm -f "$FM"/out/*
  FETCHMAILHOME=$FM/home /usr/bin/time -f '%e %U %S' -o "$ROOT/time.out" \
    fetchmail -f "$FM/$1.rc" -N --nosyslog -s >/dev/null 2>"$FM/err" || true
  local got
  if [ "$1" = mda ]; then got=$(ls "$FM/out" | wc -l); else got=$(grep -c '^MAIL FROM:' "$FM/out/batch" || true); fi
  [ "$(left)" = 0 ] && [ "$got" = "$COUNT" ] || { echo "fetchmail ($1) failed: $got delivered"; tail -5 "$FM/err"; exit 1; }
}

# ---- quenby: one account, every message, deleted after download.
INST=$ROOT/install
mkdir -p "$INST/spool"
cp "$BIN/quenby" "$INST/"
printf '[General]\r\n' > "$INST/Parcelox.ini"
printf '[Config]\r\nactive=1\r\nostranepath=%s\r\nMessagePath=%s\r\nthisdomain=a.test\r\nnoofmsgtodownload=0\r\n[127.0.0.1]\r\nActive=1\r\nPort=%s\r\n[USR:127.0.0.1]\r\nID1=1\r\n' \
  "$INST" "$INST/spool" "$PORT" > "$INST/popserv.dat"
# The password in its scrambled form, key 100.
python3 -c 'import sys; sys.stdout.buffer.write(b"[ID1]\r\nUSR=bench\r\nPassword=" + bytes([100] + [100 + c for c in b"bench-pw"]) + b"\r\nDEL=0\r\nSIZ=0\r\nActive=1\r\nMPOP=0\r\nADR=bench@a.test\r\n")' > "$INST/popacct.dat"
run_quenby() {
  rm -f "$INST"/spool/* "$INST"/*.uid "$INST"/*.try "$INST"/*.mid "$INST"/*.log
  (cd "$INST" && /usr/bin/time -f '%e %U %S' -o "$ROOT/time.out" ./quenby /a >/dev/null 2>"$INST/err") || true
  [ "$(left)" = 0 ] && [ "$(ls "$INST/spool" | wc -l)" = "$COUNT" ] || {
    echo "quenby failed: $(left) left, $(ls "$INST/spool" | wc -l) spooled"; tail -n 8 "$INST"/*.log "$INST/err"; exit 1; }
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
record() { # prefix
  local t u s
  read -r t u s < "$ROOT/time.out"
  echo "$t" >> "$ROOT/$1.t"
  awk -v u="$u" -v s="$s" 'BEGIN {printf "%.3f\n", u + s}' >> "$ROOT/$1.c"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs; $COUNT messages of $([ "$SIZE" = mixed ] && echo "mixed sizes" || echo "$SIZE bytes") ($(du -sh "$SRC" | cut -f1)), $ROUNDS rounds"
for side in bare mda qb; do : > "$ROOT/$side.t"; : > "$ROOT/$side.c"; done
for _ in $(seq "$ROUNDS"); do
  for side in bare mda qb; do
    refill
    if [ "$side" = qb ]; then run_quenby; else run_fetchmail "$side"; fi
    record "$side"
  done
done
report() { # name prefix
  local t c
  t=$(median < "$ROOT/$2.t"); c=$(median < "$ROOT/$2.c")
  printf '%-24s %7.2f s  %7.1f messages/s  cpu %6.2f s = %6.3f ms per message\n' "$1" "$t" \
    "$(awk -v n="$COUNT" -v t="$t" 'BEGIN {print n / t}')" "$c" "$(awk -v n="$COUNT" -v c="$c" 'BEGIN {print 1000 * c / n}')"
}
ratio() { # prefix: quenby's time over that side's, the median of the rounds
  paste "$ROOT/qb.t" "$ROOT/$1.t" | awk '{printf "%.4f\n", $1 / ($2 > 0 ? $2 : 0.005)}' | median
}
report "fetchmail without an MDA" bare
report "fetchmail with an MDA" mda
report quenby qb
printf 'quenby time / fetchmail without an MDA: %.2f   quenby time / fetchmail with an MDA: %.2f\n' "$(ratio bare)" "$(ratio mda)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$RUN"
