#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need,
# but only those that are missing: naming an installed package would upgrade it.
set -euo pipefail

PKGS=(
  g++ cmake ninja-build python3 pkg-config
  qtbase5-dev qtdeclarative5-dev
  libqt5websockets5-dev libqt5serialport5-dev qtmultimedia5-dev
  libqt5sql5-sqlite libsqlite3-dev sqlite3
  qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-window2
  qml-module-qtmultimedia libqt5multimedia5-plugins qml-module-qttest
  libcrypt-dev openssl dbus-daemon dbus-bin util-linux libbenchmark-dev
  fonts-dejavu-core xvfb xauth
  clang libclang-rt-14-dev lld
)

missing=()
for p in "${PKGS[@]}"; do
  # dpkg -s also succeeds for removed-but-not-purged packages; ask for the state.
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != installed ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "== installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
log=$(mktemp)
export DEBIAN_FRONTEND=noninteractive
{ $SUDO apt-get -o DPkg::Lock::Timeout=300 update &&
  $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"; } \
  </dev/null >"$log" 2>&1 || { tail -50 "$log"; exit 1; }
rm -f "$log"
