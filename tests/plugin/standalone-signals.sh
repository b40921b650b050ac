#!/usr/bin/env bash
# The standalone application on a virtual display, ended by SIGTERM (as a session manager or `kill` ends it)
# and by SIGINT (Ctrl-C in its terminal): it closes as when its window is closed, with exit status 0, and its
# instance file goes with it instead of being left for others to take for a running instance.
# usage: standalone-signals.sh STANDALONE
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
app=$1
if ! command -v Xvfb >/dev/null; then
    echo "skipped: Xvfb is not installed"
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -KILL "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home
export VORTAKI_LIBRARY=$work/data/Vortaki/Kits
export VORTAKI_FACTORY=$work/factory
export JACK_NO_START_SERVER=1
unset VORTAKI_KIT_FILE VORTAKI_SNAPSHOT VORTAKI_CAPTURE
mkdir -p "$HOME/.config" "$VORTAKI_LIBRARY"
instances=$work/data/Vortaki/instances

start_xvfb "$work/xvfb.log" || exit 1
pids+=("$xvfb_pid")

for signal in TERM INT; do
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    for _ in $(seq 300); do
        compgen -G "$instances/*.json" >/dev/null && break
        sleep 0.1
    done
    if ! compgen -G "$instances/*.json" >/dev/null; then
        echo "no instance file 30 seconds after the start"
        cat "$work/app.log"
        exit 1
    fi

    kill -"$signal" "$app_pid"
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "still running 20 seconds after SIG$signal"
        exit 1
    fi
    status=0
    wait "$app_pid" || status=$?
    unset 'pids[-1]'
    left=$(ls -A "$instances")
    if [ "$status" != 0 ] || [ -n "$left" ]; then
        echo "after SIG$signal: exit status $status, instance files left: ${left:-none}"
        cat "$work/app.log"
        exit 1
    fi
    echo "SIG$signal: closed, its instance file removed"
done
