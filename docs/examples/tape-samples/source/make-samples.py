#!/usr/bin/env python3
"""Makes the WAV files of the Tape Samples kit.

Run it from anywhere: python3 source/make-samples.py [KIT_FOLDER]. It writes KIT_FOLDER/samples/ (by default
the kit this script belongs to). The sounds are short and quiet on purpose: the kit shows how sample layers,
velocity files and round robin are written, not how good drums sound.
"""

import math
import pathlib
import struct
import sys
import wave

RATE = 22050


class Noise:
    """A small fixed generator, so that every run writes the same sounds."""

    def __init__(self, seed):
        self.state = seed

    def __call__(self):
        self.state = (self.state * 1103515245 + 12345) % 2**31
        return self.state / 2**30 - 1.0


def frames(seconds):
    return range(int(RATE * seconds))


def kick():
    out, phase = [], 0.0
    for i in frames(0.35):
        t = i / RATE
        phase += (45 + 110 * math.exp(-t * 35)) / RATE
        out.append(0.9 * math.exp(-t * 9) * math.sin(2 * math.pi * phase))
    return out


def snare(hard, seed):
    noise = Noise(seed)
    out = []
    for i in frames(0.2):
        t = i / RATE
        tone = math.sin(2 * math.pi * 190 * t) * math.exp(-t * 30)
        hiss = noise() * math.exp(-t * (14 if hard else 22))
        out.append((0.8 if hard else 0.35) * (0.5 * tone + hiss * (0.8 if hard else 0.5)))
    return out


def hat(seed):
    noise = Noise(seed)
    out, previous = [], 0.0
    for i in frames(0.06):
        n = noise()
        out.append(0.4 * (n - previous) * math.exp(-i / RATE * 70))  # a difference: only the highs are left
        previous = n
    return out


def clap():
    noise = Noise(7)
    left, right = [], []
    for i in frames(0.2):
        t = i / RATE
        burst = sum(math.exp(-(t - k * 0.01) * 120) for k in range(3) if t >= k * 0.01)
        tail = math.exp(-t * 18)
        left.append(0.4 * noise() * min(1.0, burst + 0.4 * tail))
        right.append(0.4 * noise() * min(1.0, burst + 0.4 * tail))
    return left, right


def write(path, channels):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = bytearray()
        for values in zip(*channels):
            for v in values:
                data += struct.pack("<h", max(-32767, min(32767, round(v * 32767))))
        w.writeframes(bytes(data))


def main():
    kit = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    samples = kit / "samples"
    samples.mkdir(parents=True, exist_ok=True)
    write(samples / "kick.wav", [kick()])
    write(samples / "snare-soft.wav", [snare(False, 3)])
    write(samples / "snare-hard.wav", [snare(True, 4)])
    for n in range(1, 4):
        write(samples / f"hat-{n}.wav", [hat(10 + n)])
    write(samples / "clap.wav", list(clap()))


if __name__ == "__main__":
    main()
