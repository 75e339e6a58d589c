#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Quorvel need.
# Safe to run again: packages already present are skipped, apt-get update runs at most once a day.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # core libraries
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libasio-dev libspdlog-dev libfmt-dev
  libhowardhinnant-date-dev libsodium-dev libbrotli-dev libsqlite3-dev libsqlitecpp-dev
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # sidecar: printing, PDF rendering and documents
  libcups2-dev libpoppler-glib-dev libcairo2-dev libpango1.0-dev libtiff-dev libjpeg-dev libpng-dev
  libgdk-pixbuf-2.0-dev fonts-dejavu-core
  # sidecar: scanning (SANE; its "test" backend gives the tests a virtual scanner)
  libsane-dev libsane1 sane-utils
  # fuzz targets (the "fuzz" preset): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # headless runs and black-box tests
  xvfb xauth dbus dbus-x11 webkit2gtk-driver at-spi2-core
  # an XEmbed tray (no StatusNotifierWatcher), where the tray icon is a GTK status icon
  trayer
  cups cups-client printer-driver-cups-pdf poppler-utils libtiff-tools xdg-utils curl python3
  # benchmark floors: the sqlite3 tool beside the address book
  sqlite3
  # the Debian package and its checks (scripts/package.sh, scripts/package_test.sh)
  dpkg-dev file xz-utils lintian desktop-file-utils appstream
)

missing=()
# The page build needs Node.js 20 or newer; the machine image may already ship one outside Debian.
command -v npm >/dev/null 2>&1 || DEB_PACKAGES+=(nodejs npm)
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  stamp=/var/lib/apt/periodic/quorvel-update-stamp
  if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440 2>/dev/null)" ]; then
    $SUDO apt-get update -q
    $SUDO mkdir -p "$(dirname "$stamp")" && $SUDO touch "$stamp"
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's packages, pinned by the committed lock file.
if [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi
