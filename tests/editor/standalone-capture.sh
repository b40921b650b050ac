#!/usr/bin/env bash
# The standalone application in a real window on a virtual display, playing through a JACK server on its
# dummy driver, records its scripted demonstration: 320 frames of 900 x 897 that change as it plays, the
# hits reaching the screen through the audio thread (a pad lamp lights).
# usage: standalone-capture.sh STANDALONE
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
source "$(dirname "$0")/../jackd.sh"
app=$1
for tool in Xvfb jackd jack_lsp python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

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

export HOME=$work/home
export VORTAKI_LIBRARY=$work/library
export VORTAKI_FACTORY=$work/factory
export VORTAKI_CAPTURE=$work/frames
export JACK_NO_AUDIO_RESERVATION=1
unset VORTAKI_KIT_FILE VORTAKI_SNAPSHOT
mkdir -p "$HOME/.config" "$VORTAKI_LIBRARY"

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

# The standalone finds no device while the server is still starting: it starts once a client is let in.
start_jackd "$work/jackd.log" --no-realtime -d dummy -r 48000 -p 512 || exit 1
pids+=($jackd_pid)

"$app" >"$work/app.log" 2>&1 &
pids+=($!)

last=$VORTAKI_CAPTURE/frame-00319.png
for _ in $(seq 1 600); do
    [ -f "$last" ] && break
    sleep 0.1
done
sleep 0.5
if [ ! -f "$last" ]; then
    echo "no last frame after 60 seconds"
    ls "$VORTAKI_CAPTURE" 2>/dev/null | wc -l
    cat "$work/app.log" "$work/jackd.log"
    exit 1
fi

python3 - "$VORTAKI_CAPTURE" <<'EOF'
import os, struct, sys, zlib

folder = sys.argv[1]

def rows(path, last):
    """Decodes rows 0 to last of an 8-bit RGB or RGBA PNG."""
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    pos, idat, width, height, channels = 8, b'', 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    out, prev = [], bytearray(stride)
    for y in range(last + 1):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        out.append(line)
        prev = line
    return width, height, channels, out

names = sorted(n for n in os.listdir(folder) if n.endswith('.png'))
expected = ['frame-%05d.png' % n for n in range(320)]
assert names == expected, 'frames: %d, first %s, last %s' % (len(names), names[:1], names[-1:])

def size(path):
    data = open(path, 'rb').read(24)
    return struct.unpack('>II', data[16:24])

for n in names:
    assert size(os.path.join(folder, n)) == (900, 897), n

# The kick's lamp (pad 1, canvas 22-25 x 111-113): grey before the demonstration plays, mint once its hits
# come back from the audio thread.
def lamp(n):
    width, height, channels, image = rows(os.path.join(folder, 'frame-%05d.png' % n), 337)
    line = image[337]
    r, g = line[70 * channels], line[70 * channels + 1]
    return r, g

# The kick plays on frames 0, 50, 80, 130 ... of the demonstration; a frame shows it a frame or two later,
# or more on a busy machine, where the audio device's blocks come late.
lit = [n for n in list(range(51, 66)) + list(range(131, 146)) if (lambda rg: rg[1] > rg[0] + 20)(lamp(n))]
r0, g0 = lamp(0)
assert g0 <= r0 + 20, 'lamp lit before any hit: %r' % ((r0, g0),)
assert lit, 'the kick lamp never lit'
distinct = len(set(open(os.path.join(folder, n), 'rb').read() for n in names[::40]))
assert distinct == len(names[::40]), 'frames repeat'
print('320 frames; the kick lamp lit in %d of the sampled frames' % len(lit))
EOF
