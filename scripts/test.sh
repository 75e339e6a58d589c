#!/usr/bin/env bash
# Runs every test: native unit and stand-in tests (ctest), the page's tests (npm test), the
# black-box tests of the real binaries under Xvfb, a short run of the fuzz targets and the Debian
# package's test. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=${QUORVEL_PRESET:-ci}
cmake --preset "$preset" >/dev/null
if [ -f ui/package.json ]; then (cd ui && npm run build --silent); fi
cmake --build --preset "$preset"

status=0
ctest --preset "$preset" -LE blackbox || status=1
if [ -f ui/package.json ]; then (cd ui && npm test --silent) || status=1; fi
if [ -x scripts/blackbox.sh ]; then bash scripts/blackbox.sh "build/$preset" || status=1; fi
# A short bounded run of every fuzz target (clang, ASan + UBSan), so faults found once stay found.
bash scripts/fuzz.sh 20 || status=1
# The release package: built, checked and (as root) installed, updated and purged.
bash scripts/package_test.sh "build/$preset" || status=1
exit $status
