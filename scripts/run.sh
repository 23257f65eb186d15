#!/usr/bin/env bash
# Installs what is missing, builds, starts the local demo PACS (unless
# something already listens on its port), seeds it once, and starts the
# program. The demo PACS is stopped when the program exits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

started=0
status=0
bash scripts/demo_pacs.sh start || status=$?
case "$status" in
  0) started=1 ;;
  3) ;;  # someone else's PACS on the port: used as it is, not seeded
  *) echo "run.sh: the demo PACS did not start; the program starts without it" >&2 ;;
esac
if [ "$started" = 1 ]; then
  trap 'bash scripts/demo_pacs.sh stop' EXIT
  bash scripts/demo_pacs.sh seed || echo "run.sh: seeding the demo PACS failed; the next run tries again" >&2
fi

status=0
build/bin/velmora "$@" || status=$?
exit "$status"
