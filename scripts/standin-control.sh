#!/usr/bin/env bash
# Sends one control command to the stand-ins of a running scripts/run.sh session; the answer is
# printed in that session's terminal. Commands (see quorvel-standins --help):
#   inbound MAILBOX CALLER   a new inbound fax for MAILBOX (e.g. the fax user) from CALLER
#   fax-status ID STATUS     set a fax's status (e.g. "failed")
#   revoke                   revoke the demo account token
#   new-token                issue a fresh token for the device that last connected
# QUORVEL_RUN_DIR names the session's folder when it is not build/dev/run.
set -euo pipefail
control="${QUORVEL_RUN_DIR:-$(dirname "$0")/../build/dev/run}/control"
if [ ! -p "$control" ]; then
  echo "standin-control.sh: no scripts/run.sh session is running" >&2
  exit 1
fi
[ $# -gt 0 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
# The stand-ins keep the pipe open while they run, so the write goes through at once; a session
# that was killed leaves a pipe that nobody reads, and the write would wait for ever.
if ! printf '%s\n' "$*" | timeout 5 tee "$control" >/dev/null; then
  echo "standin-control.sh: the stand-ins are not reading $control; is the scripts/run.sh session still running?" >&2
  exit 1
fi
echo "standin-control.sh: sent \"$*\"; the stand-ins answer in the scripts/run.sh session"
