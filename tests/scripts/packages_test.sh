#!/usr/bin/env bash
# krv_install_missing (scripts/packages.sh, the package step of scripts/test and scripts/demo) with
# stand-ins on PATH: a dpkg that reports zint and clang missing, an apt-get and a sudo that record
# their calls. Each case runs as a user who is not root (a uid of its own when the test runs as
# root) with only its stand-ins and `id` on PATH. Where the packages cannot be installed it must
# stop with one line that names them and the command for root, exit 1, and call nothing.
#   packages_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: packages_test.sh SOURCE_DIR}
bash=$(command -v bash)
id=$(command -v id)
user=54321 # the user the cases run as when this runs as root

work=$(mktemp -d /tmp/krv-packages.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$src/scripts/packages.sh" "$work/packages.sh"
chmod 644 "$work/packages.sh"
if [ "$(id -u)" -eq 0 ]; then
  setpriv=$(command -v setpriv) || { echo "packages_test: setpriv (util-linux) is needed to run as another user" >&2; exit 1; }
  as_user=("$setpriv" --reuid="$user" --regid="$user" --clear-groups --)
  uid=$user
else
  as_user=()
  uid=$(id -u)
fi

# stand-in TOOL CASE: the tool in the case's bin folder; every call is appended to the case's calls
stand_in() {
  local bin="$work/$2/bin"
  case "$1" in
    dpkg) printf '#!/bin/sh\nfor m in $MISSING; do [ "$2" = "$m" ] && exit 1; done\nexit 0\n' >"$bin/dpkg" ;;
    apt-get) printf '#!/bin/sh\necho "apt-get $*" >>"$CALLS"\n[ "$1" != install ] || exit "$INSTALL_EXIT"\n' >"$bin/apt-get" ;;
    sudo) printf '#!/bin/sh\necho "sudo $*" >>"$CALLS"\nexec "$@"\n' >"$bin/sudo" ;;
  esac
  chmod 755 "$bin/$1"
}

failed=0
fail() { echo "FAIL ($1): $2" >&2; failed=1; }

absent="zint clang"
root_line="as root, run: apt-get install zint clang"
# name | tools on PATH besides id | packages missing | exit status of apt-get install | exit status |
# stdout | stderr | calls
cases=(
  "no sudo|dpkg apt-get|$absent|0|1||packages: missing: zint clang; installing them needs root and this user (uid $uid) has no sudo: $root_line|"
  "sudo but no apt-get|dpkg sudo|$absent|0|1||packages: missing: zint clang; apt-get is not here to install them: install them by the system's own means|"
  "no dpkg|apt-get sudo|$absent|0|1||packages: dpkg is not here, so the packages this needs cannot be checked: install them by the system's own means (Debian names: $(. "$src/scripts/packages.sh" && echo "${KRV_PACKAGES[*]}"))|"
  "the install fails|dpkg apt-get sudo|$absent|100|1|installing: zint clang|packages: installing zint clang failed (above): $root_line|sudo apt-get update -qq;apt-get update -qq;sudo apt-get install -y -qq zint clang;apt-get install -y -qq zint clang"
  "sudo installs|dpkg apt-get sudo|$absent|0|0|installing: zint clang||sudo apt-get update -qq;apt-get update -qq;sudo apt-get install -y -qq zint clang;apt-get install -y -qq zint clang"
  "nothing missing|dpkg apt-get|   |0|0|||"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name tools pkgs install_exit want_status want_out want_err want_calls <<<"$c"
  dir="$work/${name// /-}"
  mkdir -p "$dir/bin"
  ln -s "$id" "$dir/bin/id"
  for t in $tools; do stand_in "$t" "${name// /-}"; done
  : >"$dir/calls"
  chmod 666 "$dir/calls"
  status=0
  env -i PATH="$dir/bin" MISSING="$pkgs" CALLS="$dir/calls" INSTALL_EXIT="$install_exit" \
    "${as_user[@]}" "$bash" -c 'set -euo pipefail; . "$1"; krv_install_missing' packages "$work/packages.sh" \
    >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" -eq "$want_status" ] || fail "$name" "exit status $status, expected $want_status"
  [ "$(cat "$dir/out")" = "$want_out" ] || fail "$name" "stdout: $(cat "$dir/out")"
  if [ -z "$want_err" ]; then
    [ ! -s "$dir/err" ] || fail "$name" "stderr: $(cat "$dir/err")"
  elif [ "$want_status" -ne 0 ] && [ "$want_calls" = "" ]; then
    # refused before anything ran: exactly the one line
    [ "$(cat "$dir/err")" = "$want_err" ] || fail "$name" "stderr: $(cat "$dir/err")"
  else
    # after a failed install its own output comes first; the last line says what to do
    [ "$(tail -n 1 "$dir/err")" = "$want_err" ] || fail "$name" "stderr: $(cat "$dir/err")"
  fi
  [ "$(paste -sd ';' "$dir/calls")" = "$want_calls" ] || fail "$name" "calls: $(paste -sd ';' "$dir/calls")"
done
[ "$failed" -eq 0 ] && echo "packages_test: all cases passed"
exit "$failed"
