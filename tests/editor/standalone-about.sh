#!/usr/bin/env bash
# The standalone application's Options menu, on a virtual display, has an About entry last, and choosing
# it opens the About box.
# usage: standalone-about.sh STANDALONE
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
app=$1
for tool in Xvfb xdotool; do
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
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home VORTAKI_LIBRARY=$work/library VORTAKI_FACTORY=$work/factory
unset VORTAKI_KIT_FILE VORTAKI_SNAPSHOT VORTAKI_CAPTURE
mkdir -p "$HOME/.config" "$VORTAKI_LIBRARY"
start_xvfb "$work/xvfb.log" || exit 1
pids+=($xvfb_pid)

"$app" >"$work/app.log" 2>&1 &
pids+=($!)

wait_for() { # wait_for NAME [TICKS]: the id of a visible window of that name, within TICKS fifths of a second
    local tick id
    for tick in $(seq "${2:-100}"); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

window=$(wait_for '^Vortaki$') || { echo "the standalone showed no window"; cat "$work/app.log"; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
# The Options button sits at the left of the window's own title bar; Up from the menu's top wraps to its
# last entry. On a busy machine the keys may come before the menu takes them: then the menu is closed and
# opened again, three times at most.
for try in 1 2 3; do
    xdotool mousemove $((X + 20)) $((Y + 12)) click 1
    if ! wait_for '^menu$' >/dev/null; then
        echo "the Options button opened no menu"
        exit 1
    fi
    sleep 0.3
    xdotool key Up Return
    if wait_for '^About Vortaki$' 25 >/dev/null; then
        echo "the Options menu's About entry opens the About box"
        exit 0
    fi
    xdotool key Escape
    sleep 0.5
done
echo "the Options menu's last entry opened no About box"
exit 1
