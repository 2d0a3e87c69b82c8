#!/usr/bin/env bash
# Installs what is missing, from Debian's packages; run as root (or with sudo
# available) on a fresh machine.
#   bash scripts/deps.sh build   what building and converting need
#   bash scripts/deps.sh         that and everything the tests use
set -euo pipefail

BUILD=(
  cmake make g++ pkg-config
  zlib1g-dev libarchive-dev
)
TEST=(
  googletest libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  valgrind
  netpbm imagemagick
  g++-powerpc-linux-gnu qemu-user
  hyperfine time
  hfsutils macutils zip unar
  libgdk-pixbuf-2.0-dev libglib2.0-bin shared-mime-info
  eog xvfb xauth x11-apps dbus bubblewrap
  qtbase5-dev qt6-base-dev gwenview kio-extras libkf5kio-dev
  python3 python3-pil python3-pytest python3-gi gir1.2-gnomedesktop-3.0
  emscripten chromium
  debhelper dh-python help2man lintian fakeroot dpkg-dev qtbase5-dev qt6-base-dev
  python3-build python3-venv python3-pip python3-setuptools python3-wheel
)

PACKAGES=("${BUILD[@]}")
[ "${1:-all}" = build ] || PACKAGES+=("${TEST[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
