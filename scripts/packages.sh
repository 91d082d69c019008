# The Debian packages the project needs, and the step that installs the missing ones; sourced by
# scripts/test and scripts/demo.
# qt6-base-dev brings Qt Widgets and Test, moc and the offscreen and xcb platforms for Ostrelle;
# xvfb (xvfb-run) and xauth run it without a display; fonts-dejavu-core gives it text to draw.
# libqrencode-dev, zint and zbar-tools check the barcodes independently (the library links none of them).
# ccache keeps the objects of the two builds between runs on one machine. clang checks the fuzz build's sources.
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) makes the Debian package (scripts/package); the package test
# checks it with lintian and installs it, which needs adduser (the package depends on it).
KRV_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libtiff-tools locales
              qt6-base-dev xvfb xauth fonts-dejavu-core libqrencode-dev zint zbar-tools ccache clang
              dpkg-dev lintian adduser)

krv_install_missing() {
  local missing=() p
  for p in "${KRV_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
  fi
}
