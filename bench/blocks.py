#!/usr/bin/env python3
"""What small blocks cost: `vortaki render --block N` against the same render in blocks of 512.

Two kinds of workload, each over the built-in kit and a kit of samples. The demo groove rendered for ten
minutes is mostly the voices' tails and the silence after them, so its figure is what every block costs
whatever sounds in it. The dense track of bench/peers/compare.py (a hit every 15.6 ms for 60 s, 24 voices
sounding, written here with that script's own generators) shows what each sounding voice costs per
block. Each render is one child process on one pinned core (the script pins itself, the children inherit it), its CPU
time (user + system) taken from the kernel's rusage of that child, read with wait4. The rounds interleave
the block sizes (and the binaries, when more than one is given) so that a slow spell of the machine hits
all of them. The table gives, per workload and block size, the median CPU time and the ratio to blocks of
512 with its spread (the lowest and highest ratio of one round's pair).

    python3 bench/blocks.py --vortaki build/tools/vortaki [--vortaki other/vortaki] [--rounds 7]

Python 3 standard library only.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

REFERENCE = 512
BLOCKS = [64, 16]


def peers():
    """bench/peers/compare.py as a module, for its MIDI, sample and kit writers."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
    import compare
    return compare


def workloads(root, work):
    """Name, the arguments after `render` and a description of each workload."""
    demo = ["--demo", "--seconds", "600"]
    compare = peers()
    kit = os.path.join(work, "kit")
    os.makedirs(os.path.join(kit, "samples"), exist_ok=True)
    for i, (_, name, seconds) in enumerate(compare.SAMPLES):
        compare.write_wav16(os.path.join(kit, "samples", name + ".wav"), compare.synthesize(i, name, seconds))
    compare.write_vortaki_kit(kit)
    midi = os.path.join(work, "dense.mid")
    for name, _, seconds, tempo_us, hits in compare.workloads():
        if name == "dense":
            compare.midi_file(midi, tempo_us, hits, int(seconds * 1e6 / tempo_us * compare.PPQ))
    dense = ["--midi", midi]
    return [
        ("demo-builtin", ["builtin"] + demo, "demo, 600 s: the built-in kit"),
        ("demo-samples", [os.path.join(root, "kits", "oak-room")] + demo, "demo, 600 s: kits/oak-room"),
        ("dense-builtin", ["builtin"] + dense, "dense, 60 s: the built-in kit"),
        ("dense-samples", [kit] + dense, "dense, 60 s: the comparison's samples"),
    ]


def timed(command):
    """CPU seconds (user + system) of the child alone, from the kernel's rusage of it."""
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            raise RuntimeError("%s failed (%d): %s" % (" ".join(command), code, err.read().decode(errors="replace")))
    return usage.ru_utime + usage.ru_stime


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vortaki", action="append", help="a binary to measure; repeat to compare binaries")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--core", type=int, help="the core to pin to (default: the last one allowed)")
    parser.add_argument("--only", help="one workload: demo-builtin, demo-samples, dense-builtin or dense-samples")
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in (args.vortaki or [os.path.join(root, "build", "tools", "vortaki")])]
    for b in binaries:
        if not os.access(b, os.X_OK):
            sys.exit("no vortaki binary at %s (build first, or give --vortaki)" % b)
    work = tempfile.mkdtemp(prefix="vortaki-blocks-")
    try:
        return measure(args, root, work, binaries)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(args, root, work, binaries):
    chosen = [w for w in workloads(root, work) if not args.only or w[0] == args.only]
    if not chosen:
        sys.exit("no workload named %s" % args.only)

    allowed = sorted(os.sched_getaffinity(0))
    core = args.core if args.core is not None else allowed[-1]
    os.sched_setaffinity(0, {core})

    sizes = [REFERENCE] + BLOCKS
    # times[(binary, workload, block)] = CPU seconds per round
    times = {}
    for r in range(args.rounds):
        for name, arguments, _ in chosen:
            # Alternate the order from round to round, so that neither size always runs first.
            order = sizes if r % 2 == 0 else list(reversed(sizes))
            for b in binaries:
                for block in order:
                    command = [b, "render"] + arguments + ["--block", str(block), "--out", os.devnull,
                                                           "--no-loudness"]
                    times.setdefault((b, name, block), []).append(timed(command))

    print("Blocks against blocks of %d: %d interleaved rounds, pinned to core %d" % (REFERENCE, args.rounds, core))
    print()
    print("| Binary | Workload | Block | CPU time (median) | Ratio to %d (median) | Spread |" % REFERENCE)
    print("|---|---|---:|---:|---:|---|")
    for b in binaries:
        label = os.path.relpath(b) if len(binaries) > 1 else "vortaki"
        for name, _, description in chosen:
            base = times[(b, name, REFERENCE)]
            for block in sizes:
                t = times[(b, name, block)]
                ratios = [x / y for x, y in zip(t, base)]
                print("| %s | %s | %d | %.1f ms | %.2f× | %.2f–%.2f× |"
                      % (label, description, block, 1e3 * statistics.median(t), statistics.median(ratios),
                         min(ratios), max(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
