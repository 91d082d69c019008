#!/usr/bin/env bash
# package_test.sh SOURCE BUILD
# Makes krv's Debian package with scripts/package (release build in BUILD), checks it with lintian,
# and then, as root in a private mount and IPC namespace in which /etc, /usr, /opt and /var are
# copy-on-write over the machine's and /run is empty (nothing reaches the machine, udev is not
# asked), installs, upgrades, removes and purges it:
#   install  the system group krv; /var/lib/krv and /var/log/krv root:krv 2770; the store 0660
#            root:krv with the library's classes registered; the udev rule; then, as a member (a
#            numeric uid with the group krv only): import the example entries and a trace into the
#            store, krvsim on COM1, print_line built against the installed package prints
#   upgrade  to a higher version: the store is not rewritten (same file, same bytes); reinstalled
#            over a store whose registration names another path: registered again, entries kept
#   remove   the package's files go; the store (entries kept, classes unregistered), the trace and
#            the group stay
#   purge    nothing is left: every file that the namespace's copy-on-write layers hold is dpkg's
#            own record or the group file as it was; links a member put in the two folders led
#            nowhere
#   by hand  over README's steps by hand (a group krv of the administrator's, a folder of another
#            mode): both kept, and the group stays after a purge
# Skipped (77) only where dpkg is missing.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  inside=1
  shift
else
  inside=0
fi
src=$1 build=$2
step() { echo "== $*"; }
fail() { echo "FAIL: $*"; exit 1; }

if [ "$inside" = 0 ]; then
  if ! command -v dpkg >/dev/null; then
    echo "SKIP: dpkg is missing: not a Debian system, the package is not tested"
    exit 77
  fi
  [ "$(id -u)" -eq 0 ] || fail "the package test installs the package, as root (CI runs as root)"
  for tool in dpkg-deb dpkg-shlibdeps lintian unshare setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.sh installs it)"
  done
  unshare --mount --ipc true 2>/dev/null || fail "this machine allows no private mount namespace (unshare --mount)"
  [ -d /opt ] && [ ! -L /opt ] || fail "/opt is not a folder here: the package installs into /opt/krv"

  # under the system's temporary folder, not $KRV_TEST_ROOT (root's alone): the member reads and
  # runs from here
  work=$(mktemp -d "${TMPDIR:-/tmp}/krv-package.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  started=$SECONDS

  step "scripts/package in $build"
  "$src/scripts/package" --no-ostrelle --build "$build" --out "$work/v1" >"$work/package.log" 2>&1 ||
    { tail -40 "$work/package.log"; fail "scripts/package failed"; }
  debs=("$work"/v1/krv_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "scripts/package made no single krv_*.deb: $(ls "$work/v1")"
  deb=${debs[0]}
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$(basename "$deb")" = "krv_${version}_${arch}.deb" ] || fail "$(basename "$deb") is not krv_${version}_${arch}.deb"
  project_version=$(sed -n 's/^project(krv .*VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  [ "$version" = "$project_version" ] || fail "the package's version $version is not the project's $project_version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  case "$depends" in *libc6*libstdc++6*) ;; *) fail "Depends names no library the binaries use: $depends" ;; esac
  echo "built in $((SECONDS - started)) s"

  step "lintian"
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports errors"; }
  grep -v "^running with root privileges" "$work/lintian.log" || true

  step "the same package with a higher version, for the upgrade"
  v2=$version+1
  dpkg-deb -R "$deb" "$work/v2"
  sed -i "s/^Version: .*/Version: $v2/" "$work/v2/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/v2" "$work/krv_${v2}_${arch}.deb" >/dev/null

  # the rest runs in the namespace, with none of the caller's environment but the path
  unshare --mount --ipc --propagation private -- \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        KRV_WORK="$work" KRV_V1="$deb" KRV_V2="$work/krv_${v2}_${arch}.deb" \
    bash "$0" --inside "$src" "$build"
  echo "package test passed in $((SECONDS - started)) s"
  exit 0
fi

# ---- inside the namespace
work=$KRV_WORK
export DEBIAN_FRONTEND=noninteractive
cow=$work/cow
mkdir -p "$cow"
mount -t tmpfs -o mode=0700 krv-cow "$cow"
covered=()
for dir in /etc /usr /opt /var /lib /lib64 /bin /sbin; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  mkdir -p "$cow/lower$dir" "$cow/upper$dir" "$cow/work$dir"
  mount --bind "$dir" "$cow/lower$dir" # the machine's, to compare with at the end
  mount -t overlay "krv-cow$dir" -o "lowerdir=$dir,upperdir=$cow/upper$dir,workdir=$cow/work$dir" "$dir"
  covered+=("$dir")
done
mount -t tmpfs -o mode=0755 krv-run /run
echo "copy-on-write: ${covered[*]}; /run empty"

member=54471 # the POS user: a numeric uid in no account database, with the group krv only
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# owner, group and mode of a file, as "0:998 2770"
perms() { stat -c '%u:%g %a' "$1"; }
expect_perms() { # FILE WANTED
  [ -e "$1" ] || fail "$1 is missing"
  [ "$(perms "$1")" = "$2" ] || fail "$1 is $(perms "$1"), not $2"
}
as_member() {
  setpriv --reuid="$member" --regid="$member" --groups="$krv_gid" -- \
    env -i PATH=/opt/krv/bin:/usr/bin:/bin HOME="$work/member" "$@"
}
# the store's values under HKEY_CLASSES_ROOT naming a library (the classes' InprocServer32)
registered_paths() {
  /opt/krv/bin/krvreg --export | sed -n 's/^@="\(\/.*libkrv\.so\)"$/\1/p' | sort | uniq -c | sed 's/^ *//'
}
dpkg_step() { # LOG dpkg ARGS...
  local log=$1
  shift
  "$@" >"$work/$log" 2>&1 || { cat "$work/$log"; fail "$* failed"; }
}

step "install $(basename "$KRV_V1")"
getent group krv >/dev/null && fail "a group krv is there before the install"
dpkg_step install.log dpkg -i "$KRV_V1"
cat "$work/install.log"
grep -q "usermod -aG krv USER" "$work/install.log" || fail "the install told nothing about adding POS users to krv"
krv_gid=$(getent group krv | cut -d: -f3) || fail "no group krv after the install"
[ "$krv_gid" -lt 1000 ] || fail "krv is not a system group (gid $krv_gid)"
expect_perms /var/lib/krv "0:$krv_gid 2770"
expect_perms /var/log/krv "0:$krv_gid 2770"
expect_perms /var/lib/krv/registry.reg "0:$krv_gid 660"
[ "$(registered_paths)" = "4 /opt/krv/lib/libkrv.so" ] ||
  fail "the store holds not the four classes of /opt/krv/lib/libkrv.so: $(registered_paths)"
rule=$(dpkg -L krv | grep '/udev/rules.d/60-krv-printer.rules$') || fail "no udev rule installed"
grep -q '^SUBSYSTEM=="usbmisc", KERNEL=="lp\[0-9\]\*", ATTRS{idVendor}=="0000", GROUP="krv", MODE="0660"$' "$rule" ||
  { cat "$rule"; fail "the udev rule gives the known makers' USB printers not to krv"; }

step "as a member (uid $member, group krv $krv_gid): entries, krvsim on COM1, print_line"
install -d -o "$member" -g "$member" -m 700 "$work/member" "$work/member/devices"
cat >"$work/trace.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Printer1\Trace]
"Level"="100"
"FileName"="/var/log/krv/printer1.log"
"DebugView"="0"
REG
as_member krvreg --import /opt/krv/share/krv/printer-serial.reg
as_member krvreg --import "$work/trace.reg"
# shellcheck disable=SC2046 # pkg-config's words are the compiler's arguments
g++ -o "$work/print_line" /opt/krv/share/krv/examples/print_line/print_line.cpp \
  $(PKG_CONFIG_PATH=/opt/krv/lib/pkgconfig pkg-config --cflags --libs krv)
as_member env KRV_DEVICES="$work/member/devices" krvsim --pty 1 --type 9 </dev/null >"$work/member/krvsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  [ -e "$work/member/devices/com1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/member/krvsim.log"; fail "krvsim ended"; }
  sleep 0.05
done
[ -e "$work/member/devices/com1" ] || fail "the simulator did not come up on COM1"
text="printed by a member of krv $$"
as_member env KRV_DEVICES="$work/member/devices" "$work/print_line" Printer1 "$text"
for _ in $(seq 200); do grep -qF "$text" "$work/member/krvsim.log" && break; sleep 0.05; done
grep -qF "$text" "$work/member/krvsim.log" || { cat "$work/member/krvsim.log"; fail "the simulator did not receive \"$text\""; }
cleanup
sim_pid=""
# the trace file is the group's, so that every member's program and root's append to it
[ "$(stat -c '%u:%g %a' /var/log/krv/printer1.log 2>&1)" = "$member:$krv_gid 660" ] ||
  fail "no trace of the member's in /var/log/krv, 0660 in the group: $(ls -ln /var/log/krv)"
# what a member may put in the two folders, for the purge to meet: links to root's files and folders
install -d -m 755 "$work/victim"
echo "root's" >"$work/victim/file"
as_member ln -s "$work/victim/file" /var/log/krv/link-to-file
as_member ln -s "$work/victim" /var/lib/krv/link-to-folder
as_member mkdir /var/lib/krv/a-members-folder

step "upgrade to $(basename "$KRV_V2"): the store stays as it is"
store_before=$(stat -c '%i %U:%G %a' /var/lib/krv/registry.reg; sha256sum </var/lib/krv/registry.reg)
dpkg_step upgrade.log dpkg -i "$KRV_V2"
[ "$(dpkg-query -W -f='${Version}' krv)" = "$(dpkg-deb -f "$KRV_V2" Version)" ] || fail "the upgrade did not take"
store_after=$(stat -c '%i %U:%G %a' /var/lib/krv/registry.reg; sha256sum </var/lib/krv/registry.reg)
[ "$store_before" = "$store_after" ] || fail "the upgrade rewrote the store: $store_before -> $store_after"
expect_perms /var/lib/krv "0:$krv_gid 2770"
expect_perms /var/log/krv "0:$krv_gid 2770"
[ "$(getent group krv | cut -d: -f3)" = "$krv_gid" ] || fail "the upgrade changed the group krv"

step "reinstall over a registration of another path: registered again, entries kept"
sed -i 's|^@="/opt/krv/lib/libkrv.so"$|@="/usr/local/lib/libkrv.so"|' /var/lib/krv/registry.reg
[ "$(registered_paths)" = "4 /usr/local/lib/libkrv.so" ] || fail "the test could not change the registered path"
dpkg_step reinstall.log dpkg -i "$KRV_V2"
[ "$(registered_paths)" = "4 /opt/krv/lib/libkrv.so" ] || fail "not registered again: $(registered_paths)"
/opt/krv/bin/krvreg --list | grep -q "Printer1" || fail "the device entries are gone"

step "remove: the files go; the store, its entries, the trace and the group stay"
dpkg_step remove.log dpkg -r krv
[ ! -e /opt/krv ] || fail "/opt/krv is left after the removal: $(find /opt/krv | head)"
[ ! -e "$rule" ] || fail "the udev rule is left after the removal"
[ "$(dpkg-query -W -f='${Status}' krv)" = "deinstall ok config-files" ] || fail "dpkg: $(dpkg-query -W -f='${Status}' krv)"
grep -qF 'ServiceOPOS\POSPrinter\Printer1]' /var/lib/krv/registry.reg || fail "the removal took the device entries"
! grep -q 'libkrv\.so' /var/lib/krv/registry.reg || fail "the removal left the library registered"
[ -f /var/log/krv/printer1.log ] || fail "the removal took the trace"
getent group krv >/dev/null || fail "the removal took the group krv"

step "purge: nothing is left"
dpkg_step purge.log dpkg -P krv
! dpkg-query -W krv >/dev/null 2>&1 || fail "dpkg still knows krv: $(dpkg-query -W -f='${Status}' krv)"
! getent group krv >/dev/null || fail "the group krv is left after the purge"
[ "$(cat "$work/victim/file")" = "root's" ] || fail "the purge followed a member's link"
for dir in /var/lib/krv /var/log/krv; do [ ! -e "$dir" ] && [ ! -L "$dir" ] || fail "$dir is left after the purge"; done
# Every file that reached a copy-on-write layer: dpkg's records and log and the account tools'
# backups may have changed; any other file must be one that was copied up unchanged (the group
# files, a lock), any folder one that was there.
left=()
while IFS= read -r -d '' path; do
  rel=${path#"$cow/upper"}
  was=$cow/lower$rel
  case "$rel" in
    /var/lib/dpkg/info/krv.*) left+=("$rel") ;;
    /var/lib/dpkg/* | /var/log/dpkg.log | /etc/group- | /etc/gshadow-) ;;
    *) if [ -d "$path" ]; then
         [ -d "$was" ] || left+=("$rel")
       elif [ ! -f "$path" ] || [ ! -f "$was" ] || ! cmp -s "$path" "$was" ||
            [ "$(perms "$path")" != "$(perms "$was")" ]; then
         left+=("$rel")
       fi ;;
  esac
done < <(find "$cow/upper" -mindepth 2 -print0)
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"

step "over an install by hand: its group and folders are kept, and its group outlives the purge"
groupadd krv
hand_gid=$(getent group krv | cut -d: -f3)
install -d -o root -g krv -m 2750 /var/log/krv
dpkg_step hand-install.log dpkg -i "$KRV_V1"
[ "$(getent group krv | cut -d: -f3)" = "$hand_gid" ] || fail "the install replaced the group krv made by hand"
expect_perms /var/log/krv "0:$hand_gid 2750"
grep -q "/var/log/krv is root:krv 2750 .*kept as it is" "$work/hand-install.log" ||
  { cat "$work/hand-install.log"; fail "the install did not say that it kept /var/log/krv as it was"; }
expect_perms /var/lib/krv "0:$hand_gid 2770"
dpkg_step hand-purge.log dpkg -P krv
[ "$(getent group krv | cut -d: -f3)" = "$hand_gid" ] || fail "the purge took the group krv made by hand"
