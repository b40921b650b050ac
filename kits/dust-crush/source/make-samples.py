#!/usr/bin/env python3
"""Makes the WAV files of the Dust Crush kit from nothing but arithmetic.

Run it from anywhere: python3 source/make-samples.py [KIT_FOLDER]. It writes KIT_FOLDER/samples/ (by default
the kit this script belongs to), the same bytes on every run. Each sound is synthesised, saturated, then
crushed the way an old sampler stored it: held at a low sample rate and cut to a few bits, with a little
hiss under it. The files keep that low rate; the instrument converts it as they play.
"""

import math
import pathlib
import struct
import sys
import wave

RATE = 11025


class Noise:
    """A small fixed generator, so that every run writes the same sounds."""

    def __init__(self, seed):
        self.state = seed

    def __call__(self):
        self.state = (self.state * 1103515245 + 12345) % 2**31
        return self.state / 2**30 - 1.0


def frames(seconds):
    return range(int(RATE * seconds))


def crush(sound, bits, hold, seed):
    """Each value held for `hold` frames and rounded to `bits` bits, over a faint hiss."""
    noise, out, held = Noise(seed), [], 0.0
    steps = 2 ** (bits - 1)
    for i, v in enumerate(sound):
        if i % hold == 0:
            held = round(math.tanh(1.6 * v) * steps) / steps
        out.append(held + 0.01 * noise())
    return out


def kick():
    out, phase = [], 0.0
    for i in frames(0.5):
        t = i / RATE
        phase += (50 + 130 * math.exp(-t * 30)) / RATE
        out.append(math.exp(-t * 7) * math.sin(2 * math.pi * phase))
    return crush(out, 6, 1, 1)


def snare(seed):
    noise, out, smooth = Noise(seed), [], 0.0
    for i in frames(0.3):
        t = i / RATE
        smooth += 0.5 * (noise() - smooth)
        tone = math.sin(2 * math.pi * 210 * t) * math.exp(-t * 25)
        out.append(0.6 * tone + smooth * math.exp(-t * 13))
    return crush(out, 5, 2, seed + 1)


def clap():
    noise, out, smooth = Noise(5), [], 0.0
    for i in frames(0.35):
        t = i / RATE
        smooth += 0.4 * (noise() - smooth)
        bursts = sum(math.exp(-(t - s) * 60) for s in (0.0, 0.011, 0.022) if t >= s)
        tail = math.exp(-max(0.0, t - 0.03) * 10) if t >= 0.03 else 0.0
        out.append(smooth * (0.6 * bursts + 0.7 * tail))
    return crush(out, 5, 2, 6)


def hat(seed, rate):
    noise, out, previous = Noise(seed), [], 0.0
    for i in frames(min(1.0, 5.0 / rate)):
        n = noise()
        out.append((n - previous) * math.exp(-i / RATE * rate))
        previous = n
    return crush(out, 4, 1, seed + 1)


def tom():
    out, phase = [], 0.0
    for i in frames(0.45):
        t = i / RATE
        phase += (110 + 60 * math.exp(-t * 12)) / RATE
        out.append(math.exp(-t * 8) * (math.sin(2 * math.pi * phase) + 0.3 * math.sin(4 * math.pi * 1.5 * phase)))
    return crush(out, 5, 2, 9)


def keys():
    """A detuned square chord stab, the sampler's favourite."""
    out = []
    for i in frames(0.4):
        t = i / RATE
        v = sum(1.0 if (f * t) % 1.0 < 0.5 else -1.0 for f in (220.0, 261.6, 329.6, 221.3))
        out.append(0.25 * v * math.exp(-t * 8))
    return crush(out, 4, 3, 10)


def crackle():
    """Vinyl dust: sparse clicks in a bed of hiss."""
    noise, out = Noise(12), []
    for i in frames(1.2):
        t = i / RATE
        n = noise()
        out.append((0.9 * n if abs(n) > 0.985 else 0.15 * n) * math.exp(-t * 3))
    return crush(out, 6, 1, 13)


def normalise(sound, peak):
    top = max(abs(v) for v in sound) or 1.0
    return [v * peak / top for v in sound]


def write(path, sound):
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, round(v * 32767)))) for v in sound))


def main():
    kit = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    samples = kit / "samples"
    sounds = {
        "kick.wav": kick(),
        "snare-1.wav": snare(2),
        "snare-2.wav": snare(3),
        "clap.wav": clap(),
        "hat-1.wav": hat(7, 60),
        "hat-2.wav": hat(8, 60),
        "hat-open.wav": hat(11, 7),
        "tom.wav": tom(),
        "keys.wav": keys(),
        "crackle.wav": crackle(),
    }
    for name, sound in sounds.items():
        write(samples / name, normalise(sound, 0.9))


if __name__ == "__main__":
    main()
