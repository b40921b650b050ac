#!/usr/bin/env python3
"""Kit loads of `vortaki check` beside DrumGizmo's command-line renderer loading the same samples.

Each kit holds 32 mono 48 kHz files of 30 s (eight instruments of four files), all of one sample format, so
that each row measures one decoder; DrumGizmo loads every sample whole (no streaming) before it renders its
one frame, and `vortaki check` decodes every file of the kit as an instance loading it does. The kits are
written in the layout of compare.py (the same instrument and mapping files). Each load is one child process
whose CPU time (user + system) comes from the kernel's accounting of that child (wait4); the rounds
interleave the programs, their order reversed every round, all pinned to one core, with the files in the
page cache. The table gives the median round of each and the spread (lowest to highest) over the rounds.

    python3 bench/peers/load.py --vortaki build/tools/vortaki [--also an/earlier/vortaki] [--core N]

Python 3 standard library only.
"""

import argparse
import array
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the peer bench beside this one: its timer, generator and MIDI writer)

RATE = 48000
SECONDS = 30.0
INSTRUMENTS = ["kick", "snare", "clap", "hat", "open", "tom", "rim", "crash"]
FILES_PER_INSTRUMENT = 4
NOTES = [36, 38, 39, 42, 46, 45, 37, 49]

# Format name: WAV format tag, bits per sample.
FORMATS = {"pcm16": (1, 16), "pcm24": (1, 24), "pcm32": (1, 32), "float": (3, 32)}


def base_signal(frames):
    """A noisy decay as 32-bit integers at full scale: the bytes of every format are taken from it."""
    rng = compare.Lcg(0x10AD)
    out = array.array("i", bytes(4 * frames))
    level = 0.7 * 2147483647.0
    decay = 0.99999
    for n in range(frames):
        out[n] = int(level * rng.uniform())
        level *= decay
    return out


def encode(signal, fmt):
    tag, bits = FORMATS[fmt]
    if fmt == "float":
        data = array.array("f", (v / 2147483648.0 for v in signal))
    elif bits == 32:
        data = array.array("i", signal)
    else:
        data = array.array("i", (v >> (32 - bits) for v in signal))
    if sys.byteorder == "big":
        data.byteswap()
    raw = data.tobytes()
    if bits == 16:
        raw = b"".join(raw[i : i + 2] for i in range(0, len(raw), 4))
    elif bits == 24:
        raw = b"".join(raw[i : i + 3] for i in range(0, len(raw), 4))
    return tag, bits, raw


def write_wav(path, tag, bits, body):
    block = bits // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, tag, 1, RATE, RATE * block, block, bits)
    header += b"data" + struct.pack("<I", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


def write_kits(folder, tag, bits, body):
    """Both programs' kit files over the 32 samples, each file a rotation of `body` so that none is a copy."""
    os.makedirs(os.path.join(folder, "samples"), exist_ok=True)
    block = bits // 8
    step = (len(body) // block // 32) * block
    names = {}
    for i, instrument in enumerate(INSTRUMENTS):
        names[instrument] = []
        for k in range(FILES_PER_INSTRUMENT):
            name = "%s-%d" % (instrument, k + 1)
            shift = step * (i * FILES_PER_INSTRUMENT + k)
            write_wav(os.path.join(folder, "samples", name + ".wav"), tag, bits, body[shift:] + body[:shift])
            names[instrument].append(name)

    pads = []
    for note, instrument in zip(NOTES, INSTRUMENTS):
        files = ", ".join('{ "file": "samples/%s.wav" }' % n for n in names[instrument])
        pads.append(
            '    { "name": "%s", "note": %d, "level": 1, "velocity": 0,\n'
            '      "layers": [ { "source": { "type": "sample", "files": [ %s ] } } ] }' % (instrument.upper(), note, files)
        )
    with open(os.path.join(folder, "kit.json"), "w") as f:
        f.write('{\n  "vortaki": 1,\n  "id": "load-bench",\n  "name": "Load Bench",\n  "pads": [\n')
        f.write(",\n".join(pads) + "\n  ]\n}\n")

    instruments = []
    for instrument in INSTRUMENTS:
        instruments.append(
            '    <instrument name="%s" file="%s.xml">\n'
            '      <channelmap in="main" out="main" main="true"/>\n'
            "    </instrument>\n" % (instrument, instrument)
        )
        samples = "".join(
            '    <sample name="%s" power="%d">\n'
            '      <audiofile channel="main" file="samples/%s.wav" filechannel="1"/>\n'
            "    </sample>\n" % (n, k + 1, n)
            for k, n in enumerate(names[instrument])
        )
        with open(os.path.join(folder, instrument + ".xml"), "w") as f:
            f.write(
                '<?xml version="1.0" encoding="UTF-8"?>\n'
                '<instrument version="2.0" name="%s">\n  <samples>\n%s  </samples>\n</instrument>\n'
                % (instrument, samples)
            )
    with open(os.path.join(folder, "drumkit.xml"), "w") as f:
        f.write(
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<drumkit name="load-bench" version="2.0" samplerate="%d">\n'
            '  <channels>\n    <channel name="main"/>\n  </channels>\n'
            "  <instruments>\n%s  </instruments>\n"
            "</drumkit>\n" % (RATE, "".join(instruments))
        )
    with open(os.path.join(folder, "midimap.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<midimap>\n')
        for note, instrument in zip(NOTES, INSTRUMENTS):
            f.write('  <map note="%d" instr="%s"/>\n' % (note, instrument))
        f.write("</midimap>\n")


def median(values):
    values = sorted(values)
    half = len(values) // 2
    return values[half] if len(values) % 2 else 0.5 * (values[half - 1] + values[half])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vortaki", default=os.path.join(here, "..", "..", "build", "tools", "vortaki"))
    parser.add_argument("--also", help="a second vortaki binary (an earlier build) measured in the same rounds")
    parser.add_argument("--drumgizmo", default=shutil.which("drumgizmo") or "drumgizmo")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", help="one format: " + ", ".join(FORMATS))
    parser.add_argument("--keep", help="work in this folder and keep it, instead of a temporary one")
    parser.add_argument("--core", type=int, help="the core every load runs on (default: the last this script may use)")
    args = parser.parse_args()
    # Every child on one core, so that a load never moves between cores mid-way; children inherit it.
    core = args.core if args.core is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {core})
    programs = {"vortaki": os.path.abspath(args.vortaki)}
    if args.also:
        programs["earlier"] = os.path.abspath(args.also)
    for path in programs.values():
        if not os.access(path, os.X_OK):
            sys.exit("no vortaki binary at %s (build first, or give --vortaki)" % path)
    if not shutil.which(args.drumgizmo):
        sys.exit("no drumgizmo to compare with (Debian's drumgizmo package)")
    chosen = [f for f in FORMATS if not args.only or f == args.only]
    if not chosen:
        sys.exit("no format named %s" % args.only)

    work = args.keep or tempfile.mkdtemp(prefix="vortaki-load-")
    try:
        return measure(args, work, programs, chosen)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def measure(args, work, programs, chosen):
    signal = base_signal(int(SECONDS * RATE))
    commands = {}
    for fmt in chosen:
        kit = os.path.join(work, fmt)
        write_kits(kit, *encode(signal, fmt))
        for name, path in programs.items():
            commands[(fmt, name)] = [path, "check", kit]
        commands[(fmt, "drumgizmo")] = [
            args.drumgizmo,
            "-i", "midifile",
            "-I", "file=%s,midimap=%s" % (os.path.join(work, "silence.mid"), os.path.join(kit, "midimap.xml")),
            "-o", "wavfile",
            "-O", "file=%s,srate=%d" % (os.path.join(work, "out-"), RATE),
            "-e", "1",
            os.path.join(kit, "drumkit.xml"),
        ]
    compare.midi_file(os.path.join(work, "silence.mid"), 500000, [], compare.PPQ)

    names = ["drumgizmo"] + list(programs)
    times = {}
    # One untimed load of each first, so that every file is in the page cache for every round.
    for key, command in commands.items():
        compare.timed(command, work)
    for r in range(args.rounds):
        for fmt in chosen:
            order = names if r % 2 == 0 else names[::-1]
            for name in order:
                cpu, _ = compare.timed(commands[(fmt, name)], work)
                times.setdefault((fmt, name), []).append(cpu)
                print("round %d %-5s %-9s %.4f s CPU" % (r + 1, fmt, name, cpu), file=sys.stderr)

    def cell(values):
        return "%.3f s (%.3f–%.3f)" % (median(values), min(values), max(values))

    extra = " | earlier Vortaki | earlier ratio" if "earlier" in programs else ""
    print("| 32 × 30 s mono files | DrumGizmo | Vortaki | ratio%s |" % extra)
    print("|---|---:|---:|---:%s|" % ("|---:|---:" if extra else ""))
    for fmt in chosen:
        dg = median(times[(fmt, "drumgizmo")])
        row = "| %s | %s | %s | %.2f×" % (fmt, cell(times[(fmt, "drumgizmo")]), cell(times[(fmt, "vortaki")]),
                                          median(times[(fmt, "vortaki")]) / dg)
        if "earlier" in programs:
            row += " | %s | %.2f×" % (cell(times[(fmt, "earlier")]), median(times[(fmt, "earlier")]) / dg)
        print(row + " |")
    print(
        "(CPU seconds, user and system, of the whole process loading the kit: the median of %d interleaved rounds,"
        " lowest–highest in brackets; ratio: Vortaki's median over DrumGizmo's)" % args.rounds
    )
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, ValueError) as error:
        sys.exit("load.py: %s" % error)
