#!/usr/bin/env python3
"""The README's table of the factory kits is what vk_kit_balance --table measures today: the same kits in
the same order, with their character, rating and pads, and figures within a tenth or two of a decibel (the
engine's vector forms differ by a hair from one processor to the next)."""

import argparse
import subprocess
import sys


def rows(text):
    found = []
    inside = False
    for line in text.splitlines():
        if line.startswith("| Kit | Character | Strangeness |"):
            inside = True
        elif inside and line.startswith("|---"):
            continue
        elif inside and line.startswith("|"):
            found.append([cell.strip() for cell in line.strip("|").split("|")])
        elif inside:
            break
    return found


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--readme", required=True)
    args.add_argument("--tool", required=True)
    args.add_argument("kits", nargs="+")
    a = args.parse_args()
    measured = subprocess.run([a.tool, "--table", *a.kits], capture_output=True, text=True)
    shown, made = rows(open(a.readme, encoding="utf-8").read()), rows(measured.stdout)
    problems = []
    if not made:
        problems.append(f"vk_kit_balance printed no table:\n{measured.stdout}{measured.stderr}")
    if [r[:3] + r[5:] for r in shown] != [r[:3] + r[5:] for r in made]:
        problems.append("the README's table names other kits, characters, ratings or pads than the kits have")
    for s, m in zip(shown, made):
        if any(abs(float(x) - float(y)) > 0.25 for x, y in zip(s[3:5], m[3:5])):
            problems.append(f"the README shows {s[0]} at {s[3]} LUFS and {s[4]} dBFS, it measures {m[3]} and {m[4]}")
    if problems:
        print("\n".join(problems) + "\nrun scripts/factory-kits-table for the table as it is", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
