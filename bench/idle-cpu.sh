#!/usr/bin/env bash
# What an idle instance costs: the CPU time of a jalv process holding the LV2 bundle, playing nothing, over
# SECONDS (10 unless given), as a percentage of one core, read from /proc before and after. Two cases: the
# console jalv (no window, as on a build machine) and jalv.gtk3 with the plug-in's editor open on a virtual
# display. Both run on jackd's dummy driver at 48 kHz and 256 samples, like the tests. The wake-ups are the
# times its threads went to sleep, from /proc as well (JACK's process callback alone is 187.5 a second).
#   bench/idle-cpu.sh BUNDLE [URI] [SECONDS]
set -euo pipefail
here=$(dirname "$0")
source "$here/../tests/xvfb.sh"
source "$here/../tests/jackd.sh"
bundle=$(realpath "$1")
uri=${2:-http://vortaki.invalid/plugins/vortaki}
seconds=${3:-10}

for tool in jalv jalv.gtk3 jackd Xvfb; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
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

export HOME=$work/home XDG_RUNTIME_DIR=$work/run LV2_PATH=$work/lv2 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export VORTAKI_LIBRARY=$work/kits VORTAKI_FACTORY=$work/no-factory
unset VORTAKI_KIT_FILE
mkdir -p "$HOME" "$LV2_PATH" "$VORTAKI_LIBRARY"
mkdir -m 700 "$XDG_RUNTIME_DIR"
ln -s "$bundle" "$LV2_PATH/Vortaki.lv2"

start_jackd "$work/jackd.log" -r -S -d dummy -r 48000 -p 256 >/dev/null || { echo "no JACK server" >&2; exit 1; }
pids+=($jackd_pid)
start_xvfb "$work/xvfb.log" >/dev/null || { echo "no virtual display" >&2; exit 1; }
pids+=($xvfb_pid)

ticks() { # PID: user and system time so far, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}
switches() { # PID: how often its threads have gone to sleep so far
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'
}

measure() { # NAME COMMAND...
    local name=$1 pid before after
    shift
    mkfifo "$work/$name.in"
    exec 3<>"$work/$name.in"
    "$@" <"$work/$name.in" >"$work/$name.log" 2>&1 &
    pid=$!
    pids+=($pid)
    # Settled: the ports are there and the editor, if any, has drawn its first frames.
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q "^$name:" && break
        sleep 0.1
    done
    sleep 3
    kill -0 "$pid" 2>/dev/null || { echo "$name ended:" >&2; cat "$work/$name.log" >&2; exit 1; }
    before=$(ticks "$pid") slept=$(switches "$pid")
    sleep "$seconds"
    after=$(ticks "$pid") woke=$(switches "$pid")
    exec 3>&-
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v t=$((after - before)) -v w=$((woke - slept)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" -v n="$name" \
        'BEGIN { printf "%-18s %5.2f %% of a core, %6.0f wake-ups a second\n", n, 100 * t / hz / s, w / s }'
}

DISPLAY=:none measure idle-console jalv -n idle-console "$uri"
measure idle-editor-open jalv.gtk3 --jack-name idle-editor-open "$uri"
