#!/usr/bin/env bash
# The standalone application opens its screen at the largest scale whose window fits the display, or at the
# scale chosen last where that fits: on virtual displays of a laptop's and a desktop's size, the picture the
# screen draws (its snapshot) is 600 x 598 or 900 x 897, and the window stays on the display.
# usage: standalone-scale.sh STANDALONE
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
app=$1
for tool in Xvfb python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
}
trap 'cleanup; rm -rf "$work"' EXIT

# opens DISPLAY_SIZE SAVED_SCALE EXPECTED_WIDTH EXPECTED_HEIGHT: runs the standalone on a display of that
# size (with that scale in its settings, or none for "-") until its first snapshot, and checks its size.
opens() {
    local size=$1 saved=$2 width=$3 height=$4 run
    run=$work/$size-$saved
    mkdir -p "$run/home/.config" "$run/library"
    export HOME=$run/home XDG_CONFIG_HOME=$run/home/.config VORTAKI_LIBRARY=$run/library \
        VORTAKI_FACTORY=$run/factory VORTAKI_SNAPSHOT=$run/snap.png
    unset VORTAKI_KIT_FILE VORTAKI_CAPTURE
    if [ "$saved" != - ]; then
        mkdir -p "$XDG_CONFIG_HOME/Vortaki"
        echo "{ \"scale\": $saved }" >"$XDG_CONFIG_HOME/Vortaki/settings.json"
    fi
    start_xvfb "$run/xvfb.log" "$size" || exit 1
    pids+=($xvfb_pid)
    "$app" >"$run/app.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 300); do
        [ -s "$run/snap-1.png" ] && break
        sleep 0.1
    done
    sleep 0.3
    if [ ! -s "$run/snap-1.png" ]; then
        echo "$size: no snapshot after 30 seconds"
        cat "$run/app.log"
        exit 1
    fi
    local shown
    shown=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", data[16:24]))' "$run/snap-1.png")
    if [ "$shown" != "${width}x${height}" ]; then
        echo "$size with saved scale $saved: the screen is $shown, not ${width}x${height}"
        exit 1
    fi
    if command -v xdotool >/dev/null; then
        local window
        window=$(xdotool search --onlyvisible --name '^Vortaki$' 2>/dev/null | head -1) || true
        if [ -n "$window" ]; then
            eval "$(xdotool getwindowgeometry --shell "$window")"
            if ((HEIGHT > ${size#*x} || WIDTH > ${size%x*})); then
                echo "$size: the window is ${WIDTH}x${HEIGHT}, larger than the display"
                exit 1
            fi
        fi
    fi
    echo "$size, saved scale $saved: the screen opens at ${width}x${height}"
    cleanup
}

opens 1366x768 - 600 598
opens 1920x1080 - 900 897
opens 2560x1440 - 1200 1196
opens 1920x1080 2 600 598   # the scale chosen last
opens 1366x768 4 600 598    # but never one that does not fit
