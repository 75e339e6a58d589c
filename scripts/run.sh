#!/usr/bin/env bash
# Builds the program, its sidecar and the stand-ins, and runs Quorvel against local stand-ins of
# the account backend, the fax service and the update feed, with configuration files of its own
# under build/dev/run/ (the developer's real files are left alone). Safe to run again: the demo
# account and its token stay the same between runs.
#
#   --headless   no display here: run in a private X server (Xvfb) and D-Bus session
#   QUORVEL_STANDIN_ACCOUNT_PORT / QUORVEL_STANDIN_FAX_PORT  fixed ports instead of free ones
#   other arguments                                         passed on to the application
#   QUORVEL_RUN_BUILD_DIR  run the program, sidecar and stand-ins of this build folder as they are
#                          (nothing is installed or built; the tests use their own build)
#   QUORVEL_RUN_DIR        the session's folder instead of build/dev/run
#
# While it runs, the stand-ins take control commands written to the named pipe
# build/dev/run/control, e.g.
#   scripts/standin-control.sh inbound <fax user> 5551234567    (a new inbound fax)
# and print their answers here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

headless=0
app_args=()
for a in "$@"; do
  if [ "$a" = "--headless" ]; then headless=1; else app_args+=("$a"); fi
done
if [ "$headless" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display here (DISPLAY and WAYLAND_DISPLAY are unset); run scripts/run.sh --headless to use a private X server and D-Bus session" >&2
  exit 1
fi
build_dir=${QUORVEL_RUN_BUILD_DIR:-}
if [ "$headless" = 1 ] && [ -z "${QUORVEL_RUN_HEADLESS_INNER:-}" ]; then
  [ -n "$build_dir" ] || bash scripts/setup.sh
  export QUORVEL_RUN_HEADLESS_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "${app_args[@]}"
fi

if [ -z "$build_dir" ]; then
  [ -n "${QUORVEL_RUN_HEADLESS_INNER:-}" ] || bash scripts/setup.sh
  if [ -f ui/package.json ]; then (cd ui && npm run build --silent); fi
  cmake --preset dev >/dev/null
  # Only what running needs; the tests and benchmarks are built by scripts/test.sh.
  cmake --build build/dev --target quorvel fax-sidecar quorvel-standins -- -l 24
  build_dir="$root/build/dev"
fi
bin="$(cd "$build_dir" && pwd)/bin"

run_dir=${QUORVEL_RUN_DIR:-$root/build/dev/run}
mkdir -p "$run_dir/global" "$run_dir/data" "$run_dir/config" "$run_dir/standins"
run_dir=$(cd "$run_dir" && pwd)
# The Global file is used only where one exists; seed it so a first run does not write the one
# beside the executable (build/dev/bin/shared), which the unit tests would then read.
[ -e "$run_dir/global/config.json" ] || printf '{}' >"$run_dir/global/config.json"

# Control commands: every line written to the control pipe goes to the stand-ins, which read it
# themselves; their answers are printed here.
rm -f "$run_dir/control"
mkfifo -m 600 "$run_dir/control"
standin_args=(--state-dir "$run_dir/standins" --control-fifo "$run_dir/control")
[ -n "${QUORVEL_STANDIN_ACCOUNT_PORT:-}" ] && standin_args+=(--account-port "$QUORVEL_STANDIN_ACCOUNT_PORT")
[ -n "${QUORVEL_STANDIN_FAX_PORT:-}" ] && standin_args+=(--fax-port "$QUORVEL_STANDIN_FAX_PORT")

# The stand-ins serve while their standard input is open; as a coprocess that input is a pipe held
# by this script, so they end with it however it ends.
coproc STANDINS { exec "$bin/quorvel-standins" "${standin_args[@]}"; }
standins_pid=$STANDINS_PID
# Bash closes a coprocess's descriptors in every subshell; a copy of its output is an ordinary
# descriptor that the printer below may read.
exec {standins_out}<&"${STANDINS[0]}"
helpers=()
cleanup() {
  kill "$standins_pid" "${helpers[@]}" 2>/dev/null || true
  rm -f "$run_dir/control"
}
trap cleanup EXIT
IFS= read -r ready <&"$standins_out" || { echo "run.sh: the stand-ins did not start" >&2; exit 1; }
(while IFS= read -r answer; do echo "stand-ins: $answer" >&2; done) <&"$standins_out" &
helpers+=($!)

field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
fax_user=$(field fax_user)
token=$(field account_token)
export QUORVEL_QVAPI_URL=$(field qvapi_url)
export QUORVEL_FAX_API_URL=$(field fax_api_url)
# The stand-in feed offers a signed release; the key is this run's own stand-in key.
export QUORVEL_UPDATE_URL=$(field update_url)
export QUORVEL_UPDATE_PUBKEY=$(field update_pubkey)
export QV_GLOBAL_CONFIG_DIR="$run_dir/global"
export XDG_DATA_HOME="$run_dir/data"
export XDG_CONFIG_HOME="$run_dir/config"

control_env=""
[ "$run_dir" = "$root/build/dev/run" ] || control_env="QUORVEL_RUN_DIR=$run_dir "
cat <<INFO

  Account backend stand-in: $QUORVEL_QVAPI_URL
  Fax service stand-in:     $QUORVEL_FAX_API_URL
  Update feed stand-in:     $QUORVEL_UPDATE_URL
  Connect with
    Fax User (Domain):      $fax_user
    Authentication Token:   ${token:0:5}-${token:5}
  Configuration:            $run_dir
  Deliver an inbound fax:   ${control_env}scripts/standin-control.sh inbound $fax_user 5551234567
INFO
[ -n "${QUORVEL_RUN_HEADLESS_INNER:-}" ] && echo "  Display:                  private X server $DISPLAY (nothing is shown on screen)"
echo

status=0
"$bin/quorvel" "${app_args[@]}" {standins_out}<&- || status=$?
exit $status
