#!/usr/bin/env python3
"""Whole-process offline renders of `vortaki render` beside DrumGizmo's command-line renderer.

Both play the same three MIDI drum tracks over the same eight 48 kHz one-shot samples; the script writes
the tracks, the samples and both kits itself, so every run measures the same work. Each render is one
child process whose CPU time (user + system) comes from the kernel's accounting of that child, read with
wait4 to the microsecond; the rounds interleave the two programs so that a slow spell of the machine hits
both. The table gives the realtime factor (seconds of audio per second of CPU) of the median round.

    python3 bench/peers/compare.py --vortaki build/tools/vortaki

Python 3 standard library only.
"""

import argparse
import array
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 48000
PPQ = 480

# The eight one-shots: MIDI note, name and length in seconds. The lengths set how many voices overlap:
# the single kick every 100 ms keeps about six sounding, the dense track fills a 24-voice pool.
SAMPLES = [
    (36, "kick", 0.56),
    (38, "snare", 0.40),
    (39, "clap", 0.35),
    (42, "hat", 0.15),
    (46, "open", 0.70),
    (45, "tom", 0.55),
    (37, "rim", 0.20),
    (49, "crash", 1.60),
]

# One bar of sixteenths per instrument; the rows marked in EVERY_OTHER play on odd bars only.
GROOVE_BAR = [
    "x.....x.x.x.....",
    "....x.......x...",
    "............x...",
    "xxxxxxxxxxxxxx.x",
    "..............x.",
    ".............x.x",
    "...x.......x....",
    "x...............",
]
EVERY_OTHER = [False, False, True, False, False, True, False, True]


class Lcg:
    """A small deterministic generator, so that the samples are the same on every machine."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def uniform(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


def synthesize(index, name, seconds):
    """A plain drum-like one-shot: a pitched body, noise, or both, under an exponential decay."""
    rng = Lcg(0x5EED + index)
    frames = int(seconds * RATE)
    out = []
    phase = 0.0
    tau = seconds / 6.9  # -60 dB at the end of the sample
    for n in range(frames):
        t = n / RATE
        env = math.exp(-t / tau) * min(1.0, n / 48.0)
        noise = rng.uniform()
        if name == "kick":
            freq = 48.0 + 110.0 * math.exp(-t / 0.03)
            value = math.sin(phase)
        elif name == "tom":
            freq = 110.0 + 60.0 * math.exp(-t / 0.05)
            value = 0.8 * math.sin(phase) + 0.1 * noise
        elif name == "snare":
            freq = 190.0
            value = 0.4 * math.sin(phase) + 0.6 * noise
        elif name == "rim":
            freq = 820.0
            value = 0.6 * math.sin(phase) + 0.3 * noise
        else:  # clap, hats and crash: noise
            freq = 0.0
            value = noise * (0.7 if name == "crash" else 0.8)
        phase += 2.0 * math.pi * freq / RATE
        out.append(0.7 * env * value)
    return out


def write_wav16(path, samples):
    data = array.array("h", (max(-32767, min(32767, int(round(s * 32767.0)))) for s in samples))
    if sys.byteorder == "big":
        data.byteswap()
    body = data.tobytes()
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


def read_wav(path):
    """The channels of a 16-bit PCM or 32-bit float WAV file, as lists of floats."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos : pos + 4], struct.unpack("<I", raw[pos + 4 : pos + 8])[0]
        body = raw[pos + 8 : pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError(path + " has no fmt or data chunk")
    kind, channels, bits = fmt[0], fmt[1], fmt[5]
    if kind == 3 and bits == 32:
        values = array.array("f")
        scale = 1.0
    elif kind == 1 and bits == 16:
        values = array.array("h")
        scale = 1.0 / 32768.0
    else:
        raise ValueError("%s: format %d with %d bits is not read here" % (path, kind, bits))
    values.frombytes(data[: len(data) - len(data) % values.itemsize])
    if sys.byteorder == "big":
        values.byteswap()
    return [[v * scale for v in values[c::channels]] for c in range(channels)]


def midi_file(path, tempo_us, hits, length_ticks):
    """A format-0 MIDI file: hits are (tick, note, velocity), each with a note-off 10 ticks on."""
    events = []
    for tick, note, velocity in hits:
        events.append((tick, 1, bytes([0x99, note, velocity])))
        events.append((tick + 10, 0, bytes([0x89, note, 0])))
    events.sort(key=lambda e: (e[0], e[1]))

    def vlq(value):
        out = [value & 0x7F]
        value >>= 7
        while value:
            out.append(0x80 | (value & 0x7F))
            value >>= 7
        return bytes(reversed(out))

    track = vlq(0) + b"\xff\x51\x03" + tempo_us.to_bytes(3, "big")
    now = 0
    for tick, _, message in events:
        track += vlq(tick - now) + message
        now = tick
    track += vlq(max(0, length_ticks - now)) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def workloads():
    """(name, description, seconds, tempo in microseconds per quarter, hits as (tick, note, velocity))."""
    notes = [s[0] for s in SAMPLES]
    out = []

    # groove: 56 bars of 4/4 at 105 BPM, 128 s; 16th steps of 120 ticks.
    hits = []
    for step in range(56 * 16):
        for p in range(8):
            if GROOVE_BAR[p][step % 16] == "x" and (not EVERY_OTHER[p] or (step // 16) % 2 == 1):
                hits.append((step * 120, notes[p], 120 if step % 4 == 0 else 90))
    out.append(("groove", "groove: 128 s, %d hits" % len(hits), 128.0, 571429, hits))

    # dense: a hit every 15 ticks at 120 BPM (15.625 ms), the instruments in turn, for 60 s.
    count = int(60.0 / 0.015625)
    hits = [(i * 15, notes[i % 8], 100) for i in range(count)]
    out.append(("dense", "dense: 60 s, a hit every 15.6 ms", 60.0, 500000, hits))

    # single: a kick every 96 ticks at 120 BPM (100 ms), for 60 s.
    hits = [(i * 96, notes[0], 100) for i in range(600)]
    out.append(("single", "single: 60 s, a kick every 100 ms", 60.0, 500000, hits))
    return out


def write_vortaki_kit(folder):
    pads = []
    for note, name, _ in SAMPLES:
        pads.append(
            '    { "name": "%s", "note": %d, "level": 1, "velocity": 0,\n'
            '      "layers": [ { "source": { "type": "sample", "files": [ { "file": "samples/%s.wav" } ] } } ] }'
            % (name.upper(), note, name)
        )
    text = '{\n  "vortaki": 1,\n  "id": "peer-bench",\n  "name": "Peer Bench",\n  "pads": [\n'
    text += ",\n".join(pads) + "\n  ]\n}\n"
    with open(os.path.join(folder, "kit.json"), "w") as f:
        f.write(text)


def write_drumgizmo_kit(folder):
    """drumkit.xml, one instrument file per sample (one mono channel) and midimap.xml."""
    instruments = []
    for _, name, _ in SAMPLES:
        instruments.append(
            '    <instrument name="%s" file="%s.xml">\n'
            '      <channelmap in="main" out="main" main="true"/>\n'
            "    </instrument>\n" % (name, name)
        )
        with open(os.path.join(folder, name + ".xml"), "w") as f:
            f.write(
                '<?xml version="1.0" encoding="UTF-8"?>\n'
                '<instrument version="2.0" name="%s">\n'
                "  <samples>\n"
                '    <sample name="%s-1" power="1">\n'
                '      <audiofile channel="main" file="samples/%s.wav" filechannel="1"/>\n'
                "    </sample>\n"
                "  </samples>\n"
                "</instrument>\n" % (name, name, name)
            )
    with open(os.path.join(folder, "drumkit.xml"), "w") as f:
        f.write(
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<drumkit name="peer-bench" version="2.0" samplerate="%d">\n'
            '  <channels>\n    <channel name="main"/>\n  </channels>\n'
            "  <instruments>\n%s  </instruments>\n"
            "</drumkit>\n" % (RATE, "".join(instruments))
        )
    with open(os.path.join(folder, "midimap.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<midimap>\n')
        for note, name, _ in SAMPLES:
            f.write('  <map note="%d" instr="%s"/>\n' % (note, name))
        f.write("</midimap>\n")


def timed(command, cwd):
    """CPU seconds (user + system) of the child, from the kernel's rusage of that child alone, and what
    it wrote on its standard output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text, errors = out.read().decode(errors="replace"), err.read().decode(errors="replace")
    if child.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], child.returncode, errors))
    return usage.ru_utime + usage.ru_stime, text


# A peer that starts events at the head of its processing block may place a hit up to a block early.
EARLY = int(0.025 * RATE)
LATE = int(0.005 * RATE)


def check_hits(path, hit_seconds, seconds, label):
    """The output has the asked length, is silent until the first hit and has sound at every hit (within
    a processing block of its time). Returns an error text or None."""
    channels = read_wav(path)
    mono = channels[0] if len(channels) == 1 else [sum(v) for v in zip(*channels)]
    expected = int(round(seconds * RATE))
    if abs(len(mono) - expected) > RATE // 100:
        return "%s: %d frames, expected %d" % (label, len(mono), expected)
    first = int(round(hit_seconds[0] * RATE))
    if any(abs(v) > 1e-6 for v in mono[: max(0, first - EARLY)]):
        return "%s: sound before the first hit" % label
    missing = 0
    for t in hit_seconds:
        start = int(round(t * RATE))
        if start + LATE >= len(mono):
            continue
        if max(abs(v) for v in mono[max(0, start - EARLY) : start + LATE]) < 1e-3:
            missing += 1
    return "%s: %d hits without sound" % (label, missing) if missing else None


def remove_outputs(folder, prefix):
    for name in os.listdir(folder):
        if name.startswith(prefix) and name.endswith(".wav"):
            os.unlink(os.path.join(folder, name))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vortaki", default=os.path.join(here, "..", "..", "build", "tools", "vortaki"))
    parser.add_argument("--drumgizmo", default=shutil.which("drumgizmo") or "drumgizmo")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", help="one workload: groove, dense or single")
    parser.add_argument("--keep", help="work in this folder and keep it, instead of a temporary one")
    args = parser.parse_args()
    vortaki = os.path.abspath(args.vortaki)
    if not os.access(vortaki, os.X_OK):
        sys.exit("no vortaki binary at %s (build first, or give --vortaki)" % vortaki)
    if not shutil.which(args.drumgizmo):
        sys.exit("no drumgizmo to compare with (Debian's drumgizmo package)")

    work = args.keep or tempfile.mkdtemp(prefix="vortaki-peers-")
    try:
        return measure(args, work, vortaki)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def measure(args, work, vortaki):
    os.makedirs(os.path.join(work, "kit", "samples"), exist_ok=True)
    kit = os.path.join(work, "kit")
    for i, (_, name, seconds) in enumerate(SAMPLES):
        write_wav16(os.path.join(kit, "samples", name + ".wav"), synthesize(i, name, seconds))
    write_vortaki_kit(kit)
    write_drumgizmo_kit(kit)

    chosen = [w for w in workloads() if not args.only or w[0] == args.only]
    if not chosen:
        sys.exit("no workload named %s" % args.only)
    runs = []
    for name, description, seconds, tempo_us, hits in chosen:
        midi = os.path.join(work, name + ".mid")
        midi_file(midi, tempo_us, hits, int(seconds * 1e6 / tempo_us * PPQ))
        hit_seconds = [tick * tempo_us / 1e6 / PPQ for tick, _, _ in hits]
        frames = int(round(seconds * RATE))
        vk_out = os.path.join(work, name + "-vortaki.wav")
        dg_prefix = os.path.join(work, name + "-drumgizmo-")
        commands = {
            "drumgizmo": [
                args.drumgizmo,
                "-i", "midifile",
                "-I", "file=%s,speed=2,midimap=%s" % (midi, os.path.join(kit, "midimap.xml")),
                "-o", "wavfile",
                "-O", "file=%s,srate=%d" % (dg_prefix, RATE),
                "-e", str(frames),
                os.path.join(kit, "drumkit.xml"),
            ],
            # Without the loudness measurement, which DrumGizmo's renderer has no part of.
            "vortaki": [vortaki, "render", kit, "--midi", midi, "--seconds", repr(seconds), "--out", vk_out,
                        "--no-loudness"],
        }
        runs.append((name, description, seconds, hit_seconds, commands, vk_out, dg_prefix))

    times = {}
    voices = {}
    for r in range(args.rounds):
        for name, _, _, _, commands, vk_out, dg_prefix in runs:
            # Interleaved, the order of the two swapped every round; neither pays for deleting the
            # file of its last round.
            order = ["drumgizmo", "vortaki"] if r % 2 == 0 else ["vortaki", "drumgizmo"]
            for program in order:
                remove_outputs(work, os.path.basename(vk_out if program == "vortaki" else dg_prefix))
                cpu, text = timed(commands[program], work)
                times.setdefault((name, program), []).append(cpu)
                if program == "vortaki" and "at most " in text:
                    voices[name] = text.split("at most ")[1].split(" voices")[0]
                print("round %d %-7s %-9s %.4f s CPU" % (r + 1, name, program, cpu), file=sys.stderr)

    failures = []
    for name, _, seconds, hit_seconds, _, vk_out, dg_prefix in runs:
        dg_files = sorted(f for f in os.listdir(work) if f.startswith(os.path.basename(dg_prefix)) and f.endswith(".wav"))
        if not dg_files:
            failures.append("%s: drumgizmo wrote no WAV file" % name)
        else:
            failures.append(check_hits(os.path.join(work, dg_files[0]), hit_seconds, seconds, name + " drumgizmo"))
        failures.append(check_hits(vk_out, hit_seconds, seconds, name + " vortaki"))
    failures = [f for f in failures if f]

    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if len(values) % 2 else 0.5 * (values[len(values) // 2 - 1] + values[len(values) // 2])

    print("| workload | DrumGizmo | Vortaki | ratio |")
    print("|---|---:|---:|---:|")
    for name, description, seconds, _, _, _, _ in runs:
        dg = seconds / median(times[(name, "drumgizmo")])
        vk = seconds / median(times[(name, "vortaki")])
        if name in voices:
            description += ", at most %s voices" % voices[name]
        print("| %s | %.0fx realtime | %.0fx | %.2fx |" % (description, dg, vk, vk / dg))
    print(
        "(realtime factor: seconds of audio per second of CPU, user and system, of the whole process; the median of"
        " %d interleaved rounds at 48 kHz)" % args.rounds
    )
    for f in failures:
        print("check failed: " + f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, ValueError) as error:
        sys.exit("compare.py: %s" % error)
