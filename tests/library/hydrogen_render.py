#!/usr/bin/env python3
"""Hydrogen's own renderer (h2cli) and `vortaki render` play the same hits on GMRockKit, Hydrogen's kit as
Debian installs it and Vortaki's import of it; each hit must start at the same time and sound as loud.

Both render at 44.1 kHz, the kit's own rate, so that neither resamples: Hydrogen's linear interpolation
dulls bright samples by about 1 dB at 48 kHz, which would measure the resamplers, not the import. The
velocities are whole MIDI steps (k/127), so both play the very same velocity. What remains is rounding:
onsets within 0.1 ms, levels (the RMS of each hit's first 50 ms, per channel) within 0.2 dB.

Exit status 77 (skipped) without Hydrogen's h2cli, its demo song or GMRockKit.
"""

import argparse
import math
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import json

DATA = pathlib.Path("/usr/share/hydrogen/data")
KIT = DATA / "drumkits/GMRockKit"
SONG = DATA / "demo_songs/GM_kit_demo1.h2song"  # its header and instrument list are GMRockKit's
RATE = 44100
BPM = 120
TICKS_PER_BEAT = 48
SPACING = 1.5  # seconds between hits, for the tails of the earlier hits to fall


def load_wav(path):
    b = path.read_bytes()
    i, fmt, data = 12, None, b""
    while i + 8 <= len(b):
        cid, n = b[i : i + 4], struct.unpack("<I", b[i + 4 : i + 8])[0]
        body = b[i + 8 : i + 8 + n]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            data = body
        i += 8 + n + (n & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        samples = struct.unpack(f"<{len(data) // 4}f", data)
    elif tag == 1 and bits == 16:
        samples = [v / 32768 for v in struct.unpack(f"<{len(data) // 2}h", data)]
    else:
        raise SystemExit(f"{path}: unexpected WAV format {tag}/{bits}")
    return [samples[c::channels] for c in range(channels)], rate


def onset(channel, at):
    """The first sample near `at` that rises well above what the earlier hits' tails leave there."""
    start = max(0, int((at - 0.01) * RATE))
    tail = max((abs(v) for v in channel[max(0, start - int(0.02 * RATE)) : start]), default=0.0)
    for i in range(start, start + int(0.1 * RATE)):
        if abs(channel[i]) > 1.5 * tail + 0.003:
            return i / RATE
    return None


def rms(channel, start):
    i = int(start * RATE)
    window = channel[i : i + int(0.05 * RATE)]
    return math.sqrt(sum(v * v for v in window) / len(window))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vortaki", required=True)
    args = parser.parse_args()
    h2cli = subprocess.run(["sh", "-c", "command -v h2cli"], capture_output=True, text=True).stdout.strip()
    if not h2cli or not KIT.is_dir() or not SONG.is_file():
        print("skipped: Hydrogen's h2cli, its demo song or GMRockKit is not installed")
        return 77

    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        env = dict(os.environ, HOME=str(temp / "home"), VORTAKI_LIBRARY=str(temp / "Kits"),
                   VORTAKI_FACTORY=str(temp / "no-factory"))
        (temp / "home").mkdir()
        imported = subprocess.run([args.vortaki, "import", str(KIT)], env=env, capture_output=True, text=True)
        if imported.returncode != 0:
            raise SystemExit(f"vortaki import failed: {imported.stderr}")
        kit_folder = pathlib.Path(imported.stdout.strip())
        pads = json.loads((kit_folder / "kit.json").read_text())["pads"]

        # Each pad's Hydrogen instrument, by name, in the song's instrument list.
        song = SONG.read_text()
        header = song[: song.index("<patternList>")]
        ids = {m.group(2): int(m.group(1))
               for m in re.finditer(r"<instrument>\s*<id>(\d+)</id>\s*<name>([^<]*)</name>", header)}
        header = re.sub(r"<bpm>[^<]*</bpm>", f"<bpm>{BPM}</bpm>", header, count=1)
        header = re.sub(r"<volume>[^<]*</volume>", "<volume>1</volume>", header, count=1)
        header = re.sub(r"<humanize_(time|velocity)>[^<]*<", r"<humanize_\1>0<", header)
        velocities = [127, 102, 64, 114, 38, 89, 76, 120]
        hits = [(i * SPACING, ids[p["name"]], p["note"], velocities[i % len(velocities)]) for i, p in enumerate(pads)]
        ticks = lambda t: round(t * BPM / 60 * TICKS_PER_BEAT)
        notes = "".join(
            f"<note><position>{ticks(t)}</position><leadlag>0</leadlag><velocity>{v / 127}</velocity><pan>0</pan>"
            f"<pitch>0</pitch><probability>1</probability><key>C0</key><length>-1</length>"
            f"<instrument>{i}</instrument><note_off>false</note_off></note>"
            for t, i, _, v in hits)
        length = ticks(len(hits) * SPACING + 1.5)
        (temp / "hits.h2song").write_text(
            header + f"<patternList><pattern><name>hits</name><category></category><size>{length}</size>"
            f"<denominator>4</denominator><info></info><noteList>{notes}</noteList></pattern></patternList>"
            "<virtualPatternList/><patternSequence><group><patternID>hits</patternID></group></patternSequence>"
            "</song>\n")
        subprocess.run([h2cli, "-s", str(temp / "hits.h2song"), "-o", str(temp / "hydrogen.wav"), "-r", str(RATE),
                        "-b", "16"], env=env, capture_output=True, timeout=120, check=True)
        render = [args.vortaki, "render", str(kit_folder), "--rate", str(RATE), "--set", "master=0",
                  "--seconds", str(length / TICKS_PER_BEAT * 60 / BPM), "--out", str(temp / "vortaki.wav")]
        for t, _, note, v in hits:
            render += ["--hit", f"{t}:{note}:{v}"]
        subprocess.run(render, env=env, capture_output=True, check=True)

        hydrogen, _ = load_wav(temp / "hydrogen.wav")
        vortaki, _ = load_wav(temp / "vortaki.wav")

    failures = []
    for (t, _, note, v), pad in zip(hits, pads):
        for c, side in enumerate("LR"):
            h, k = onset(hydrogen[c], t), onset(vortaki[c], t)
            if h is None or k is None:
                failures.append(f"{pad['name']} ({note}) {side}: no onset (Hydrogen {h}, Vortaki {k})")
                continue
            level = 20 * math.log10(rms(vortaki[c], t) / rms(hydrogen[c], t))
            print(f"{pad['name']:>12} {side}: onset {h * 1000:8.2f} ms / {k * 1000:8.2f} ms, level {level:+.2f} dB")
            if abs(h - k) > 0.0001:
                failures.append(f"{pad['name']} {side}: onset {h * 1000:.2f} ms in Hydrogen, {k * 1000:.2f} ms here")
            if abs(level) > 0.2:
                failures.append(f"{pad['name']} {side}: {level:+.2f} dB against Hydrogen")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
