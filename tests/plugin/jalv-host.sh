#!/usr/bin/env bash
# The built LV2 bundle in a real host: jalv on jackd's dummy driver, with a JACK server, a home, a library and
# (for the window) a display of this run's own, so that runs side by side never meet.
#   jalv-host.sh plays-midi PROBE VORTAKI BUNDLE URI:     a MIDI file played into jalv sounds each hit at its
#                                                         time, with silence between, idle no thread sleeps
#                                                         by the clock, and jalv ends the plug-in cleanly
#   jalv-host.sh restores-state PROBE VORTAKI BUNDLE URI: a state saved from jalv's window, with a kit and a
#                                                         moved parameter, comes back in a new jalv
#   jalv-host.sh refuses-hostile-state PROBE VORTAKI BUNDLE URI: a state whose text claims a length below 0
#                                                         or past 2^31 leaves jalv running, the plug-in
#                                                         playing, and jalv ends it cleanly
#   jalv-host.sh program-change PROBE VORTAKI BUNDLE URI: a MIDI program change loads that entry of the
#                                                         library listing; one past the listing is logged
# PROBE is the tests' JACK client (vk_jack_probe), VORTAKI the command-line tool.
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
source "$(dirname "$0")/../jackd.sh"
mode=$1 probe=$2 vortaki=$3 bundle=$4 uri=$5

need=(jalv jackd jack_lsp)
[ "$mode" = restores-state ] && need+=(jalv.gtk3 Xvfb xdotool)
for tool in "${need[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no LV2 bundle at $bundle"; exit 1; }
bundle=$(realpath "$bundle")

work=$(mktemp -d)
pids=()
# Asks a process to end, then ends it.
stop() {
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    local i
    [ -n "${jalv_in:-}" ] && exec {jalv_in}>&-
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop "${pids[i]}"
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 20 "$log"; }
    done
    exit 1
}

export HOME=$work/home XDG_RUNTIME_DIR=$work/run LV2_PATH=$work/lv2
export VORTAKI_LIBRARY=$work/share/Vortaki/Kits VORTAKI_FACTORY=$work/no-factory
unset VORTAKI_KIT_FILE XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY
mkdir -p "$HOME" "$LV2_PATH" "$VORTAKI_LIBRARY"
mkdir -m 700 "$XDG_RUNTIME_DIR"
ln -s "$bundle" "$LV2_PATH/Vortaki.lv2"
instances=$work/share/Vortaki/instances

# A kit whose two pads ring out in 50 ms, so that the silence between hits shows.
kit=$work/kits/probe
mkdir -p "$kit"
cat >"$kit/kit.json" <<'EOF'
{"vortaki": 1, "name": "Jalv Probe", "id": "jalv-probe", "pads": [
  {"name": "LOW", "note": 36, "vary": 0,
   "layers": [{"source": {"type": "sine"}, "pitch": {"start": 220}, "amp": {"decay": 0.05}}]},
  {"name": "HIGH", "note": 38, "vary": 0,
   "layers": [{"source": {"type": "sine"}, "pitch": {"start": 660}, "amp": {"decay": 0.05}}]}]}
EOF

# A standard MIDI file, one track at 480 ticks a quarter note and the default 120 beats a minute (960 ticks a
# second): notes 36 at 0.25 and 0.75 s, 38 at 0.5 and 1.0 s, each held 0.05 s.
first='\x81\x70' next='\x81\x40' hold='\x30' # ticks to the first note, from a note's end to the next, held
track="$first\x90\x24\x64$hold\x80\x24\x00$next\x90\x26\x64$hold\x80\x26\x00"
track+="$next\x90\x24\x64$hold\x80\x24\x00$next\x90\x26\x64$hold\x80\x26\x00\x00\xff\x2f\x00"
length=$(printf "$track" | wc -c)
printf "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x$(printf %02x "$length")$track" \
    >"$work/pattern.mid"
low=0.25,0.75 high=0.5,1.0 all=0.25,0.5,0.75,1.0

start_jackd "$work/jackd.log" -r -S -d dummy -r 48000 -p 256 || fail "no JACK server"
pids+=($jackd_pid)

# Starts a jalv (the command given, in the background, its output in LOG) and waits until its instance file
# names the kit. JACK may turn away a client that comes while it still clears away one that has just left:
# a jalv that ends without having joined JACK (or, on a busy machine, without its display) is started again a
# second later.
start_jalv() { # KIT LOG COMMAND...
    local kit=$1 log=$2 attempt
    shift 2
    for attempt in 1 2 3; do
        # The caller's input, not the /dev/null a background command gets, and without our end of its pipe.
        (
            [ -z "${jalv_in:-}" ] || exec {jalv_in}>&-
            exec "$@"
        ) <&0 >"$log" 2>&1 &
        jalv_pid=$!
        pids+=($jalv_pid)
        for _ in $(seq 150); do
            if "$vortaki" instances --json 2>/dev/null | grep -qF "\"kit\": \"$kit\""; then
                return 0
            fi
            kill -0 "$jalv_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$jalv_pid" 2>/dev/null &&
            fail "no instance showed the kit \"$kit\" within 15 s; instances: $("$vortaki" instances 2>&1)"
        grep -q "^JACK Name:" "$log" && fail "jalv ended before its instance showed the kit \"$kit\""
        sleep 1
    done
    fail "jalv could not join the JACK server in $attempt attempts"
}

# Console jalv under a JACK client name, reading commands from a pipe that it takes as the end when it closes.
# It runs without a display, as on a build machine: JUCE takes an unset DISPLAY for :0, which may be another
# test's virtual display that goes away under it, so it gets a display name that cannot be opened.
start_console() { # KIT NAME JALV-OPTIONS...
    local kit=$1 name=$2
    shift 2
    mkfifo "$work/$name.in"
    exec {jalv_in}<>"$work/$name.in"
    DISPLAY=:none start_jalv "$kit" "$work/$name.log" jalv -n "$name" "$@" "$uri" <"$work/$name.in"
}

# Plays the pattern into jalv's MIDI input and records its main and second outputs (channels 1-2 and 3-4).
# A busy machine may miss a cycle (an xrun), which leaves a gap in the recording: then it plays again.
play() { # NAME WAV
    local status
    for _ in 1 2 3; do
        status=0
        timeout 60 "$probe" play "$work/pattern.mid" --to "$1:in" --seconds 1.4 --out "$2" --wait 20 \
            --record "$1:audio_out_1,$1:audio_out_2,$1:audio_out_3,$1:audio_out_4" || status=$?
        [ "$status" -eq 3 ] || break
    done
    [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the pattern did not play"
}

hits() { # WAV HIT-OPTIONS...
    "$probe" hits "$@" || fail "the recording $(basename "$1") does not hold the hits played (options ${*:2})"
}

case $mode in
plays-midi)
    VORTAKI_KIT_FILE=$kit start_console "Jalv Probe" vkhost
    play vkhost "$work/played.wav"
    hits "$work/played.wav" --at "$all" --on 1,2 --quiet 3,4
    # Idle, no thread of jalv's sleeps by the clock: the plug-in's message thread waits for its events (it
    # used to sleep 1 ms at a time, about a thousand wake-ups a second). Where the kernel does not say what a
    # thread waits in, nothing is seen.
    for _ in $(seq 20); do
        for task in /proc/"$jalv_pid"/task/*; do
            case $(cat "$task/wchan" 2>/dev/null) in
            *nanosleep*) fail "a thread of jalv ($(cat "$task/comm")) sleeps by the clock while the plug-in is idle" ;;
            esac
        done
        sleep 0.05
    done
    # The check is not blind: a hit asked for where none was played is found missing.
    if "$probe" hits "$work/played.wav" --at 0.25,0.5,0.625,0.75,1.0 --on 1,2 >/dev/null; then
        fail "the check found a hit at 0.625 s, where none was played"
    fi

    # End of input ends jalv, which deletes the plug-in; its instance file goes with it.
    exec {jalv_in}>&-
    for _ in $(seq 100); do
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$jalv_pid" 2>/dev/null && fail "jalv did not end within 10 s of the end of its input"
    wait "$jalv_pid" || fail "jalv ended with status $?"
    if compgen -G "$instances/*.json" >/dev/null; then
        fail "the instance file outlived the plug-in: $(ls "$instances")"
    fi
    echo "jalv played the MIDI file's 4 hits at their times and ended the plug-in cleanly"
    ;;
restores-state)
    start_xvfb "$work/xvfb.log" || fail "no virtual display"
    pids+=($xvfb_pid)
    export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

    # First run, in jalv's window (its own controls, not the plug-in's editor): the probe kit from
    # VORTAKI_KIT_FILE and pad 1 moved to the second output, through the parameter jalv names
    # vortaki_pad1_out.
    VORTAKI_KIT_FILE=$kit start_jalv "Jalv Probe" "$work/vksave.log" \
        jalv.gtk3 --generic-ui --jack-name vksave -c vortaki_pad1_out=1 "$uri" </dev/null

    # File > Save (Ctrl+S) opens a folder dialog; the folder's path is typed as a user would. Its name field
    # completes what is typed and Return may take the completion first, so Return goes until the dialog closes.
    state=$work/saved-state
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vortaki$' | head -n 1) || true
    [ -n "$window" ] || fail "jalv.gtk3 showed no window"
    timeout 10 xdotool windowfocus --sync "$window" key ctrl+s || fail "could not reach jalv's window"
    dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^Save State$' | head -n 1) || true
    [ -n "$dialog" ] || fail "Ctrl+S opened no Save State dialog"
    timeout 20 xdotool windowfocus --sync "$dialog" key ctrl+a type --delay 5 "$state" ||
        fail "could not type the path into the dialog"
    for _ in $(seq 30); do
        sleep 0.3
        xdotool search --onlyvisible --name '^Save State$' >/dev/null || break
        xdotool key Return
    done
    for _ in $(seq 100); do
        [ -s "$state/state.ttl" ] && break
        sleep 0.1
    done
    [ -s "$state/state.ttl" ] || fail "jalv wrote no state.ttl into $state"
    grep -qF "$uri" "$state/state.ttl" || fail "the saved state does not name the plug-in"
    stop "$jalv_pid"

    # Second run, a console jalv with nothing but the saved state: no VORTAKI_KIT_FILE, an empty library
    # (whose first kit would be the built-in one) and no instance file left from the first run.
    rm -rf "$instances"
    start_console "Jalv Probe" vkload -l "$state"
    play vkload "$work/restored.wav"
    # Pad 2 stays on the main output, pad 1 sounds on the second one only.
    hits "$work/restored.wav" --at "$high" --on 1,2
    hits "$work/restored.wav" --at "$low" --on 3,4
    echo "a state saved by jalv brought the kit \"Jalv Probe\" and pad 1's output back into a new jalv"
    ;;
refuses-hostile-state)
    # The wrapper keeps the state as text, the length of the bytes it holds, a '.' and their base64. The
    # length is what gets allocated: read as an int, a negative one (or one past 2^31, which wraps) asks for
    # about 2^64 bytes. The kit comes from VORTAKI_KIT_FILE, so the pattern sounds whatever the state held.
    for length in -1 3000000000; do
        name=vkhostile${length#-}
        state=$work/$name
        mkdir -p "$state"
        cat >"$state/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:seeAlso <state.ttl> .
EOF
        cat >"$state/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$uri> ; state:state [ <$uri:StateString> "$length.AAAA" ] .
EOF
        VORTAKI_KIT_FILE=$kit start_console "Jalv Probe" "$name" -l "$state"
        # jalv restores the state before it makes its ports; it must live on to make them.
        for _ in $(seq 100); do
            kill -0 "$jalv_pid" 2>/dev/null || fail "jalv died restoring a state that claims the length $length"
            jack_lsp 2>/dev/null | grep -qx "$name:audio_out_1" && break
            sleep 0.1
        done
        play "$name" "$work/$name.wav"
        hits "$work/$name.wav" --at "$all" --on 1,2 --quiet 3,4
        exec {jalv_in}>&-
        for _ in $(seq 100); do
            kill -0 "$jalv_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$jalv_pid" 2>/dev/null && fail "jalv did not end within 10 s of the end of its input"
        wait "$jalv_pid" || fail "jalv, given the length $length, ended with status $?"
        grep -qF "the saved state was not restored: it claims more bytes than it holds" "$work/$name.log" ||
            fail "the plug-in did not say that it refused the state claiming the length $length"
    done
    echo "states claiming the lengths -1 and 3000000000 left jalv running and the plug-in playing"
    ;;
program-change)
    # The listing: the built-in kit (entry 1), the probe kit (2, the first library kit, which plays first) and
    # a copy of it named Zulu Probe (3).
    cp -r "$kit" "$VORTAKI_LIBRARY/probe"
    mkdir -p "$VORTAKI_LIBRARY/zulu"
    sed -e 's/"Jalv Probe"/"Zulu Probe"/' -e 's/"jalv-probe"/"zulu-probe"/' "$kit/kit.json" \
        >"$VORTAKI_LIBRARY/zulu/kit.json"
    # Program change 2 on channel 10 at 0 s, program change 9 (past the listing) on channel 1 at 0.5 s.
    track='\x00\xc9\x02\x83\x60\xc0\x09\x00\xff\x2f\x00'
    length=$(printf "$track" | wc -c)
    printf "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0MTrk\x00\x00\x00\x$(printf %02x "$length")$track" \
        >"$work/programs.mid"
    start_console "Jalv Probe" vkprogram
    timeout 60 "$probe" play "$work/programs.mid" --to vkprogram:in --seconds 1.0 --out "$work/programs.wav" \
        --wait 20 --record vkprogram:audio_out_1 || [ $? -eq 3 ] || fail "the program changes were not played"
    for _ in $(seq 50); do
        "$vortaki" instances --json 2>/dev/null | grep -qF '"kit": "Zulu Probe"' && break
        sleep 0.1
    done
    "$vortaki" instances --json | grep -qF '"kit": "Zulu Probe"' ||
        fail "program change 2 did not load entry 3; instances: $("$vortaki" instances 2>&1)"
    for _ in $(seq 50); do
        grep -qF "ignored program change 9 (bank 0): the library lists 3 kits" "$work/vkprogram.log" && break
        sleep 0.1
    done
    grep -qF "ignored program change 9 (bank 0): the library lists 3 kits" "$work/vkprogram.log" ||
        fail "program change 9 was not logged as past the listing"
    "$vortaki" instances --json | grep -qF '"kit": "Zulu Probe"' || fail "program change 9 changed the kit"
    echo "jalv's program change 2 loaded the third kit of the listing; 9, past it, was logged and ignored"
    ;;
*)
    echo "usage: jalv-host.sh plays-midi|restores-state|refuses-hostile-state|program-change PROBE VORTAKI BUNDLE URI" >&2
    exit 2
    ;;
esac
