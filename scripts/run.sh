#!/usr/bin/env bash
# Builds everything and runs Quorvel against local stand-ins of the account backend, the fax
# service and the update feed, with configuration files of its own under build/dev/run/ (the
# developer's real files are left alone). Safe to run again: the demo account and its token stay the same between runs.
#
#   QUORVEL_STANDIN_ACCOUNT_PORT / QUORVEL_STANDIN_FAX_PORT  fixed ports instead of free ones
#   arguments                                               passed on to the application
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
if [ -f ui/package.json ]; then (cd ui && npm run build --silent); fi
cmake --preset dev >/dev/null
cmake --build --preset dev

run_dir="$root/build/dev/run"
mkdir -p "$run_dir/global" "$run_dir/data" "$run_dir/standins"
# The Global file is used only where one exists; seed it so a first run does not write the one
# beside the executable (build/dev/bin/shared), which the unit tests would then read.
[ -e "$run_dir/global/config.json" ] || printf '{}' >"$run_dir/global/config.json"

standin_args=(--state-dir "$run_dir/standins")
[ -n "${QUORVEL_STANDIN_ACCOUNT_PORT:-}" ] && standin_args+=(--account-port "$QUORVEL_STANDIN_ACCOUNT_PORT")
[ -n "${QUORVEL_STANDIN_FAX_PORT:-}" ] && standin_args+=(--fax-port "$QUORVEL_STANDIN_FAX_PORT")

# The stand-ins serve while their standard input is open; as a coprocess that input is a pipe held
# by this script, so they end with it however it ends.
coproc STANDINS { exec "$root/build/dev/bin/quorvel-standins" "${standin_args[@]}"; }
standins_pid=$STANDINS_PID
trap 'kill "$standins_pid" 2>/dev/null || true' EXIT
IFS= read -r ready <&"${STANDINS[0]}" || { echo "run.sh: the stand-ins did not start" >&2; exit 1; }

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

cat <<INFO

  Account backend stand-in: $QUORVEL_QVAPI_URL
  Fax service stand-in:     $QUORVEL_FAX_API_URL
  Update feed stand-in:     $QUORVEL_UPDATE_URL
  Connect with
    Fax User (Domain):      $fax_user
    Authentication Token:   ${token:0:5}-${token:5}
  Configuration:            $run_dir

INFO

app="$root/build/dev/bin/quorvel"
if [ -x "$app" ]; then
  status=0
  "$app" "$@" || status=$?
  exit $status
fi
echo "run.sh: $app is not built yet (the desktop shell is still to come)." >&2
echo "run.sh: the stand-ins keep serving; press Ctrl-C to stop them." >&2
wait "$standins_pid" || true
