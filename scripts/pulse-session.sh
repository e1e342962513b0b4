#!/usr/bin/env bash
# pulse-session.sh COMMAND [ARGS...]: runs COMMAND with a private PulseAudio
# server of its own (a null sink at 44100 Hz, 16-bit stereo, which plays to
# nowhere at the device's pace), so that the programs it runs have a sound
# device; no other server is touched. The exit status is COMMAND's.
set -euo pipefail
session=$(mktemp -d "${TMPDIR:-/tmp}/vuq-pulse.XXXXXX")
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>>"$session/server.log" && wait "$server" 2>>"$session/server.log"
    rm -rf "$session"
}
trap cleanup EXIT
mkdir -p "$session/home" "$session/run"
chmod 700 "$session/run"
export HOME=$session/home XDG_RUNTIME_DIR=$session/run PULSE_RUNTIME_PATH=$session/run
export PULSE_SERVER=unix:$session/native PULSE_SINK=vuqnull DBUS_SESSION_BUS_ADDRESS=
: | pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    --realtime=no --high-priority=no --log-target=stderr --log-level=error \
    -L "module-null-sink sink_name=vuqnull rate=44100 format=s16le channels=2" \
    -L "module-native-protocol-unix socket=$session/native auth-anonymous=1" 2>"$session/server.log" &
server=$!
for _ in $(seq 100); do
    [ -S "$session/native" ] && pactl info >"$session/probe.log" 2>&1 && break
    sleep 0.1
done
pactl info >"$session/probe.log" 2>&1 || { echo "pulse-session.sh: the PulseAudio server did not come up" >&2; cat "$session/server.log" >&2; exit 1; }
status=0
"$@" || status=$?
exit $status
