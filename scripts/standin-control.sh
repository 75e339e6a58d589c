#!/usr/bin/env bash
# Sends one control command to the stand-ins of a running scripts/run.sh session; the answer is
# printed in that session's terminal. Commands (see quorvel-standins --help):
#   inbound MAILBOX CALLER   a new inbound fax for MAILBOX (e.g. the fax user) from CALLER
#   fax-status ID STATUS     set a fax's status (e.g. "failed")
#   revoke                   revoke the demo account token
#   new-token                issue a fresh token for the device that last connected
set -euo pipefail
control="$(dirname "$0")/../build/dev/run/control"
if [ ! -p "$control" ]; then
  echo "standin-control.sh: no scripts/run.sh session is running" >&2
  exit 1
fi
[ $# -gt 0 ] || { sed -n '2,8p' "$0" >&2; exit 2; }
echo "$*" >"$control"
