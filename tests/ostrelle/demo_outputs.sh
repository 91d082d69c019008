#!/usr/bin/env bash
# scripts/demo run as root beside another local user (a numeric uid, no account needed):
# - --xvfb: the virtual display takes a client with the cookie of the demo's authority file and
#   refuses one without it, root's or the other user's;
# - --shots DIR: a folder the other user made first is refused before anything starts, and so is a
#   path through the other user's link in a folder anyone may make entries in (nothing is made
#   where it leads); a folder that only root's own group may write is taken (the rule of Ostrelle's
#   own walk, which makes and judges the folder); in a folder anyone may make entries in (root's,
#   sticky, as /tmp) Ostrelle's pictures replace the links the other user put where they go, and the
#   files those links name stay as they were;
# - $OSTRELLE_SHOTS naming a folder of the other user's: Ostrelle refuses it itself, with a message.
#
#   tests/ostrelle/demo_outputs.sh BUILD_DIR      (exit status 77: skipped, not root)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "demo_outputs: acting as another user needs root: skipped"; exit 77; }
other=54361
connects=tests/ostrelle/x11_connects.py
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
as_other() { setpriv --reuid=$other --regid=$other --clear-groups "$@"; }

shared=$(mktemp -d /tmp/krv-demo-outputs.XXXXXX)
chmod 1777 "$shared"
demo_pid=""
stop_demo() {
  [ -n "$demo_pid" ] || return 0
  kill -TERM "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  demo_pid=""
}
trap 'stop_demo; rm -rf "$shared"' EXIT

# start_demo LOG ARGS...: the demo in the background, until Ostrelle runs (at most 60 s)
start_demo() {
  local log=$1
  shift
  scripts/demo --build-dir "$build" "$@" >"$log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 600); do
    grep -q "^demo: Ostrelle runs (pid" "$log" && return 0
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  echo "demo_outputs: the demo did not start Ostrelle" >&2
  exit 1
}
# wait_for LOG TEXT: at most 30 s for TEXT in LOG
wait_for() {
  for _ in $(seq 300); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
  return 1
}
app_pid() { sed -n 's/^demo: Ostrelle runs (pid \([0-9]*\)).*/\1/p' "$1"; }
# shoot LOG: SIGUSR1 to the demo's Ostrelle once it catches the signal (at most 30 s)
shoot() {
  local pid caught
  pid=$(app_pid "$1")
  for _ in $(seq 300); do
    caught=$(sed -n 's/^SigCgt:\s*//p' "/proc/$pid/status" 2>/dev/null)
    [ -n "$caught" ] && [ $((0x$caught >> 9 & 1)) -eq 1 ] && { kill -USR1 "$pid"; return 0; }
    sleep 0.1
  done
  fail "Ostrelle (pid $pid) never caught SIGUSR1"
}

as_other mkdir -m 755 "$shared/theirs"

# The display, and Ostrelle's own refusal of a folder of the other user's.
log="$shared/display.log"
OSTRELLE_SHOTS="$shared/theirs" start_demo "$log" --xvfb
display=$(sed -n 's/^demo: Ostrelle runs on the virtual display \(:[0-9]*\).*/\1/p' "$log")
auth=$(sed -n 's/^demo: .*open to the holders of \(.*\)$/\1/p' "$log")
if [ -z "$display" ]; then
  fail "the demo named no display"
  cat "$log" >&2
else
  ! /usr/bin/python3 $connects "$display" || fail "root's client without the cookie was let in"
  ! as_other /usr/bin/python3 - "$display" <$connects || fail "the other user's client was let in"
fi
if [ -z "$auth" ]; then
  fail "the demo named no authority file"
elif [ -n "$display" ]; then
  /usr/bin/python3 $connects "$display" "$auth" || fail "a client with the cookie was refused"
  [ "$(stat -c '%u %a' "$auth")" = "0 600" ] || fail "the authority file is $(stat -c '%u %a' "$auth"), not root's 600"
fi
shoot "$log"
wait_for "$log" "Ostrelle: not writing pictures: $shared/theirs is owned by uid $other, neither root nor the effective user root (uid 0)" ||
  fail "Ostrelle did not refuse \$OSTRELLE_SHOTS of the other user's"
[ -z "$(ls -A "$shared/theirs")" ] || fail "Ostrelle wrote into the other user's folder: $(ls -A "$shared/theirs")"
stop_demo

# --shots: a folder the other user made first.
if scripts/demo --build-dir "$build" --check --shots "$shared/theirs" >"$shared/theirs.log" 2>&1; then
  fail "the demo took --shots $shared/theirs"
fi
grep -qF "demo: $shared/theirs is owned by uid $other, neither root nor the effective user root (uid 0)" "$shared/theirs.log" ||
  { fail "the demo did not say why it refused --shots"; cat "$shared/theirs.log" >&2; }
[ -z "$(ls -A "$shared/theirs")" ] || fail "the demo wrote into the other user's folder"

mkdir -m 700 "$shared/root-only"
echo "root's" >"$shared/root-only/file"

# --shots: a path through the other user's link where anyone may make entries (as /tmp/shots/pictures
# would be): refused, and nothing is made where the link leads.
as_other ln -s "$shared/root-only" "$shared/link"
if scripts/demo --build-dir "$build" --check --shots "$shared/link/pictures" >"$shared/link.log" 2>&1; then
  fail "the demo took --shots through the other user's link"
fi
grep -q "^demo: $shared/link/pictures.*; pick another folder\$" "$shared/link.log" ||
  { fail "the demo did not say why it refused the path through the link"; cat "$shared/link.log" >&2; }
[ ! -e "$shared/root-only/pictures" ] || fail "the demo made a folder where the other user's link led"

# --shots: a folder that its group may write, when that group is root's own and holds no one else,
# is root's alone: taken, as Ostrelle and krvsim take it.
if [ "$(awk -F: '$4 == 0' /etc/passwd | wc -l)" -eq 1 ] && [ -z "$(getent group 0 | cut -d: -f4)" ]; then
  mkdir -m 775 "$shared/group-shots"
  scripts/demo --build-dir "$build" --check --shots "$shared/group-shots" >"$shared/group-shots.log" 2>&1 ||
    { fail "the demo refused a folder of root's private group"; cat "$shared/group-shots.log" >&2; }
else
  echo "demo_outputs: root's group holds other accounts here: the private-group case is left out"
fi

# --shots: a folder anyone may make entries in, and the other user's links there.
mkdir -m 1777 "$shared/pictures"
as_other ln -s "$shared/root-only/file" "$shared/pictures/frm_Sample.png"
log="$shared/pictures.log"
start_demo "$log" --xvfb --shots "$shared/pictures"
shoot "$log"
wait_for "$log" "Ostrelle: wrote $shared/pictures/frm_Sample.png" || { fail "no picture of the main window"; cat "$log" >&2; }
stop_demo
[ "$(cat "$shared/root-only/file")" = "root's" ] || fail "the picture went through the other user's link"
[ -f "$shared/pictures/frm_Sample.png" ] && [ ! -L "$shared/pictures/frm_Sample.png" ] ||
  fail "the link still stands where the picture goes"

if [ "$failures" -ne 0 ]; then
  echo "demo_outputs: $failures check(s) failed" >&2
  exit 1
fi
echo "demo_outputs: passed"
