#!/usr/bin/env python3
"""Holds the key tables of docs/kit-format.md to the schema (which the schema test holds to the parser), and
its table of General MIDI stand-ins to the engine's own table: ranges, defaults, choices, required keys."""

import argparse
import json
import pathlib
import re
import sys

NUMBER = r"−?-?\d+(?:\.\d+)?"


def number(text):
    value = float(text.replace("−", "-"))
    return int(value) if value.is_integer() else value


def tables(markdown):
    """Every table as a list of rows, each a list of cells, header row first."""
    found, current = [], []
    for line in markdown.splitlines() + [""]:
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not all(re.fullmatch(r"-+", c) for c in cells):
                current.append(cells)
        elif current:
            found.append(current)
            current = []
    return found


def key_of(cell):
    m = re.fullmatch(r"`(\w+)`", cell)
    return m.group(1) if m else None


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--docs", required=True)
    args.add_argument("--schema", required=True)
    args.add_argument("--core", required=True, help="the folder of the engine's sources, one of which holds kStandIns")
    a = args.parse_args()

    markdown = pathlib.Path(a.docs).read_text(encoding="utf-8")
    schema = json.loads(pathlib.Path(a.schema).read_text(encoding="utf-8"))
    objects = {"root": schema, **{k: v for k, v in schema["$defs"].items() if "properties" in v}}
    problems, checked = [], 0

    for table in tables(markdown):
        header, rows = table[0], table[1:]
        keys = [key_of(r[0]) for r in rows]
        if not rows or None in keys:
            continue
        owners = [n for n, o in objects.items() if set(keys) <= set(o["properties"])]
        if not owners:
            problems.append(f"a table of keys {keys} that no object of the schema has")
            continue
        name = min(owners, key=lambda n: len(objects[n]["properties"]))
        obj = objects[name]
        documented = set(keys)
        if documented != set(obj["properties"]):
            problems.append(f"{name}: the docs list {sorted(documented)}, the schema {sorted(obj['properties'])}")
        for key, row in zip(keys, rows):
            checked += 1
            prop = obj["properties"][key]
            while "$ref" in prop:
                prop = {**schema["$defs"][prop["$ref"].split("/")[-1]], **{k: v for k, v in prop.items() if k != "$ref"}}
            if name == "root" and key == "far_out":
                prop = schema["$defs"]["level"]
            middle = " ".join(row[1:-1])
            where = f"{name}.{key}"
            required = re.search(r"(?<!\()required", middle) is not None  # "(required)" is for one type only
            if required != (key in obj.get("required", [])):
                problems.append(f"{where}: the docs and the schema differ on whether it is required")
            bounds = re.search(rf"({NUMBER})–({NUMBER})", middle)
            lo, hi = prop.get("minimum", prop.get("minItems")), prop.get("maximum", prop.get("maxItems"))
            if lo is not None:
                if not bounds or (number(bounds.group(1)), number(bounds.group(2))) != (lo, hi):
                    problems.append(f"{where}: the docs give {bounds and bounds.group(0)}, the schema {lo}–{hi}")
            elif bounds and "const" not in prop:
                problems.append(f"{where}: the docs give a range, the schema none")
            if "enum" in prop:
                choices = re.findall(r'`"(\w+)"`', middle)
                if choices[: len(prop["enum"])] != prop["enum"]:
                    problems.append(f"{where}: the docs give the choices {choices}, the schema {prop['enum']}")
            if "Default" in header:
                shown = row[header.index("Default")]
                if re.fullmatch(NUMBER, shown) or re.fullmatch(r'`"\w+"`', shown):
                    value = number(shown) if re.fullmatch(NUMBER, shown) else shown.strip('`"')
                    if prop.get("default") != value:
                        problems.append(f"{where}: the docs give the default {value}, the schema {prop.get('default')}")

    body = ""
    for source in sorted(pathlib.Path(a.core).glob("*.[ch]*")):
        m = re.search(r"kStandIns\[[^]]*\]\[8\]\s*=\s*\{(.*?)\};", source.read_text(encoding="utf-8"), re.S)
        body = m.group(1) if m else body
    code = {int(r[0]): tuple(int(x) for x in r[1:]) for r in (row.split(", ") for row in re.findall(r"\{ ([\d, ]+) \}", body))}
    docs = {}
    for table in tables(markdown):
        if table[0][:2] == ["Note", "General MIDI name"]:
            docs = {int(r[0]): tuple(int(x) for x in r[2].split(", ")) for r in table[1:]}
    if docs != code:
        problems.append(f"the stand-in table differs from the engine's: {sorted(set(docs.items()) ^ set(code.items()))}"
                        if docs else "no stand-in table found in the docs")

    print(f"{checked} documented keys checked, {len(docs)} stand-in rows")
    if checked == 0:
        problems.append("no key table found in the docs")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
