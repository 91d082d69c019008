# The Debian packages the project needs, and the step that installs the missing ones; sourced by
# scripts/test and scripts/demo.
# qt6-base-dev brings Qt Widgets and Test, moc and the offscreen and xcb platforms for Ostrelle;
# xvfb (xvfb-run) and xauth run it without a display; fonts-dejavu-core gives it text to draw.
# libqrencode-dev, zint and zbar-tools check the barcodes independently (the library links none of them).
# ccache keeps the objects of the two builds between runs on one machine. clang checks the fuzz build's sources.
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) makes the Debian packages (scripts/package); the package test
# checks them with lintian and desktop-file-validate (desktop-file-utils) and installs them, which needs
# adduser (krv depends on it).
KRV_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libtiff-tools locales
              qt6-base-dev xvfb xauth fonts-dejavu-core libqrencode-dev zint zbar-tools ccache clang
              dpkg-dev lintian desktop-file-utils adduser)

# Installs the missing packages with apt-get, through sudo unless root. Where that cannot be done (no
# dpkg to tell what is missing, no apt-get, neither root nor sudo, or the install failed) it says in
# one line what is missing and the command for root, and answers 1.
krv_install_missing() {
  local missing=() p
  if ! command -v dpkg >/dev/null 2>&1; then
    echo "packages: dpkg is not here, so the packages this needs cannot be checked: install them by the" \
         "system's own means (Debian names: ${KRV_PACKAGES[*]})" >&2
    return 1
  fi
  for p in "${KRV_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local for_root="apt-get install ${missing[*]}"
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "packages: missing: ${missing[*]}; apt-get is not here to install them: install them by the" \
         "system's own means" >&2
    return 1
  fi
  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "packages: missing: ${missing[*]}; installing them needs root and this user (uid $(id -u)) has" \
           "no sudo: as root, run: $for_root" >&2
      return 1
    fi
    SUDO="sudo"
  fi
  echo "installing: ${missing[*]}"
  if ! $SUDO apt-get update -qq || ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"; then
    echo "packages: installing ${missing[*]} failed (above): as root, run: $for_root" >&2
    return 1
  fi
}
