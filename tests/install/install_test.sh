#!/usr/bin/env bash
# install_test.sh SOURCE BUILD GENERATOR BUILD_TYPE CXX_FLAGS SANITIZE WERROR CXX
# Configures a library-only build of SOURCE in BUILD, installs it into a temporary prefix, builds
# examples/print_line against the prefix with pkg-config and with CMake, and runs both against krvsim
# with the shipped example entries (share/krv/printer-serial.reg). Removes what it made.
set -euo pipefail
src=$1 build=$2 generator=$3 type=$4 flags=$5 sanitize=$6 werror=$7 cxx=$8
jobs=${KRV_JOBS:-$(nproc 2>/dev/null || echo 2)}

work=$(mktemp -d "${KRV_TEST_ROOT:-/tmp}/krv-install.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$build"
}
trap cleanup EXIT
prefix=$work/prefix
step() { echo "== $*"; }

# the installed libraries carry this build's sanitizers: programs linked against them need them too
san=""
[ -n "$sanitize" ] && san="-fsanitize=$sanitize"

step "configure a library-only build in $build"
cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_CXX_FLAGS="$flags" -DKRV_SANITIZE="$sanitize" -DKRV_WERROR="$werror" \
  -DKRV_TESTS=OFF -DKRV_BENCH=OFF -DKRV_OSTRELLE=OFF >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
if grep -q "^GTest_DIR\|^benchmark_DIR\|^Qt6_DIR" "$build/CMakeCache.txt"; then
  echo "a library-only configure looked for GoogleTest, Google Benchmark or Qt"; exit 1
fi
step "build and install into $prefix"
cmake --build "$build" -j "$jobs" >"$work/build.log" || { tail -50 "$work/build.log"; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in lib/libkrv.so lib/libkrvplatform.so lib/libkopos.a bin/krvreg bin/krvsim lib/pkgconfig/krv.pc \
         lib/cmake/krv/krvConfig.cmake include/krv/opos/devices.h include/krv/opos/constants.h \
         share/krv/printer-serial.reg share/krv/printer-usb.reg share/krv/printer-tcp.reg share/krv/trace.reg; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# from outside the tree: the example's copy in the prefix, built in the work folder
example=$prefix/share/krv/examples/print_line
cd "$work"
step "build the example with pkg-config"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
"$cxx" $san -o print_line_pc "$example/print_line.cpp" $(pkg-config --cflags --libs krv)
step "build the example with CMake"
cmake -S "$example" -B example-build -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$san" >example-configure.log || { cat example-configure.log; exit 1; }
cmake --build example-build >example-build.log || { cat example-build.log; exit 1; }

step "register, import the example entries, start the simulator on COM1"
export KRV_REGISTRY=$work/store/registry.reg KRV_DEVICES=$work/devices KRV_NAMESPACE="krv-install-$$"
unset LD_LIBRARY_PATH
mkdir -p "$work/store" "$KRV_DEVICES"
"$prefix/bin/krvreg" "$prefix/lib/libkrv.so"
"$prefix/bin/krvreg" --import "$prefix/share/krv/printer-serial.reg"
"$prefix/bin/krvreg" --list
"$prefix/bin/krvsim" --pty 1 --type 9 </dev/null >"$work/krvsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  [ -e "$KRV_DEVICES/com1" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/krvsim.log"; exit 1; }
  sleep 0.05
done
[ -e "$KRV_DEVICES/com1" ] || { echo "the simulator did not come up on COM1"; exit 1; }

for program in ./print_line_pc ./example-build/print_line; do
  step "run $program"
  text="printed by $(basename "$program") $$"
  "$program" Printer1 "$text"
  for _ in $(seq 100); do grep -qF "$text" "$work/krvsim.log" && break; sleep 0.05; done
  grep -qF "$text" "$work/krvsim.log" || { echo "the simulator did not receive \"$text\""; cat "$work/krvsim.log"; exit 1; }
done
echo "install test passed"
