#!/usr/bin/env bash
# Builds the Debian package build/release/package/quorvel_<version>_amd64.deb: the page, then a
# release build of the program and its sidecar, then CPack. Arguments go to the configure step,
# e.g. the update feed and the key that signs its packages:
#
#   scripts/package.sh -DQUORVEL_UPDATE_URL=https://releases.example.com/quorvel/update.json \
#                      -DQUORVEL_UPDATE_PUBKEY=<152-character base64 of the minisign public key>
#
#   QUORVEL_PACKAGE_BUILD_DIR  another build folder (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${QUORVEL_PACKAGE_BUILD_DIR:-build/release}
# A release configuration needs a built page, and the page carries the version the configuration
# settles (QUORVEL_PACKAGE_VERSION, else the project's): build it once to configure, then with
# that version.
[ -e ui/dist/index.html ] || (cd ui && npm run build --silent)
cmake --preset release -B "$build_dir" "$@" >/dev/null
version=$(cat "$build_dir/quorvel-version")
(cd ui && QUORVEL_VERSION="$version" npm run build --silent)
cmake --build "$build_dir" --target quorvel fax-sidecar package_docs -- -l 24
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/package/*.deb
