#!/usr/bin/env bash
# package_test.sh SOURCE BUILD
# Makes krv's Debian packages with scripts/package (release build in BUILD), krv and krv-ostrelle,
# checks them with lintian, builds them again from a tarball of the sources without their git history
# (git archive) in two folders of different names and compares the bytes of all three (the tarball's
# packages name neither the account nor the machine that built them), and then, as root in private
# mount, IPC and process namespaces in which
# /etc, /usr, /opt and /var are copy-on-write over the machine's and /run is empty (nothing reaches
# the machine, no udev runs, every process started there ends with the test), installs, upgrades,
# removes and purges them:
#   install  both with apt: the system group krv; /var/lib/krv and /var/log/krv root:krv 2770; the
#            store 0660 root:krv with the library's classes registered; the udev rule, and the line
#            that it waits for udev; every relative link of the installed README and docs leads to
#            an installed file; then, as a member (a numeric uid with the group krv only):
#            import the example entries and a trace into the store, krvsim on COM1, print_line built
#            against the installed package prints; Ostrelle started as `ostrelle` from the member's
#            PATH shows its main window and ends on SIGTERM; its desktop entry in
#            /usr/share/applications is valid and starts that launcher
#   upgrade  both together with apt to a higher version: Ostrelle stays, at the new version; the store
#            is not rewritten (same file, same bytes); reinstalled over a store whose registration
#            names another path: registered again, entries kept
#   remove   the packages' files go; the store (entries kept, classes unregistered), the trace and
#            the group stay
#   purge    the folders go, the group krv stays with its gid (said, with how to remove it: the ps
#            command it names shows a member's program started before the purge with the gid);
#            nothing else is left: every file that the namespace's copy-on-write layers hold is
#            dpkg's or apt's own record or the group files as the test began with krv's line; links
#            a member put in the two folders led nowhere
#   by hand  over the steps by hand of docs/install-from-source.md (a group krv of the administrator's, a folder of another
#            mode), Ostrelle's package given to dpkg first and krv's then with apt --fix-broken:
#            both installed, the group and folder kept, and the group stays after a purge
# Each step's output goes to a file of its own in BUILD/test-logs (kept after the run, also one ended
# by a time-out); a failure names its step and shows that step's log. The simulator and Ostrelle are
# ended by the test itself on every way out, and no process of the member's outlives the test.
# Skipped (77) only where dpkg is missing.
set -Eeuo pipefail

if [ "${1:-}" = --inside ]; then
  inside=1
  shift
else
  inside=0
fi
src=$1 build=$2
logs=$build/test-logs

# fd 3 is the test's own output; each step's output (fd 1 and 2) goes to the step's log
[ "$inside" = 1 ] || exec 3>&1
step_name="" step_log=/dev/null reported=0 failed_at=""
step() { # ID TEXT: a new step, its output into $logs/ID.log
  step_name=$2 step_log=$logs/$1.log
  echo "== $2" >&3
  exec >>"$step_log" 2>&1
  echo "== $2"
}
say() { echo "$*" >&3; echo "$*"; } # a line for the test's output (and the step's log)
show_log() {
  [ "$step_log" != /dev/null ] || return 0
  echo "---- the log of this step ($step_log; every step's log is kept in $logs):" >&3
  tail -n 150 "$step_log" >&3
  echo "----" >&3
}
fail() {
  reported=1
  echo "FAIL in step \"$step_name\": $*" >&3
  show_log
  exit 1
}
# a command that fails outside a test of its own (set -e): its line and command, for the report
trap '[ "$BASHPID" != "$$" ] || failed_at="line $LINENO: $BASH_COMMAND"' ERR
report_failure() { # STATUS: said once, for a way out that fail() did not take
  [ "$1" -ne 0 ] && [ "$reported" = 0 ] || return 0
  reported=1
  echo "FAIL in step \"$step_name\": status $1${failed_at:+ at $failed_at}" >&3
  show_log
}

if [ "$inside" = 0 ]; then
  if ! command -v dpkg >/dev/null; then
    echo "SKIP: dpkg is missing: not a Debian system, the package is not tested"
    exit 77
  fi
  [ "$(id -u)" -eq 0 ] || fail "the package test installs the package, as root (CI runs as root)"
  for tool in dpkg-deb dpkg-shlibdeps lintian unshare setpriv apt desktop-file-validate; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/packages.sh installs it)"
  done
  unshare --mount --ipc --pid --fork --mount-proc true 2>/dev/null ||
    fail "this machine allows no private mount and process namespaces (unshare --mount --pid)"
  [ -d /opt ] && [ ! -L /opt ] || fail "/opt is not a folder here: the package installs into /opt/krv"
  mkdir -p "$build"
  rm -rf "$logs"
  mkdir "$logs"

  # under the system's temporary folder, not $KRV_TEST_ROOT (root's alone): the member reads and
  # runs from here
  work=$(mktemp -d "${TMPDIR:-/tmp}/krv-package.XXXXXX")
  trap 'status=$?; report_failure $status; rm -rf "$work"; exit $status' EXIT
  chmod 755 "$work"
  started=$SECONDS

  # scripts/package as a builder runs it: the time and the maintainer its own (none of the caller's)
  package() { env -u SOURCE_DATE_EPOCH -u DEBFULLNAME -u DEBEMAIL "$@"; }
  step package "scripts/package in $build"
  package "$src/scripts/package" --build "$build" --out "$work/v1"
  debs=("$work"/v1/krv_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "scripts/package made no single krv_*.deb: $(ls "$work/v1")"
  deb=${debs[0]}
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$(basename "$deb")" = "krv_${version}_${arch}.deb" ] || fail "$(basename "$deb") is not krv_${version}_${arch}.deb"
  ostrelle_deb=$work/v1/krv-ostrelle_${version}_${arch}.deb
  [ -f "$ostrelle_deb" ] || fail "scripts/package made no $(basename "$ostrelle_deb") (Qt 6: qt6-base-dev)"
  project_version=$(sed -n 's/^project(krv .*VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  [ "$version" = "$project_version" ] || fail "the package's version $version is not the project's $project_version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  case "$depends" in *libc6*libstdc++6*) ;; *) fail "Depends names no library the binaries use: $depends" ;; esac
  ostrelle_depends=$(dpkg-deb -f "$ostrelle_deb" Depends)
  echo "krv-ostrelle Depends: $ostrelle_depends"
  case "$ostrelle_depends" in "krv (= $version), "*libqt6widgets6*) ;;
    *) fail "krv-ostrelle depends not on krv $version and Qt Widgets: $ostrelle_depends" ;; esac
  say "built in $((SECONDS - started)) s"

  step lintian "lintian"
  lintian --fail-on error,warning "$deb" "$ostrelle_deb" || fail "lintian reports errors or warnings"

  step tarball "the sources without their history (git archive) built in two folders: the checkout's bytes"
  if ! git -C "$src" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    say "the sources are no git checkout: no tarball of them is built"
  else
    # a tarball of the checkout's files as they are (a commit of them dated as the last commit, whose
    # time git archive gives every file), unpacked in two folders of different names and built in
    # each with the defaults (the build folder in the sources, the packages beside them); the second
    # build takes the first one's objects from the compiler cache
    last=$(git -C "$src" log -1 --format=%ct)
    tree=$(GIT_COMMITTER_DATE="$last +0000" GIT_COMMITTER_NAME=krv GIT_COMMITTER_EMAIL=krv@krv.invalid \
           GIT_AUTHOR_NAME=krv GIT_AUTHOR_EMAIL=krv@krv.invalid git -C "$src" stash create)
    untracked=$(git -C "$src" ls-files --others --exclude-standard | head -n 3 | xargs)
    one=$work/tarball/one two=$work/tarball/second-folder tarball_started=$SECONDS
    for dir in "$one/krv" "$two/krv-$version"; do
      mkdir -p "$dir"
      git -C "$src" archive "${tree:-HEAD}" | tar -x -C "$dir"
      (cd "$dir/.." && package "$dir/scripts/package")
    done
    for name in krv krv-ostrelle; do
      file=${name}_${version}_${arch}.deb
      for other in "$two" "$work/v1"; do
        cmp "$one/$file" "$other/$file" && continue
        for d in "$one" "$other"; do echo "== $d/$file"; dpkg-deb -I "$d/$file"; dpkg-deb -c "$d/$file"; done
        if [ "$other" = "$work/v1" ] && [ -n "$untracked" ]; then
          fail "the checkout's $file differs from its tarball's, maybe for the files in the checkout that git does not track ($untracked)"
        fi
        fail "$file differs between $one and $other (above: the two packages' control and files)"
      done
      # the package names neither the account nor the machine that built it
      maintainer=$(dpkg-deb -f "$one/$file" Maintainer)
      signed=$(dpkg-deb --fsys-tarfile "$one/$file" | tar -xO "./usr/share/doc/$name/changelog.gz" | gunzip | grep '^ -- ')
      echo "$file: Maintainer: $maintainer; the changelog's: $signed"
      for builder in "<$(id -un)@" "@$(hostname)>" "@$(hostname -f 2>/dev/null || hostname)>"; do
        case "$maintainer $signed" in
          *"$builder"*) fail "$file names its builder ($builder): Maintainer: $maintainer; the changelog's: $signed" ;;
        esac
      done
    done
    rm -rf "$work/tarball"
    say "the tarball built twice and compared in $((SECONDS - tarball_started)) s"
  fi

  step v2 "both packages with a higher version, for the upgrade"
  v2=$version+1
  mkdir "$work/v2"
  for name in krv krv-ostrelle; do
    dpkg-deb -R "$work/v1/${name}_${version}_${arch}.deb" "$work/v2/$name"
    sed -i -e "s/^Version: .*/Version: $v2/" -e "s/^\(Depends: krv (= \)$version)/\1$v2)/" \
      "$work/v2/$name/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$work/v2/$name" "$work/v2/${name}_${v2}_${arch}.deb"
  done
  [ "$(dpkg-deb -f "$work/v2/krv-ostrelle_${v2}_${arch}.deb" Depends)" = "krv (= $v2), ${ostrelle_depends#*, }" ] ||
    fail "the second krv-ostrelle does not depend on the second krv"

  # the rest runs in the namespaces, with none of the caller's environment but the path; fd 3 is
  # this test's output there too
  step inside "into the namespaces"
  status=0
  unshare --mount --ipc --pid --fork --mount-proc --propagation private -- \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        KRV_WORK="$work" KRV_V1="$deb" KRV_V2="$work/v2/krv_${v2}_${arch}.deb" \
        KRV_OSTRELLE_V1="$ostrelle_deb" KRV_OSTRELLE_V2="$work/v2/krv-ostrelle_${v2}_${arch}.deb" \
    bash "$0" --inside "$src" "$build" || status=$?
  # the inside reported its own failure
  [ "$status" -eq 0 ] || { reported=1; exit "$status"; }
  say "package test passed in $((SECONDS - started)) s"
  exit 0
fi

# ---- inside the namespaces (this shell is the first process of its process namespace)
work=$KRV_WORK
export DEBIAN_FRONTEND=noninteractive
member=54471 # the POS user: a numeric uid in no account database, with the group krv only
sim_pid="" app_pid="" holder_pid=""

# pid: TERM, its end (at most 10 s), then KILL
stop() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# The member's processes that live now (this process namespace's only): "pid: command" each
members_processes() {
  local d uid cmd
  for d in /proc/[0-9]*; do
    uid=$(sed -n 's/^Uid:[[:space:]]*\([0-9]*\).*/\1/p' "$d/status" 2>/dev/null) || continue
    [ "$uid" = "$member" ] || continue
    cmd=$(tr '\0' ' ' <"$d/cmdline" 2>/dev/null) || continue
    echo "${d#/proc/}: $cmd"
  done
}
# every way out: the simulator and Ostrelle ended here, and none of the member's processes outlives
# the test (named, and killed, when one does)
finish() {
  local status=$? left
  stop "$app_pid"
  stop "$sim_pid"
  stop "$holder_pid"
  left=$(members_processes)
  if [ -n "$left" ]; then
    report_failure "$status"
    step_name="end of the test"
    echo "FAIL: processes of the member (uid $member) outlive the test:" >&3
    printf '  %s\n' "$left" >&3
    while IFS=: read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done <<<"$left"
    status=1
  fi
  report_failure "$status"
  exit "$status"
}
trap finish EXIT

step namespace "copy-on-write over the machine's folders"
cow=$work/cow
mkdir -p "$cow"
mount -t tmpfs -o mode=0700 krv-cow "$cow"
covered=()
for dir in /etc /usr /opt /var /lib /lib64 /bin /sbin; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  mkdir -p "$cow/lower$dir" "$cow/upper$dir" "$cow/work$dir"
  mount --bind "$dir" "$cow/lower$dir" # the machine's, to compare with at the end (the group files: below)
  mount -t overlay "krv-cow$dir" -o "lowerdir=$dir,upperdir=$cow/upper$dir,workdir=$cow/work$dir" "$dir"
  covered+=("$dir")
done
mount -t tmpfs -o mode=0755 krv-run /run
echo "copy-on-write: ${covered[*]}; /run empty"
# The group files as the test found them, to compare with after the purge: copied up at once (opened
# for writing, unchanged), so that a group that another program adds to the machine's meanwhile
# reaches neither them nor the copy
mkdir -p "$cow/before/etc"
for f in /etc/group /etc/gshadow; do
  [ -e "$f" ] || continue
  : >>"$f"
  cp -p "$f" "$cow/before$f"
done

# owner, group and mode of a file, as "0:998 2770"
perms() { stat -c '%u:%g %a' "$1"; }
expect_perms() { # FILE WANTED
  [ -e "$1" ] || fail "$1 is missing"
  [ "$(perms "$1")" = "$2" ] || fail "$1 is $(perms "$1"), not $2"
}
# a command as the member: "${as_member[@]}" COMMAND is its own process (in the background, $! is the
# command's pid); the member's path is a login's, with /opt/krv/bin where the test says so
as_member=()
member_path=/usr/local/bin:/usr/bin:/bin
as_member() { "${as_member[@]}" "$@"; }
# the store's values under HKEY_CLASSES_ROOT naming a library (the classes' InprocServer32)
registered_paths() {
  /opt/krv/bin/krvreg --export | sed -n 's/^@="\(\/.*libkrv\.so\)"$/\1/p' | sort | uniq -c | sed 's/^ *//'
}
# LOG COMMAND...: its output into $work/LOG and the step's log; a failure fails the step. (apt gives
# dpkg a terminal: its lines end in CR LF there)
run() {
  local log=$work/$1
  shift
  "$@" 2>&1 | tr -d '\r' >"$log" || { cat "$log"; fail "$* failed"; }
  cat "$log"
}
# PACKAGE...: each one's dpkg status and version, as "krv install ok installed 1.14.0" lines
installed() {
  local p
  for p in "$@"; do echo "$p $(dpkg-query -W -f='${Status} ${Version}' "$p" 2>&1)"; done
}
expect_installed() { # VERSION PACKAGE...
  local v=$1 p
  shift
  for p in "$@"; do
    [ "$(installed "$p")" = "$p install ok installed $v" ] || fail "not installed at $v: $(installed "$p")"
  done
}
ostrelle_files=(/usr/bin/ostrelle /usr/share/applications/ostrelle.desktop /usr/share/man/man1/ostrelle.1.gz
                /opt/krv/bin/Ostrelle)
udev_line="krv: udev is not running: the rule for the USB printers takes effect when it runs (or at the next boot)."

step install "install both with apt: $(basename "$KRV_V1") $(basename "$KRV_OSTRELLE_V1")"
getent group krv >/dev/null && fail "a group krv is there before the install"
run install.log apt install -y "$KRV_V1" "$KRV_OSTRELLE_V1"
expect_installed "$(dpkg-deb -f "$KRV_V1" Version)" krv krv-ostrelle
grep -q "usermod -aG krv USER" "$work/install.log" || fail "the install told nothing about adding POS users to krv"
grep -qxF "$udev_line" "$work/install.log" || fail "the install did not say that the udev rule waits for udev"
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
as_member=(setpriv --reuid="$member" --regid="$member" --groups="$krv_gid" -- env -i HOME="$work/member" PATH="$member_path")

step docs "the installed README and docs: every relative link leads to an installed file or folder"
doc=/usr/share/doc/krv
[ -f "$doc/README.md" ] || fail "no $doc/README.md: $(ls "$doc")"
links=0 broken=()
while IFS= read -r page; do
  # inline links and pictures, [text](target) and ![text](target), and definitions, [name]: target
  while IFS= read -r target; do
    case "$target" in *://* | mailto:* | '#'*) continue ;; esac
    links=$((links + 1))
    [ -e "$(dirname "$page")/${target%%#*}" ] || broken+=("${page#"$doc/"}: $target")
  done < <(grep -oE '\]\([^) ]+|^ {0,3}\[[^]]+\]: *[^ ]+' "$page" | sed -E 's/^\]\(//; s/^ *\[[^]]+\]: *//')
done < <(find "$doc" -name '*.md' | sort)
echo "$links relative links in $(find "$doc" -name '*.md' | wc -l) pages"
[ ${#broken[@]} -eq 0 ] || fail "links that lead nowhere in $doc: ${broken[*]}"
grep -q '](docs/devices.md)' "$doc/README.md" || fail "the installed README links not to docs/devices.md: the walk checked nothing"

step member "as a member (uid $member, group krv $krv_gid): entries, krvsim on COM1, print_line"
install -d -o "$member" -g "$member" -m 700 "$work/member" "$work/member/devices"
cat >"$work/trace.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter\Printer1\Trace]
"Level"="100"
"FileName"="/var/log/krv/printer1.log"
"DebugView"="0"
REG
as_member PATH=/opt/krv/bin:$member_path krvreg --import /opt/krv/share/krv/printer-serial.reg
as_member PATH=/opt/krv/bin:$member_path krvreg --import "$work/trace.reg"
# shellcheck disable=SC2046 # pkg-config's words are the compiler's arguments
g++ -o "$work/print_line" /opt/krv/share/krv/examples/print_line/print_line.cpp \
  $(PKG_CONFIG_PATH=/opt/krv/lib/pkgconfig pkg-config --cflags --libs krv)
"${as_member[@]}" KRV_DEVICES="$work/member/devices" /opt/krv/bin/krvsim --pty 1 --type 9 \
  </dev/null >"$work/member/krvsim.log" 2>&1 3>&- &
sim_pid=$!
for _ in $(seq 200); do
  [ -e "$work/member/devices/com1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/member/krvsim.log"; fail "krvsim ended"; }
  sleep 0.05
done
[ -e "$work/member/devices/com1" ] || fail "the simulator did not come up on COM1"
[ "$(readlink "/proc/$sim_pid/exe")" = /opt/krv/bin/krvsim ] ||
  fail "the test holds not krvsim's pid but that of $(readlink "/proc/$sim_pid/exe")"
text="printed by a member of krv $$"
as_member KRV_DEVICES="$work/member/devices" "$work/print_line" Printer1 "$text"
for _ in $(seq 200); do grep -qF "$text" "$work/member/krvsim.log" && break; sleep 0.05; done
grep -qF "$text" "$work/member/krvsim.log" || { cat "$work/member/krvsim.log"; fail "the simulator did not receive \"$text\""; }
stop "$sim_pid"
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

step ostrelle "as the member: ostrelle from the path, its window, its end; its desktop entry"
launcher=$(as_member PATH=$member_path sh -c 'command -v ostrelle') ||
  fail "ostrelle is not on the member's path ($member_path)"
[ "$launcher" = /usr/bin/ostrelle ] || fail "ostrelle is $launcher, not /usr/bin/ostrelle"
install -d -o "$member" -g "$member" -m 700 "$work/member/shots" "$work/member/runtime"
"${as_member[@]}" PATH=$member_path QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/member/runtime" \
  OSTRELLE_SHOTS="$work/member/shots" ostrelle </dev/null >"$work/ostrelle.log" 2>&1 3>&- &
app_pid=$!
# SIGUSR1 once Ostrelle catches it: a picture of its main window, written once the window is up
caught=0
for _ in $(seq 300); do
  mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$app_pid/status" 2>/dev/null || true)
  [ -n "$mask" ] && [ $((0x$mask >> 9 & 1)) -eq 1 ] && { caught=1; break; }
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$caught" = 1 ] || { cat "$work/ostrelle.log"; fail "ostrelle did not come up (it catches no SIGUSR1)"; }
[ "$(readlink "/proc/$app_pid/exe")" = /opt/krv/bin/Ostrelle ] ||
  fail "the launcher started $(readlink "/proc/$app_pid/exe"), not /opt/krv/bin/Ostrelle"
kill -USR1 "$app_pid"
for _ in $(seq 300); do grep -qF "Ostrelle: wrote $work/member/shots/frm_Sample.png" "$work/ostrelle.log" && break; sleep 0.1; done
grep -qF "Ostrelle: wrote $work/member/shots/frm_Sample.png" "$work/ostrelle.log" ||
  { cat "$work/ostrelle.log"; fail "ostrelle showed no main window (no picture of it)"; }
kill -TERM "$app_pid"
app_status=0
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "ostrelle did not end within 30 s of SIGTERM"
wait "$app_pid" || app_status=$?
app_pid=""
cat "$work/ostrelle.log"
[ "$app_status" -eq 0 ] || fail "ostrelle ended on SIGTERM with status $app_status, not 0"
desktop=/usr/share/applications/ostrelle.desktop
dpkg -L krv-ostrelle | grep -qx "$desktop" || fail "krv-ostrelle has no $desktop: $(dpkg -L krv-ostrelle)"
! dpkg -L krv-ostrelle | grep -q '^/opt/krv/share' || fail "krv-ostrelle still installs into /opt/krv/share"
validation=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$validation" ] ||
  fail "desktop-file-validate: $validation"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "$exec_line" = ostrelle ] || fail "the desktop entry starts '$exec_line', not the launcher ostrelle"

step upgrade "upgrade both together with apt to $(basename "$KRV_V2") $(basename "$KRV_OSTRELLE_V2")"
v2=$(dpkg-deb -f "$KRV_V2" Version)
store_before=$(stat -c '%i %U:%G %a' /var/lib/krv/registry.reg; sha256sum </var/lib/krv/registry.reg)
run upgrade.log apt install -y "$KRV_V2" "$KRV_OSTRELLE_V2"
expect_installed "$v2" krv krv-ostrelle
for f in "${ostrelle_files[@]}"; do [ -e "$f" ] || fail "$f is gone after the upgrade"; done
store_after=$(stat -c '%i %U:%G %a' /var/lib/krv/registry.reg; sha256sum </var/lib/krv/registry.reg)
[ "$store_before" = "$store_after" ] || fail "the upgrade rewrote the store: $store_before -> $store_after"
expect_perms /var/lib/krv "0:$krv_gid 2770"
expect_perms /var/log/krv "0:$krv_gid 2770"
[ "$(getent group krv | cut -d: -f3)" = "$krv_gid" ] || fail "the upgrade changed the group krv"

step reinstall "reinstall over a registration of another path: registered again, entries kept"
sed -i 's|^@="/opt/krv/lib/libkrv.so"$|@="/usr/local/lib/libkrv.so"|' /var/lib/krv/registry.reg
[ "$(registered_paths)" = "4 /usr/local/lib/libkrv.so" ] || fail "the test could not change the registered path"
run reinstall.log dpkg -i "$KRV_V2"
[ "$(registered_paths)" = "4 /opt/krv/lib/libkrv.so" ] || fail "not registered again: $(registered_paths)"
/opt/krv/bin/krvreg --list | grep -q "Printer1" || fail "the device entries are gone"

step remove "remove: the files go; the store, its entries, the trace and the group stay"
run remove.log dpkg -r krv-ostrelle krv
[ ! -e /opt/krv ] || fail "/opt/krv is left after the removal: $(find /opt/krv | head)"
[ ! -e "$rule" ] || fail "the udev rule is left after the removal"
for f in "${ostrelle_files[@]}"; do [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after the removal"; done
[ "$(dpkg-query -W -f='${Status}' krv)" = "deinstall ok config-files" ] || fail "dpkg: $(dpkg-query -W -f='${Status}' krv)"
grep -qF 'ServiceOPOS\POSPrinter\Printer1]' /var/lib/krv/registry.reg || fail "the removal took the device entries"
! grep -q 'libkrv\.so' /var/lib/krv/registry.reg || fail "the removal left the library registered"
[ -f /var/log/krv/printer1.log ] || fail "the removal took the trace"
getent group krv >/dev/null || fail "the removal took the group krv"

step purge "purge: the folders go, the group krv stays with its gid and the purge says so"
# a member's program started before the purge, that still runs with the group after it
"${as_member[@]}" sleep 600 </dev/null >/dev/null 2>&1 3>&- &
holder_pid=$!
run purge.log dpkg -P krv krv-ostrelle
for p in krv krv-ostrelle; do
  ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "dpkg still knows $p: $(dpkg-query -W -f='${Status}' "$p")"
done
[ "$(getent group krv | cut -d: -f3)" = "$krv_gid" ] ||
  fail "the group krv (gid $krv_gid) is not there after the purge: $(getent group krv || echo none)"
advice="krv: the group krv (gid $krv_gid) stays, so that no later group takes over the files that still carry its gid;
krv: once 'find / -xdev -gid $krv_gid' (on each file system) finds none and no process runs with the gid
krv: ('ps -eo pid,rgid,egid,sgid,supgid,args' shows $krv_gid in no gid column), 'delgroup krv' removes it."
while IFS= read -r line; do
  grep -qxF "$line" "$work/purge.log" || fail "the purge did not say that the group stays and how to remove it: $line"
done <<<"$advice"
# the command it names shows the member's program with the gid (a supplementary group of it)
ps_command=$(sed -n "s/^krv: ('\(ps [^']*\)' shows .*/\1/p" "$work/purge.log")
holder_gids=$($ps_command | awk -v pid="$holder_pid" '$1 == pid { print $2, $3, $4, $5 }')
echo "$ps_command: the member's program $holder_pid: $holder_gids"
case ",${holder_gids// /,}," in *",$krv_gid,"*) ;;
  *) fail "'$ps_command' shows the member's program that runs with the group krv without its gid $krv_gid: $holder_gids" ;;
esac
stop "$holder_pid"
holder_pid=""
[ "$(cat "$work/victim/file")" = "root's" ] || fail "the purge followed a member's link"
for dir in /var/lib/krv /var/log/krv; do [ ! -e "$dir" ] && [ ! -L "$dir" ] || fail "$dir is left after the purge"; done
# Every file that reached a copy-on-write layer: dpkg's and apt's records, caches and logs, the
# account tools' backups and the caches of the desktop entries' and manual pages' triggers may have
# changed; the group files may differ from what they were when the test began by krv's line only;
# any other file must be one that was copied up unchanged (a lock), any folder one that was there.
left=()
while IFS= read -r -d '' path; do
  rel=${path#"$cow/upper"}
  was=$cow/lower$rel
  case "$rel" in
    /var/lib/dpkg/info/krv.* | /var/lib/dpkg/info/krv-ostrelle.*) left+=("$rel") ;;
    /var/lib/dpkg/* | /var/log/dpkg.log | /var/lib/apt/* | /var/cache/apt/* | /var/log/apt/* | \
    /var/cache/debconf/* | /var/cache/man/* | /usr/share/applications/mimeinfo.cache | \
    /etc/group- | /etc/gshadow-) ;;
    /etc/group | /etc/gshadow)
      was=$cow/before$rel
      [ "$(grep -v '^krv:' "$path")" = "$(cat "$was")" ] && [ "$(perms "$path")" = "$(perms "$was")" ] ||
        left+=("$rel") ;;
    *) if [ -d "$path" ]; then
         [ -d "$was" ] || left+=("$rel")
       elif [ ! -f "$path" ] || [ ! -f "$was" ] || ! cmp -s "$path" "$was" ||
            [ "$(perms "$path")" != "$(perms "$was")" ]; then
         left+=("$rel")
       fi ;;
  esac
done < <(find "$cow/upper" -mindepth 2 -print0)
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
groupdel krv # as the administrator would, for the next step

step by-hand "over an install by hand, Ostrelle's package first: the group and folder kept, the group outlives the purge"
groupadd krv
hand_gid=$(getent group krv | cut -d: -f3)
install -d -o root -g krv -m 2750 /var/log/krv
! dpkg -i "$KRV_OSTRELLE_V1" || fail "dpkg installed krv-ostrelle without krv"
run hand-install.log apt --fix-broken install -y "$KRV_V1"
expect_installed "$(dpkg-deb -f "$KRV_V1" Version)" krv krv-ostrelle
[ "$(getent group krv | cut -d: -f3)" = "$hand_gid" ] || fail "the install replaced the group krv made by hand"
expect_perms /var/log/krv "0:$hand_gid 2750"
grep -q "/var/log/krv is root:krv 2750 .*kept as it is" "$work/hand-install.log" ||
  fail "the install did not say that it kept /var/log/krv as it was"
expect_perms /var/lib/krv "0:$hand_gid 2770"
run hand-purge.log dpkg -P krv-ostrelle krv
[ "$(getent group krv | cut -d: -f3)" = "$hand_gid" ] || fail "the purge took the group krv made by hand"
grep -qF "krv: the group krv (gid $hand_gid) stays" "$work/hand-purge.log" || fail "the purge did not say that the group stays"
