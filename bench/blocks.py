#!/usr/bin/env python3
"""What small blocks cost: `vortaki render --block N` against the same render in blocks of 512.

Each workload renders the demo groove over a kit for ten minutes, most of it the voices' tails and the
silence after them, so the figure is dominated by what every block costs whatever sounds in it. Each
render is one child process on one pinned core (the script pins itself, the children inherit it), its CPU
time (user + system) taken from the kernel's rusage of that child, read with wait4. The rounds interleave
the block sizes (and the binaries, when more than one is given) so that a slow spell of the machine hits
all of them. The table gives, per workload and block size, the median CPU time and the ratio to blocks of
512 with its spread (the lowest and highest ratio of one round's pair).

    python3 bench/blocks.py --vortaki build/tools/vortaki [--vortaki other/vortaki] [--rounds 7]

Python 3 standard library only.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

REFERENCE = 512
BLOCKS = [64, 16]


def workloads(root):
    """Name, kit argument and what it holds: the built-in synthesised kit and a kit of samples."""
    return [
        ("builtin", "builtin", "the built-in kit, synthesised"),
        ("samples", os.path.join(root, "kits", "oak-room"), "kits/oak-room, samples"),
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
    parser.add_argument("--seconds", type=float, default=600.0, help="length of each render")
    parser.add_argument("--core", type=int, help="the core to pin to (default: the last one allowed)")
    parser.add_argument("--only", help="one workload: builtin or samples")
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in (args.vortaki or [os.path.join(root, "build", "tools", "vortaki")])]
    for b in binaries:
        if not os.access(b, os.X_OK):
            sys.exit("no vortaki binary at %s (build first, or give --vortaki)" % b)
    chosen = [w for w in workloads(root) if not args.only or w[0] == args.only]
    if not chosen:
        sys.exit("no workload named %s" % args.only)

    allowed = sorted(os.sched_getaffinity(0))
    core = args.core if args.core is not None else allowed[-1]
    os.sched_setaffinity(0, {core})

    sizes = [REFERENCE] + BLOCKS
    # times[(binary, workload, block)] = CPU seconds per round
    times = {}
    for r in range(args.rounds):
        for name, kit, _ in chosen:
            # Alternate the order from round to round, so that neither size always runs first.
            order = sizes if r % 2 == 0 else list(reversed(sizes))
            for b in binaries:
                for block in order:
                    command = [b, "render", kit, "--demo", "--seconds", str(args.seconds), "--block", str(block),
                               "--out", os.devnull, "--no-loudness"]
                    times.setdefault((b, name, block), []).append(timed(command))

    print("Blocks against blocks of %d: %d s of the demo groove, %d interleaved rounds, pinned to core %d"
          % (REFERENCE, args.seconds, args.rounds, core))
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
