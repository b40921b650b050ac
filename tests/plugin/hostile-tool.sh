#!/usr/bin/env bash
# The `vortaki` tool against files a stranger made: special and endless files, forged terminal output,
# MIDI files with absurd times, full disks and concurrent writers.
#   hostile-tool.sh VORTAKI WORK
set -uo pipefail
vortaki=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs the tool with a time limit, keeping its exit status in $code and its output in $out.
run() {
    out=$(timeout 60 "$vortaki" "$@" 2>&1)
    code=$?
}

expect() { # STATUS TEXT DESCRIPTION
    [[ $code -eq $1 ]] || fail "$3: exit $code, expected $1: $out"
    [[ -z $2 || $out == *"$2"* ]] || fail "$3: expected '$2' in: $out"
}

export VORTAKI_LIBRARY=$work/share/Vortaki/Kits VORTAKI_FACTORY=$work/no-factory
base=$work/share/Vortaki
mkdir -p "$VORTAKI_LIBRARY"
sine='{"vortaki": 1, "name": "Sine", "pads": [{"layers": [{"source": {"type": "sine"}}]}]}'

# Special files as kit.json: refused at once, never waited on or read without end.
mkdir -p "$work/fifo" "$work/zero"
mkfifo "$work/fifo/kit.json"
ln -s /dev/zero "$work/zero/kit.json"
run check "$work/fifo" "$work/zero"
expect 1 "$work/fifo/kit.json: cannot open" "check of a fifo"
expect 1 "$work/zero/kit.json: cannot open" "check of a device"
out=$(timeout 60 "$vortaki" check - </dev/zero 2>&1)
code=$?
expect 1 "-: larger than 4 MB" "check of endless standard input"

# A listing over deep and special kit files lists them under their folders' names.
mkdir -p "$VORTAKI_LIBRARY/Deep" "$VORTAKI_LIBRARY/Pipe"
head -c 100000 /dev/zero | tr '\0' '[' >"$VORTAKI_LIBRARY/Deep/kit.json"
mkfifo "$VORTAKI_LIBRARY/Pipe/kit.json"
run list
expect 0 "Deep" "list over a deep kit.json"
[[ $out == *"Pipe"* ]] || fail "list over a fifo kit.json: $out"
rm -rf "$VORTAKI_LIBRARY/Deep" "$VORTAKI_LIBRARY/Pipe"

# Text from files cannot forge lines or send escape sequences to the terminal.
mkdir -p "$work/forged"
printf '{"vortaki": 1, "\\u001b[31mred": 1, "x\\nok: fine": 2, "pads": [{"layers": [{"source": {"type": "sine"}}]}]}' \
    >"$work/forged/kit.json"
run check "$work/forged"
expect 1 "kit.\\x1b[31mred: unknown field" "check of forged keys"
[[ $out != *$'\e'* ]] || fail "check printed a raw escape: $out"
[[ $(printf '%s\n' "$out" | wc -l) -eq 3 ]] || fail "check printed forged lines: $out"
mkdir -p "$base/instances"
printf '{"id": "abc", "track": "T\\u001b]0;x\\u0007", "kit": "K\\nabc  kit \\"fake\\"", "kit_id": "", "host": "H", "request": 0}' \
    >"$base/instances/abc.json"
head -c 100000 /dev/zero | tr '\0' '{' >"$base/instances/deep.json"
run instances
expect 0 'kit "K\nabc  kit "fake""' "instances of a forged file"
[[ $out != *$'\e'* && $out != *$'\a'* ]] || fail "instances printed raw control characters: $out"
[[ $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "instances printed forged lines: $out"
rm -f "$base/instances/"*.json

# MIDI files: one huge delta, an SMPTE division with no ticks per frame, and a good SMPTE file.
midi() { # DIVISION (two bytes as \x escapes) TRACK-EVENTS (as \x escapes) LENGTH
    printf "MThd\x00\x00\x00\x06\x00\x00\x00\x01$1MTrk\x00\x00\x00$(printf '\\x%02x' "$3")$2" >"$work/m.mid"
}
midi '\x00\x01' '\xff\xff\xff\x7f\x90\x24\x64\x00\xff\x2f\x00' 11
run render builtin --midi "$work/m.mid" --out "$work/huge.wav"
expect 1 "past the 3600 s" "render of a huge MIDI delta"
[[ ! -e $work/huge.wav ]] || fail "a refused render left a file"
midi '\xe7\x00' '\x00\x90\x24\x64\x00\xff\x2f\x00' 8
run render builtin --midi "$work/m.mid" --out "$work/smpte.wav"
expect 1 "SMPTE" "render of a broken SMPTE division"
midi '\xe7\x28' '\x87\x68\x90\x24\x64\x00\xff\x2f\x00' 9 # 25 frames of 40 ticks: tick 1000 is 1 s
run render builtin --midi "$work/m.mid" --out "$work/smpte.wav"
expect 0 "rendered 3.00 s" "render of a good SMPTE file"

# A write that fails is an error and leaves nothing behind, neither the target nor a partial file.
mkdir -p "$work/out"
out=$( (ulimit -f 64 && timeout 60 "$vortaki" render builtin --seconds 2 --out "$work/out/limited.wav") 2>&1)
code=$?
expect 1 "cannot write" "render past the file size limit"
[[ -z $(ls -A "$work/out") ]] || fail "a failed render left files: $(ls -A "$work/out")"
# The same for a picture, as a full disk would fail it: the signal ignored, so that only the writes fail,
# and an earlier picture kept.
printf 'earlier' >"$work/out/limited.png"
out=$( (trap '' XFSZ && ulimit -f 64 && timeout 60 "$vortaki" screen builtin --frames 1 --out "$work/out/limited.png") 2>&1)
code=$?
expect 1 "vortaki screen: cannot write $work/out/limited.png" "screen past the file size limit"
[[ $(ls -A "$work/out") == limited.png && $(cat "$work/out/limited.png") == earlier ]] ||
    fail "a failed screen changed or left files: $(ls -A "$work/out")"
rm -f "$work/out/limited.png"

# A package is pictured as check and render take it, not read as kit.json text; a hit after the last frame is
# named, not dropped without a word.
mkdir -p "$work/pictured"
printf '%s' "$sine" >"$work/pictured/kit.json"
run export "$work/pictured" "$work/pictured.vortaki"
expect 0 "" "export of a kit to picture"
run screen "$work/pictured.vortaki" --frames 2 --hit 5:1 --out "$work/out/pictured.png"
expect 0 "vortaki screen: warning: --hit 5:1 comes after the last frame (1) and is not played" "screen of a package"
[[ -s $work/out/pictured.png ]] || fail "screen of a package wrote no picture"
rm -f "$work/out/pictured.png"

# Samples of +Inf render as silence where they stand, with a true peak.
mkdir -p "$work/inf"
printf '%s' '{"vortaki": 1, "pads": [{"layers": [{"source": {"type": "sample", "files": [{"file": "i.wav"}]}}]}]}' \
    >"$work/inf/kit.json"
{
    printf 'RIFF\x2c\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x03\x00\x01\x00\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x20\x00'
    printf 'data\x08\x00\x00\x00\x00\x00\x80\x7f\x00\x00\x00\x3f' # +Inf, then 0.5
} >"$work/inf/i.wav"
run render "$work/inf" --hit 0:36 --seconds 0.1 --out "$work/inf.wav"
expect 0 "rendered 0.10 s" "render of infinite samples"
[[ $out != *nan* && $out != *"peak 0.000"* ]] || fail "render of infinite samples: $out"

# Concurrent requests: every writer succeeds and the request file is always whole.
mkdir -p "$VORTAKI_LIBRARY/Sine"
printf '%s' "$sine" >"$VORTAKI_LIBRARY/Sine/kit.json"
pids=()
for i in $(seq 1 40); do
    "$vortaki" load --no-wait "$VORTAKI_LIBRARY/Sine" >/dev/null 2>"$work/load-$i.err" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || fail "a concurrent load failed: $(cat "$work"/load-*.err | head -3)"
done
[[ -z $(find "$base/requests" -name '*.tmp') ]] || fail "concurrent loads left temporary files"

# Kits inside the request and instance folders, or reached through a link out of the base, are refused.
mkdir -p "$base/requests/Smuggled" "$work/outside"
printf '%s' "$sine" >"$base/requests/Smuggled/kit.json"
printf '%s' "$sine" >"$work/outside/kit.json"
ln -s "$work/outside" "$VORTAKI_LIBRARY/Linked"
run load "$base/requests/Smuggled"
expect 1 "is not a kit folder inside" "load of a kit in requests/"
run load "$VORTAKI_LIBRARY/Linked"
expect 1 "is not a kit folder inside" "load of a linked kit outside the base"

rm -rf "$work"
[[ $failures -eq 0 ]] || exit 1
echo "all hostile tool cases passed"
