#!/usr/bin/env bash
# The program's command line: --help and -h print the options and exit 0, an unknown option is
# named in one line and exits 2, and none of them starts anything (no display is needed, no log
# is written, no sidecar is started). The manual page lists the options --help lists.
#   command_line_test.sh <source dir> <bin dir>
set -uo pipefail
src=$1 bin=$2
status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A sidecar that leaves a mark if it is ever started.
printf '#!/bin/sh\ntouch "%s/sidecar-started"\n' "$tmp" >"$tmp/sidecar"
chmod +x "$tmp/sidecar"

fail() {
  echo "FAIL $*"
  status=1
}

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" \
    XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" FAX_SIDECAR_PATH="$tmp/sidecar" \
    "$bin/quorvel" "$@" >"$tmp/out" 2>"$tmp/err"
}

nothing_started() {
  [ ! -e "$tmp/data/com.brightwell.quorvel/logs" ] || fail "$1: a log folder was created"
  [ ! -e "$tmp/sidecar-started" ] || fail "$1: the sidecar was started"
}

for flag in --help -h; do
  run "$flag"
  rc=$?
  [ "$rc" -eq 0 ] || fail "$flag: exit $rc"
  head -n1 "$tmp/out" | grep -qx 'Usage: quorvel \[OPTION\.\.\.\]' || fail "$flag: no usage line"
  [ ! -s "$tmp/err" ] || fail "$flag: wrote to standard error: $(cat "$tmp/err")"
  nothing_started "$flag"
done

# The long options --help names, and those the manual page names, are the same list.
run --help
help_options=$(grep -oE -- '--[a-z]+(-[a-z]+)*' "$tmp/out" | sort -u)
man_options=$(sed 's/\\-/-/g' "$src/packaging/quorvel.1" | grep -oE -- '--[a-z]+(-[a-z]+)*' | sort -u)
[ "$help_options" = "$man_options" ] ||
  fail "options differ: --help: $(echo $help_options); manual page: $(echo $man_options)"

for args in "--bogus" "--automation --bogus --version"; do
  # shellcheck disable=SC2086
  run $args
  rc=$?
  [ "$rc" -eq 2 ] || fail "$args: exit $rc"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q -- "'--bogus'" "$tmp/err" ||
    fail "$args: not one line naming --bogus: $(cat "$tmp/err")"
  [ ! -s "$tmp/out" ] || fail "$args: wrote to standard output"
  nothing_started "$args"
done

[ "$status" -eq 0 ] && echo "ok   --help, -h and an unknown option start nothing"
exit $status
