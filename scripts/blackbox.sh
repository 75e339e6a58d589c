#!/usr/bin/env bash
# Runs the black-box tests of the real binaries (tests/blackbox/*_blackbox.py, each given the
# build folder) on a private X server (Xvfb) inside a private D-Bus session, with sandboxed
# home and XDG folders. Needs no display of its own: CI runs it headless, as root.
#   scripts/blackbox.sh <build-dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/dev}")

if [ -z "${QUORVEL_BLACKBOX_SESSION:-}" ]; then
  export QUORVEL_BLACKBOX_SESSION=1
  exec dbus-run-session -- bash "$0" "$build"
fi

tmp=$(mktemp -d /tmp/quorvel-blackbox.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# WebKit draws nothing under Xvfb with accelerated compositing on.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1

# Xvfb picks a free display and writes its number once it accepts clients.
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display <"$tmp/display"
export DISPLAY=":$display"

status=0
for t in tests/blackbox/${QUORVEL_BLACKBOX_ONLY:-*}_blackbox.py; do
  [ -e "$t" ] || continue
  echo "== $t"
  python3 "$t" "$build" || status=1
done
# The sidecar's print dialog needs this display too; ctest runs these tests without one (skipped).
if [ -z "${QUORVEL_BLACKBOX_ONLY:-}" ] && [ -x "$build/bin/test_fax_sidecar" ]; then
  echo "== print dialog"
  "$build/bin/test_fax_sidecar" --gtest_filter='PrintDialogTest.*' --gtest_brief=1 || status=1
fi
exit $status
