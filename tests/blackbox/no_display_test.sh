#!/usr/bin/env bash
# Without a display, the README's first command and the program itself each end in one line that
# says so and how to run headless, never in a toolkit warning.
#   no_display_test.sh <source dir> <bin dir>
set -uo pipefail
src=$1 bin=$2
status=0

expect_one_line() {
  local what=$1 want=$2
  shift 2
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne 1 ] || [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ] || [[ $out != *"$want"* ]]; then
    echo "FAIL $what: exit $rc, output:"
    printf '%s\n' "$out"
    status=1
  else
    echo "ok   $what: $out"
  fi
}

expect_one_line "run.sh" "run scripts/run.sh --headless" bash "$src/scripts/run.sh"
expect_one_line "quorvel" "headless with: dbus-run-session -- xvfb-run -a quorvel" "$bin/quorvel"
exit $status
