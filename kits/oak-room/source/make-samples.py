#!/usr/bin/env python3
"""Makes the WAV files of the Oak Room kit from nothing but arithmetic.

Run it from anywhere: python3 source/make-samples.py [KIT_FOLDER]. It writes KIT_FOLDER/samples/ (by default
the kit this script belongs to), the same bytes on every run. Each drum is a small physical model: a
struck membrane or plate is a sum of damped partials at the ratios of its modes, excited by a short burst
that stands for the stick or beater; snare wires, cymbals and hats add filtered noise.
"""

import math
import pathlib
import struct
import sys
import wave

RATE = 44100


class Noise:
    """A small fixed generator, so that every run writes the same sounds."""

    def __init__(self, seed):
        self.state = seed

    def __call__(self):
        self.state = (self.state * 1103515245 + 12345) % 2**31
        return self.state / 2**30 - 1.0


def frames(seconds):
    return range(int(RATE * seconds))


def partials(modes, seconds, glide=0.0, glide_time=0.05):
    """Damped sines: modes are (frequency, seconds to -60 dB, gain); the pitch falls by `glide` of itself."""
    out = [0.0] * int(RATE * seconds)
    for freq, decay, gain in modes:
        if freq >= 0.45 * RATE:
            continue
        rate = math.log(1000.0) / decay
        phase = 0.0
        for i in range(len(out)):
            t = i / RATE
            phase += freq * (1.0 + glide * math.exp(-t / glide_time)) / RATE
            out[i] += gain * math.exp(-t * rate) * math.sin(2 * math.pi * phase)
    return out


def filtered_noise(seed, seconds, decay, low=0.0, high=1.0):
    """Noise through a one-pole low-pass (`high`, 0-1 of the band kept) after a one-pole high-pass (`low`)."""
    noise, out = Noise(seed), []
    hp_state = lp_state = previous = 0.0
    rate = math.log(1000.0) / decay
    for i in frames(seconds):
        n = noise()
        hp_state = low * hp_state + n - previous  # a leaky difference: the lows fall away
        previous = n
        lp_state += high * (hp_state - lp_state)
        out.append(lp_state * math.exp(-i / RATE * rate))
    return out


def mix(*parts):
    length = max(len(p) for p, _ in parts)
    out = [0.0] * length
    for p, gain in parts:
        for i, v in enumerate(p):
            out[i] += gain * v
    return out


def fade_in(sound, seconds=0.0005):
    n = int(RATE * seconds)
    return [v * min(1.0, i / n) for i, v in enumerate(sound)]


def membrane(f0, seconds, decay, glide, seed, beater):
    # The ideal membrane's first modes, the higher ones damped faster.
    ratios = [(1.0, 1.0, 1.0), (1.59, 0.5, 0.45), (2.14, 0.35, 0.3), (2.30, 0.3, 0.2), (2.65, 0.25, 0.15), (2.92, 0.2, 0.1)]
    body = partials([(f0 * r, decay * d, g) for r, d, g in ratios], seconds, glide)
    return mix((body, 1.0), (filtered_noise(seed, 0.03, 0.02, 0.6, beater), 0.6))


def kick():
    return membrane(58, 0.9, 0.7, 0.6, 11, 0.3)


def snare(hard):
    shell = partials([(185, 0.18, 1.0), (185 * 1.59, 0.12, 0.6), (185 * 2.14, 0.09, 0.4), (330, 0.1, 0.5)], 0.5, 0.1)
    wires = filtered_noise(21 if hard else 22, 0.5, 0.32 if hard else 0.24, 0.9, 0.7 if hard else 0.35)
    stick = filtered_noise(23, 0.01, 0.008, 0.5, 0.9)
    return mix((shell, 0.8 if hard else 0.5), (wires, 1.6 if hard else 0.9), (stick, 0.8 if hard else 0.3))


def stick():
    wood = partials([(1150, 0.05, 1.0), (1150 * 2.72, 0.03, 0.5), (1150 * 5.2, 0.02, 0.3)], 0.15)
    return mix((wood, 1.0), (filtered_noise(31, 0.01, 0.006, 0.7, 0.8), 0.5))


def metal(seed, count, low, high, decay, seconds):
    """A plate's dense, inharmonic partials, each a little shorter the higher it is."""
    noise, modes = Noise(seed), []
    for _ in range(count):
        f = low * (high / low) ** ((noise() + 1.0) / 2.0)
        modes.append((f, decay * (0.5 + 0.5 * low / f * 4.0 if f < 4 * low else 0.5), 0.5 + 0.5 * abs(noise())))
    return partials(modes, seconds)


def hat(seed, decay, seconds):
    plate = metal(seed, 18, 3000, 14000, decay, seconds)
    return mix((plate, 0.25), (filtered_noise(seed + 1, seconds, decay, 0.95, 0.9), 1.2))


def tom(f0, seed):
    return membrane(f0, 0.8, 0.55, 0.25, seed, 0.2)


def crash():
    plate = metal(51, 40, 400, 12000, 2.0, 2.0)
    return mix((plate, 0.15), (filtered_noise(52, 2.0, 1.6, 0.9, 0.6), 1.0))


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
        "kick.wav": (kick(), 0.9),
        "snare-soft.wav": (snare(False), 0.45),
        "snare-hard.wav": (snare(True), 0.9),
        "stick.wav": (stick(), 0.8),
        "hat-1.wav": (hat(61, 0.07, 0.2), 0.7),
        "hat-2.wav": (hat(62, 0.07, 0.2), 0.7),
        "hat-3.wav": (hat(63, 0.08, 0.2), 0.7),
        "hat-open.wav": (hat(64, 0.7, 0.9), 0.7),
        "tom-low.wav": (tom(98, 71), 0.9),
        "tom-high.wav": (tom(146, 72), 0.9),
        "crash.wav": (crash(), 0.8),
    }
    for name, (sound, peak) in sounds.items():
        write(samples / name, fade_in(normalise(sound, peak)))


if __name__ == "__main__":
    main()
