#!/usr/bin/env bash
# The standalone application on a JACK server's dummy driver is played through its JACK MIDI input: a JACK
# client of the test (python3-jack-client) sends note-ons to Vortaki:midi_in at chosen frames of its cycles,
# two of them in one cycle, and another records Vortaki:out_1 and out_2 on the same time line. The recording
# must be, frame for frame, what `vortaki render` makes of the same notes at the same frames: each hit starts
# at the frame of its note-on, not at the start of its cycle, nor a cycle late.
# usage: standalone-jack-midi.sh STANDALONE VORTAKI
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
source "$(dirname "$0")/../jackd.sh"
app=$1 vortaki=$2
for tool in Xvfb jackd jack_lsp; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done
# Debian's python3 has the JACK module; a python3 earlier on the PATH may not.
python=
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import jack' 2>/dev/null; then
        python=$candidate
        break
    fi
done
if [ -z "$python" ]; then
    echo "skipped: no python3 with the jack module (python3-jack-client)"
    exit 77
fi

work=$(mktemp -d)
pids=()
# The application ends before the JACK server it plays through, and that before the display.
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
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

export HOME=$work/home
export VORTAKI_LIBRARY=$work/library
export VORTAKI_FACTORY=$work/factory
export JACK_NO_AUDIO_RESERVATION=1
unset VORTAKI_SNAPSHOT VORTAKI_CAPTURE
mkdir -p "$HOME/.config" "$VORTAKI_LIBRARY"

# A kit of two sine pads that ring out in 50 ms, without variation, so that two renders of a note agree.
kit=$work/kits/probe
mkdir -p "$kit"
cat >"$kit/kit.json" <<'EOF'
{"vortaki": 1, "name": "MIDI Probe", "id": "midi-probe", "pads": [
  {"name": "LOW", "note": 36, "vary": 0,
   "layers": [{"source": {"type": "sine"}, "pitch": {"start": 220}, "amp": {"decay": 0.05}}]},
  {"name": "HIGH", "note": 38, "vary": 0,
   "layers": [{"source": {"type": "sine"}, "pitch": {"start": 660}, "amp": {"decay": 0.05}}]}]}
EOF
export VORTAKI_KIT_FILE=$kit

# The standalone's own settings: play through JACK from the start.
cat >"$HOME/.config/Vortaki.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="1"/>
</PROPERTIES>
EOF

start_xvfb "$work/xvfb.log" || exit 1
pids+=($xvfb_pid)
start_jackd "$work/jackd.log" --no-realtime -d dummy -r 48000 -p 512 || exit 1
pids+=($jackd_pid)
# JACK may turn away a client that comes while it still clears away one that has just left: a standalone that
# shows no JACK ports (it plays on another device then) is started again a second later.
for attempt in 1 2 3 4; do
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    pids+=($app_pid)
    for _ in $(seq 150); do
        timeout 10 jack_lsp 2>/dev/null | grep -qx 'Vortaki:midi_in' && break 2
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ "$attempt" -lt 4 ] || fail "the standalone showed no port Vortaki:midi_in in $attempt attempts"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    unset 'pids[-1]'
    sleep 1
done

# Notes (cycle after the start, frame in that cycle, note, velocity): the first and the last frame of a cycle,
# frames between, and two notes in one cycle.
notes="2,0,36,100 14,1,38,90 26,137,36,127 38,511,38,100 50,40,36,80 50,300,38,110"
seconds=2.5

# Plays and records. A busy machine may miss a cycle (an xrun), which leaves a gap, JACK may turn a client
# away (as above), and a client of the test may stop being run: then it plays again with new clients.
for attempt in 1 2 3 4 5 6; do
    status=0
    timeout 120 "$python" - "$work/played.raw" "$seconds" $notes >"$work/client.log" 2>&1 <<'EOF' || status=$?
import sys, threading, time, array
import jack

out_path, seconds, notes = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
notes = [tuple(int(v) for v in n.split(',')) for n in notes]

try:
    player = jack.Client('vk_midi_player', no_start_server=True)
    recorder = jack.Client('vk_midi_recorder', no_start_server=True)
except jack.JackOpenError as error:
    print('JACK turned a client away: %s' % error)
    sys.exit(4)
midi_out = player.midi_outports.register('midi_out')
ins = [recorder.inports.register('in_%d' % (c + 1)) for c in range(2)]
period, rate = player.blocksize, player.samplerate
total = int(round(seconds * rate))

state = {'warm': 0, 'start': None, 'heard': False, 'xruns': 0, 'armed': False}
recorded = []  # (cycle frame, bytes of each channel)
lock = threading.Lock()

@player.set_process_callback
def play(frames):
    midi_out.clear_buffer()
    now = player.last_frame_time
    if not state['armed']:
        # Until the standalone is heard, a note every 15 cycles: JUCE runs its callback only while an
        # output is connected.
        if not state['heard'] and now // period % 15 == 0:
            midi_out.write_midi_event(0, bytes([0x90, 36, 100]))
        return
    if state['start'] is None:
        state['start'] = now
    cycle = (now - state['start']) // period
    for c, offset, note, velocity in notes:
        if c == cycle:
            midi_out.write_midi_event(offset, bytes([0x90, note, velocity]))

@recorder.set_process_callback
def record(frames):
    data = [bytes(p.get_buffer()) for p in ins]
    # Both channels: JUCE restarts its callback as each output is connected, and no more after the second.
    if not state['heard'] and all(any(data[c]) for c in range(2)):
        state['heard'] = True
    start = state['start']
    if start is not None:
        now = recorder.last_frame_time
        if now >= start and now - start < total:
            with lock:
                recorded.append((now - start, data))

def count_xrun(delay):
    state['xruns'] += 1

player.set_xrun_callback(count_xrun)
with player, recorder:
    deadline = time.time() + 30
    need = ['Vortaki:midi_in', 'Vortaki:out_1', 'Vortaki:out_2']
    while any(not player.get_ports(name) for name in need):
        if time.time() > deadline:
            sys.exit('no ports %s after 30 s; there are %s' % (need, [p.name for p in player.get_ports()]))
        time.sleep(0.1)
    player.connect(midi_out, 'Vortaki:midi_in')
    recorder.connect('Vortaki:out_1', ins[0])
    recorder.connect('Vortaki:out_2', ins[1])
    deadline = time.time() + 20
    while not state['heard']:
        if time.time() > deadline:
            print('the standalone did not sound within 20 s of the first note sent to Vortaki:midi_in')
            sys.exit(4)
        time.sleep(0.05)
    time.sleep(0.5)  # the warm-up notes ring out
    state['xruns'] = 0
    state['armed'] = True
    deadline = time.time() + seconds * 4 + 10
    while True:
        with lock:
            done = sum(1 for _ in recorded) * period >= total
        if done or time.time() > deadline:
            break
        time.sleep(0.05)

channels = [array.array('f', bytes(4 * total)) for _ in range(2)]
for at, data in recorded:
    for c in range(2):
        chunk = array.array('f', data[c])
        n = min(len(chunk), total - at)
        channels[c][at:at + n] = chunk[:n]
with open(out_path, 'wb') as f:
    for c in channels:
        c.tofile(f)
print("played %d notes at %d Hz in cycles of %d frames; recorded %d cycles" % (len(notes), rate, period, len(recorded)))
if len(recorded) * period < total:
    print('the recording did not finish in time')
    sys.exit(4)
if state['xruns']:
    print('%d xruns while recording' % state['xruns'])
    sys.exit(3)
EOF
    [ "$status" -eq 3 ] || [ "$status" -eq 4 ] || break
    cat "$work/client.log"
    sleep 1
done
[ "$status" -eq 0 ] || fail "the JACK client did not play and record (status $status): $(tail -n 3 "$work/client.log")"
cat "$work/client.log"

# The same notes at the same frames, rendered offline in blocks of the JACK server's period.
hits=()
for n in $notes; do
    IFS=, read -r cycle offset note velocity <<<"$n"
    hits+=(--hit "$("$python" -c "print('%.9f' % ((${cycle} * 512 + ${offset}) / 48000))"):$note:$velocity")
done
"$vortaki" render "$kit" "${hits[@]}" --rate 48000 --block 512 --seconds "$seconds" --no-loudness \
    --out "$work/rendered.wav" >"$work/render.log" 2>&1 || fail "vortaki render failed"

"$python" - "$work/played.raw" "$work/rendered.wav" $notes <<'EOF' || fail "the recording is not the render"
import sys, struct, array

played_path, rendered_path, notes = sys.argv[1], sys.argv[2], sys.argv[3:]
raw = array.array('f')
raw.frombytes(open(played_path, 'rb').read())
total = len(raw) // 2
played = [raw[:total], raw[total:]]

data = open(rendered_path, 'rb').read()
pos, fmt, frames = 12, None, None
while pos + 8 <= len(data):
    kind, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if kind == b'fmt ':
        fmt = struct.unpack('<HHIIHH', data[pos + 8:pos + 24])
    elif kind == b'data':
        body = array.array('f')
        body.frombytes(data[pos + 8:pos + 8 + size])
        break
    pos += 8 + size + (size & 1)
assert fmt and fmt[0] == 3 and fmt[5] == 32, 'the render is not a 32-bit float WAV: %r' % (fmt,)
count = fmt[1]
rendered = [body[c::count] for c in range(2)]

def onsets(channels):
    """The frames where sound starts after at least 100 silent frames."""
    found, quiet = [], 100
    for i in range(total):
        loud = abs(channels[0][i]) > 1e-6 or abs(channels[1][i]) > 1e-6
        if loud and quiet >= 100:
            found.append(i)
        quiet = 0 if loud else quiet + 1
    return found

peak = max(max(abs(v) for v in c) for c in played)
assert peak > 0.01, 'the recording is silent (peak %g)' % peak
worst, at = 0.0, -1
for c in range(2):
    for i in range(min(total, len(rendered[c]))):
        d = abs(played[c][i] - rendered[c][i])
        if d > worst:
            worst, at = d, i
print('hits start at frames %s of the recording, %s of the render' % (onsets(played), onsets(rendered)))
sent = sorted(int(c) * 512 + int(o) for c, o, _, _ in (n.split(',') for n in notes))
print('note-ons sent at frames %s; the largest difference is %g at frame %d' % (sent, worst, at))
assert worst <= 1e-6, 'the recording departs from the render by %g at frame %d' % (worst, at)
EOF
echo "the notes sent to Vortaki:midi_in sounded at their frames, as the render plays them"
