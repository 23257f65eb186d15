#!/usr/bin/env bash
# The local demo PACS: an Orthanc on this machine with sample studies.
#
#   scripts/demo_pacs.sh start   starts it; exit 0 when started (or already
#                                running from this folder), 3 when something
#                                else listens on the port (then it is left
#                                alone), 1 when it did not come up
#   scripts/demo_pacs.sh seed    stores the sample studies once
#   scripts/demo_pacs.sh stop    stops the instance that start started
#
# VELMORA_DEMO_DIR   data folder (default: the user's data folder/Velmora/demo-pacs)
# VELMORA_DEMO_PORT  DICOM port on 127.0.0.1 (default 4242)
# VELMORA_BIN_DIR    where the build put velmora-demo-seed (default build/bin)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${VELMORA_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/Velmora/demo-pacs}"
port="${VELMORA_DEMO_PORT:-4242}"
bin="${VELMORA_BIN_DIR:-$root/build/bin}"
orthanc="${VELMORA_ORTHANC:-/usr/sbin/Orthanc}"
config="$dir/orthanc.json"
pidfile="$dir/orthanc.pid"
log="$dir/orthanc.log"
marker="$dir/seeded"

say() { echo "demo PACS: $*" >&2; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# The pid in the pid file, when that process is still this folder's Orthanc.
our_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid="$(cat "$pidfile")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$config" || return 1
  echo "$pid"
}

write_config() {
  # Only the program's AE title, from this machine, may query, retrieve and
  # store; HTTP is off (the demo record's REST port is 443, which this
  # instance does not serve).
  cat >"$config" <<EOF
{
  "Name": "Velmora demo PACS",
  "StorageDirectory": "$dir/storage",
  "IndexDirectory": "$dir/storage",
  "Plugins": [],
  "HttpServerEnabled": false,
  "RemoteAccessAllowed": false,
  "AuthenticationEnabled": true,
  "DicomServerEnabled": true,
  "DicomPort": $port,
  "DicomAet": "ORTHANC",
  "DicomCheckCalledAet": true,
  "DicomCheckModalityHost": true,
  "DicomAlwaysAllowEcho": false,
  "DicomAlwaysAllowStore": false,
  "DicomModalities": {
    "velmora": {
      "AET": "VELMORA_SCP", "Host": "127.0.0.1", "Port": 11113,
      "AllowEcho": true, "AllowFind": true, "AllowGet": true, "AllowMove": true, "AllowStore": true
    }
  },
  "AcceptedTransferSyntaxes": ["*"],
  "UnknownSopClassAccepted": true,
  "OverwriteInstances": true,
  "SaveJobs": false,
  "StableAge": 1,
  "DicomScuTimeout": 10
}
EOF
}

start() {
  local pid
  if pid="$(our_pid)" && listening; then
    # Left running by a run that ended early: adopted, so it is stopped again.
    say "already running on 127.0.0.1:$port (process $pid); using it"
    return 0
  fi
  if listening; then
    say "something already listens on 127.0.0.1:$port; using it"
    return 3
  fi
  [ -x "$orthanc" ] || { say "$orthanc is not installed (scripts/setup.sh installs it)"; return 1; }
  local shim="$bin/libvelmora-loopback-bind.so"
  [ -f "$shim" ] || { say "$shim is missing; build first (scripts/build.sh)"; return 1; }
  mkdir -p "$dir/storage"
  write_config
  # Orthanc binds every address; the preloaded shim turns that into the
  # loopback. TCP_NODELAY makes DCMTK turn off Nagle's delay, which otherwise
  # costs each stored or sent instance some 40 ms.
  TCP_NODELAY=1 LD_PRELOAD="$shim" "$orthanc" "$config" >>"$log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$pidfile"
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      say "Orthanc ended at start; the end of $log:"
      tail -n 20 "$log" >&2
      rm -f "$pidfile"
      return 1
    fi
    if listening; then
      say "listening on 127.0.0.1:$port (AE ORTHANC), process $pid, data in $dir"
      return 0
    fi
    sleep 0.1
  done
  say "Orthanc did not listen on 127.0.0.1:$port within 30 s"
  stop
  return 1
}

stop() {
  local pid
  if ! pid="$(our_pid)"; then
    rm -f "$pidfile"
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -f "$pidfile"
  say "stopped (process $pid)"
}

seed() {
  if [ -f "$marker" ]; then
    say "already seeded ($marker)"
    return 0
  fi
  local tool="$bin/velmora-demo-seed"
  [ -x "$tool" ] || { say "$tool is missing; build first (scripts/build.sh)"; return 1; }
  say "storing the sample studies"
  "$tool" --host 127.0.0.1 --port "$port" --aet VELMORA_SCP --called ORTHANC
  date -u +%Y-%m-%dT%H:%M:%SZ >"$marker"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  seed) seed ;;
  *) echo "usage: $0 start|seed|stop" >&2; exit 2 ;;
esac
