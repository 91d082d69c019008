#!/usr/bin/env bash
# scripts/demo --xvfb run as root beside another local user (a numeric uid, no account needed) who
# holds X displays as any local user may (tests/ostrelle/x11_holder.py: a display's abstract socket,
# its socket file) and writes down each client that connects, with its cookie. Whoever gets the
# demo's cookie drives Ostrelle, whose Save As writes as root. Each case: Ostrelle is started only
# on the display that the demo's own Xvfb reported, only while that server runs, and the other
# user's server sees no client of the demo.
# - held: the other user holds display :0 (abstract socket and file) and the abstract socket of :99
#   (the first display without socket or lock files from :99, where the demo used to start its
#   server; that server then gave up, and the other user made the socket file the demo waited for);
# - dies: the demo's Xvfb ends once it is up, and the other user takes its display before the demo
#   learns the number.
# The demo's "Xvfb" is tests/ostrelle/xvfb_stand_in.py, which runs the real one and lets the other
# user act at the very moment where that is possible, so each attack is certain, not a race.
# Runs in namespaces of its own (mounts, network, processes): a private /tmp and abstract socket
# space, so that no X server of the machine is met or disturbed, and nothing outlives the test.
#
#   tests/ostrelle/demo_display.sh BUILD_DIR      (exit status 77: skipped, not root)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "demo_display: acting as another user needs root: skipped"; exit 77; }
if [ "${KRV_DEMO_DISPLAY_NS:-}" != 1 ]; then
  namespaces=(--mount --net --pid --fork --mount-proc)
  if ! unshare "${namespaces[@]}" true 2>/dev/null; then
    echo "demo_display: this machine allows no namespaces of the test's own (unshare ${namespaces[*]})" >&2
    exit 1
  fi
  exec env KRV_DEMO_DISPLAY_NS=1 unshare "${namespaces[@]}" --propagation private -- "$0" "$build"
fi
# The private /tmp hides the old one: a tree or build folder that lies under it (a clone in /tmp) is
# bound back at its own path, from the old /tmp held as the working folder across the mount.
root=$PWD
cd /tmp
mount -t tmpfs -o mode=1777 krv-demo-display /tmp
for keep in "$root" "$build"; do
  [[ $keep == /tmp/* && ! ( $keep == "$build" && $build == "$root"/* ) ]] || continue
  mkdir -p "$keep"
  mount --no-canonicalize --bind "${keep#/tmp/}" "$keep"
done
cd "$root"
mkdir -m 1777 /tmp/.X11-unix
ip link set lo up 2>/dev/null || true

other=54361
failures=0 case="" before=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }
bin=/tmp/bin
mkdir -m 755 "$bin"
ln -s "$PWD/tests/ostrelle/xvfb_stand_in.py" "$bin/Xvfb"
real_xvfb=$(command -v Xvfb)

holder_pid="" demo_pid=""
stop() { # pid: TERM, and its end (at most 10 s)
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
trap 'stop "$demo_pid"; stop "$holder_pid"' EXIT

# run_case NAME DIES HOLD...: the other user's server holding HOLD (x11_holder.py), then the demo
# with the stand-in Xvfb (DIES: 1 ends it once it is up) in the background, until it started
# Ostrelle or ended (at most 60 s). Sets dir, log, started.
run_case() {
  case=$1 before=$failures
  local dies=$2
  shift 2
  dir=/tmp/$case log=/tmp/$case/demo.log started=0
  mkdir -m 1777 "$dir" # both users make and remove their own files there (sticky, as /tmp)
  setpriv --reuid=$other --regid=$other --clear-groups /usr/bin/python3 - "$dir" "$@" <tests/ostrelle/x11_holder.py &
  holder_pid=$!
  for _ in $(seq 100); do [ -e "$dir/ready" ] && break; sleep 0.1; done
  [ -e "$dir/ready" ] || { fail "the other user's server did not come up"; return 1; }
  mkdir -m 700 "$dir/pictures"
  PATH="$bin:$PATH" KRV_TEST_XVFB="$real_xvfb" KRV_TEST_XVFB_FOLDER="$dir" KRV_TEST_XVFB_DIES="$dies" \
    scripts/demo --build-dir "$build" --xvfb --shots "$dir/pictures" >"$log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 600); do
    grep -q "^demo: Ostrelle runs (pid" "$log" && { started=1; return 0; }
    kill -0 "$demo_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "the demo neither started Ostrelle nor ended within 60 s"
}
# end_case: the demo and the other user's server ended; what that server saw
end_case() {
  stop "$demo_pid"
  demo_pid=""
  stop "$holder_pid"
  holder_pid=""
  if [ -s "$dir/clients" ]; then
    fail "the other user's server had clients of the demo (display, protocol, cookie):"
    sed 's/^/      /' "$dir/clients" >&2
  fi
  [ "$failures" -eq "$before" ] || { echo "---- $case: the demo's output" >&2; cat "$log" >&2; }
}

# held: the display of the demo's own server, and Ostrelle on it
run_case held 0 0+file 99 || true
reported=$(cat "$dir/reported" 2>/dev/null || true)
if [ "$started" -ne 1 ]; then
  fail "the demo did not start Ostrelle"
else
  app=$(sed -n 's/^demo: Ostrelle runs (pid \([0-9]*\)).*/\1/p' "$log")
  named=$(sed -n 's/^demo: Ostrelle runs on the virtual display \(:[0-9]*\).*/\1/p' "$log")
  [ -n "$reported" ] || fail "the demo's Xvfb reported no display (it was not asked to pick one)"
  [ "$named" = ":$reported" ] || fail "the demo named display '$named', its Xvfb reported ':$reported'"
  [ "$named" != ":0" ] && [ "$named" != ":99" ] || fail "the demo took display $named, held by the other user"
  # Ostrelle's pictures come once it runs on a display: then any connection it made has been made
  for _ in $(seq 300); do
    caught=$(sed -n 's/^SigCgt:\s*//p' "/proc/$app/status" 2>/dev/null || true)
    [ -n "$caught" ] && [ $((0x$caught >> 9 & 1)) -eq 1 ] && { kill -USR1 "$app"; break; }
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  shown=0
  for _ in $(seq 300); do
    grep -qF "Ostrelle: wrote $dir/pictures/frm_Sample.png" "$log" && { shown=1; break; }
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$shown" -eq 1 ]; then
    environ=$(tr '\0' '\n' 2>/dev/null <"/proc/$app/environ" | sed -n 's/^DISPLAY=//p' || true)
    [ "$environ" = ":$reported" ] || fail "Ostrelle runs on display '$environ', not on ':$reported'"
  else
    fail "Ostrelle showed no window (no picture of its main window)"
  fi
fi
end_case

# dies: the demo's server is gone before Ostrelle would start
run_case dies 1 0+file || true
reported=$(cat "$dir/reported" 2>/dev/null || true)
[ -n "$reported" ] || fail "the demo's Xvfb reported no display (it was not asked to pick one)"
if [ "$started" -eq 1 ]; then
  fail "the demo started Ostrelle after its Xvfb had ended"
  app=$(sed -n 's/^demo: Ostrelle runs (pid \([0-9]*\)).*/\1/p' "$log")
  for _ in $(seq 300); do # until Ostrelle has met the other user's server or ended
    [ -s "$dir/clients" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
else
  status=0
  [ -z "$demo_pid" ] || wait "$demo_pid" || status=$?
  demo_pid=""
  [ "$status" -ne 0 ] || fail "the demo ended with status 0"
  grep -q "^demo: Xvfb.*ended before.*xvfb.log" "$log" || fail "the demo did not say that its Xvfb ended (naming xvfb.log)"
fi
end_case

if [ "$failures" -ne 0 ]; then
  echo "demo_display: $failures check(s) failed" >&2
  exit 1
fi
echo "demo_display: passed"
