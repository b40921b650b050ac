#!/usr/bin/env python3
"""Shows that docs/kit.schema.json accepts exactly the kits that vk::parseKit accepts.

The kits compared: every kit text found in the repository (the docs' JSON blocks and example kits, the
built-in kit, the kit texts written into the tests' sources) and several hundred kits generated here, each
a valid kit or one with a single fault. The parser's verdicts come from one run of the verdicts program,
the schema's from one validator in this process.

The validator is the jsonschema package's draft 2020-12 validator with one change: "integer" means a
number written without a fraction or exponent, as the kit parser reads JSON (36.0 is not a note). Editors
that use the schema read 36.0 as a whole number; the docs say so.
"""

import argparse
import copy
import json
import math
import pathlib
import re
import subprocess
import sys

try:
    import jsonschema
    from jsonschema import Draft202012Validator
except ImportError:
    sys.exit("the Python jsonschema package is missing (scripts/install-deps installs python3-jsonschema)")


# --- Kits found in the repository ---------------------------------------------------------------------

SKIPPED_DIRS = {".git", "node_modules"}

CPP_TOKEN = re.compile(
    r'(?P<raw>R"(?P<delim>[^(\s"\\]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")'
    r'|(?P<str>"(?:\\.|[^"\\\n])*")'
    r"|(?P<comment>//[^\n]*|/\*.*?\*/)"
    r"|(?P<char>'(?:\\.|[^'\\\n])+')"
    r"|(?P<ident>[A-Za-z_]\w*)"
    r"|(?P<space>\s+)"
    r"|(?P<other>.)",
    re.S,
)
CPP_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'"}


def c_string(body):
    out, i = [], 0
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x":
                m = re.match(r"[0-9a-fA-F]+", body[i + 2 :])
                if m:
                    out.append(chr(int(m.group(0), 16)))
                    i += 2 + len(m.group(0))
                    continue
            out.append(CPP_ESCAPES.get(nxt, nxt))
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def cpp_literal_groups(text):
    """Adjacent string literals (and macros standing for literals) joined the way the compiler joins them."""
    macros = {}
    for m in re.finditer(r'#define\s+(\w+)\s+R"\((.*?)\)"', text, re.S):
        macros[m.group(1)] = m.group(2)

    groups, current = [], None
    for m in CPP_TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("space", "comment"):
            continue
        piece = None
        if kind == "raw":
            piece = m.group("rawbody")
        elif kind == "str":
            piece = c_string(m.group("str")[1:-1])
        elif kind == "ident" and m.group("ident") in macros:
            piece = macros[m.group("ident")]
        if piece is None:
            if current is not None:
                groups.append(current)
            current = None
        else:
            current = piece if current is None else current + piece
    if current is not None:
        groups.append(current)
    return groups


def looks_like_kit(text):
    stripped = text.lstrip()
    return stripped.startswith("{") and ('"pads"' in text or '"vortaki"' in text)


def repository_files(root, suffixes):
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if any(part in SKIPPED_DIRS or part.startswith("build") for part in rel.parts[:-1]):
            continue
        if path.is_file() and path.suffix in suffixes:
            yield path, rel


def found_kits(root):
    """(label, text, expectation) for every kit text the repository holds: True when it must be valid, a list
    of lines when it must give exactly those, False when only the agreement counts."""
    kits = []
    for path, rel in repository_files(root, {".json"}):
        if rel.parts[0] in ("docs", "resources", "tests", "fuzz", "kits", "factory") and path.name != "kit.schema.json":
            text = path.read_text(encoding="utf-8")
            if looks_like_kit(text):
                kits.append((str(rel), text, rel.parts[0] in ("docs", "resources")))
    for path, rel in repository_files(root, {".md"}):
        blocks = re.findall(r"^```(\w*)\n(.*?)^```", path.read_text(encoding="utf-8"), re.S | re.M)
        for n, (language, block) in enumerate(blocks):
            if language != "json":
                continue
            if not looks_like_kit(block) and re.match(r'\s*\{\s*"source"', block):
                # A layer shown on its own must make a valid kit as a pad's only layer.
                block = '{"vortaki": 1, "pads": [{"layers": [' + block + "]}]}"
            if not looks_like_kit(block):
                continue
            # A kit shown with what `vortaki check` says of it must get exactly those lines; any other must pass.
            expected = True
            if n + 1 < len(blocks) and blocks[n + 1][0] == "text":
                lines = blocks[n + 1][1].splitlines()
                if lines and re.fullmatch(r"\S+: \d+ problems?", lines[0]):
                    expected = lines[1:]
                    if int(lines[0].split()[-2]) != len(expected):
                        expected = [lines[0]] + expected
            kits.append((f"{rel} json block {n + 1}", block, expected))
    for path, rel in repository_files(root, {".cpp", ".h", ".cmake"}):
        if rel.parts[0] not in ("tests", "fuzz", "bench"):
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        groups = cpp_literal_groups(text) if path.suffix != ".cmake" else []
        groups += [m.group(2) for m in re.finditer(r"\[(=*)\[(.*?)\]\1\]", text, re.S)]
        kits += [(f"{rel} literal", g, False) for g in groups if looks_like_kit(g)]
    return kits


# --- Generated kits -------------------------------------------------------------------------------------

# One kit using every key at every level. No pad sits on note 36, the note a pad without "note" takes, nor
# on 0 or 127, so that no single change below makes two pads share a note.
FULL = {
    "vortaki": 1,
    "id": "every-key",
    "name": "Every Key",
    "description": "all of it",
    "prompt": "a kit that uses every key",
    "vort_level": 4,
    "pads": [
        {
            "name": "ONE", "note": 40, "level": 0.8, "pan": -0.3, "choke": 2, "vary": 0.2, "velocity": 0.6,
            "layers": [
                {
                    "source": {"type": "fm", "ratio": 1.5, "index": 4, "index_decay": 0.2},
                    "pitch": {"start": 400, "end": 60, "time": 0.1},
                    "amp": {"attack": 0.002, "hold": 0.01, "decay": 0.4, "repeats": 3, "interval": 0.02},
                    "filter": {"type": "lp", "cutoff": 3000, "q": 2, "start": 8000, "time": 0.2},
                    "drive": 0.3, "level": 1.2, "delay": 0.01,
                },
                {
                    "source": {"type": "modal", "modes": [{"ratio": 1, "decay": 0.6, "gain": 1}, {"ratio": 2.7, "decay": 0.3, "gain": 0.5}]},
                    "pitch": {"start": 220},
                },
                {"source": {"type": "noise", "color": "pink"}, "amp": {"decay": 0.1}, "filter": {"type": "bp", "cutoff": 2000}},
            ],
        },
        {
            "name": "TWO", "note": 50,
            "layers": [
                {
                    "source": {"type": "sample", "files": [{"file": "samples/a.wav", "velocity": 0.4}, {"file": "samples/b.wav"}]},
                    "amp": {"decay": 1.5},
                    "filter": {"type": "hp", "cutoff": 200},
                }
            ],
        },
    ],
}

WRONG_TYPES = ["x", True, None, [], {}, 1.5, 7]
UNKNOWN_KEY = "colour"
FILE_PATHS = [
    "a.wav", "samples/a.wav", "./a.wav", "samples/./a.wav", "samples//a.wav", "deep/er/still/a.wav",
    "..wav", "a..wav", ".hidden.wav", "...wav", ".../a.wav", "samples/..a/b.wav", "samples/a../b.wav",
    "a b.wav", "\u00fc.wav", "~/a.wav", "a.wav.wav",
    "", ".wav", "samples/.wav", "a.WAV", "a.Wav", "a.wav.bak", "a.wav ", "a", "a.wav/", "a.wav/.", "dir.wav/x",
    "..", "../a.wav", "samples/../a.wav", "a/../../b.wav", "samples/..", "/a.wav", "//a.wav", "C:a.wav",
    "c:/a.wav", "a:b.wav", "a\\b.wav", "a\0.wav", "a.wav\n", "\na.wav", "a\n/../b.wav", "samples/..\n/a.wav",
]


def resolve(schema, node):
    while "$ref" in node:
        node = schema["$defs"][node["$ref"].split("/")[-1]]
    return node


def subschema(schema, path):
    node = schema
    for step in path:
        node = resolve(schema, node)
        node = node["items"] if isinstance(step, int) else node.get("properties", {}).get(step, {})
    return resolve(schema, node)


def nodes(value, path=()):
    """Every (path, value) below and including value."""
    yield path, value
    if isinstance(value, dict):
        for k, v in value.items():
            yield from nodes(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from nodes(v, path + (i,))


def changed(kit, path, fn):
    out = copy.deepcopy(kit)
    parent = out
    for step in path[:-1]:
        parent = parent[step]
    fn(parent, path[-1])
    return out


def set_to(value):
    def fn(parent, key):
        parent[key] = value
    return fn


def delete(parent, key):
    del parent[key]


def bound_values(kind, lo, hi):
    if kind == "integer":
        return [lo, hi, lo - 1, hi + 1, float(lo), float(hi)]
    values = [lo, hi, math.nextafter(lo, -math.inf), math.nextafter(hi, math.inf), lo - 1, hi + 1]
    if float(lo).is_integer():
        values.append(float(lo))
    return values


def pads_on_distinct_notes(count):
    pad = FULL["pads"][0]
    return [dict(copy.deepcopy(pad), note=60 + i) for i in range(count)]


def generated_kits(schema):
    kits = [("full", FULL)]
    for path, value in list(nodes(FULL)):
        where = "kit" + "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in path)
        if isinstance(value, dict):
            kits.append((f"{where} unknown key", changed(FULL, path + (UNKNOWN_KEY,), set_to(1))))
        if not path:
            continue
        if not isinstance(path[-1], int):
            kits.append((f"{where} removed", changed(FULL, path, delete)))
        for wrong in WRONG_TYPES:
            if type(wrong) is not type(value) and not (isinstance(value, dict) and wrong == {}):
                kits.append((f"{where} = {json.dumps(wrong)}", changed(FULL, path, set_to(wrong))))
        sub = subschema(schema, path)
        if isinstance(value, (int, float)) and not isinstance(value, bool) and "minimum" in sub:
            for v in bound_values(sub.get("type"), sub["minimum"], sub["maximum"]):
                kits.append((f"{where} = {v!r}", changed(FULL, path, set_to(v))))
        if isinstance(value, str) and "enum" in sub:
            for v in sub["enum"] + [value.upper(), value + " ", "none"]:
                kits.append((f"{where} = {v!r}", changed(FULL, path, set_to(v))))

    layer = ("pads", 0, "layers", 0)
    source = layer + ("source",)
    files = ("pads", 1, "layers", 0, "source", "files")
    lists = {
        ("pads",): (8, pads_on_distinct_notes),
        ("pads", 0, "layers"): (4, lambda n: [copy.deepcopy(FULL["pads"][0]["layers"][2]) for _ in range(n)]),
        ("pads", 0, "layers", 1, "source", "modes"): (8, lambda n: [{"ratio": 1 + i} for i in range(n)]),
        files: (16, lambda n: [{"file": f"samples/{i}.wav"} for i in range(n)]),
    }
    for path, (most, make) in lists.items():
        for n in (0, 1, most, most + 1):
            kits.append((f"{path} with {n} entries", changed(FULL, path, set_to(make(n)))))

    for p in FILE_PATHS:
        kits.append((f"file {p!r}", changed(FULL, files + (0, "file"), set_to(p))))
    kits.append(("file entry with another key", changed(FULL, files + (0, "gain"), set_to(2))))

    sample_layer = {"source": {"type": "sample", "files": [{"file": "s.wav"}]}}
    extra = [
        ("sample layer with pitch", dict(sample_layer, pitch={"start": 200})),
        ("sample layer with empty pitch", dict(sample_layer, pitch={})),
        ("sample layer with amp", dict(sample_layer, amp={})),
        ("modal without modes", {"source": {"type": "modal"}}),
        ("sample without files", {"source": {"type": "sample"}}),
        ("modes on a sine", {"source": {"type": "sine", "modes": [{}]}}),
        ("files on a saw", {"source": {"type": "saw", "files": [{"file": "x.wav"}]}}),
        ("bad files on a saw", {"source": {"type": "saw", "files": [{"file": "x.flac"}]}}),
        ("fm keys on noise", {"source": {"type": "noise", "ratio": 2, "index": 50}}),
        ("empty filter", {"source": {"type": "sine"}, "filter": {}}),
        ("empty source", {"source": {}}),
        ("empty objects", {"source": {"type": "sine"}, "pitch": {}, "amp": {}}),
    ]
    for label, value in extra:
        kits.append((label, changed(FULL, layer, set_to(value))))

    minimal = {"vortaki": 1, "pads": [{"layers": [{"source": {"type": "sine"}}]}]}
    roots = [
        ("minimal", minimal),
        ("vortaki 1.0", dict(minimal, vortaki=1.0)),
        ("vortaki 2", dict(minimal, vortaki=2)),
        ("vortaki 0", dict(minimal, vortaki=0)),
        ("vortaki -1", dict(minimal, vortaki=-1)),
        ("vortaki 2^64", dict(minimal, vortaki=2**64)),
        ("vortaki 2^64-1", dict(minimal, vortaki=2**64 - 1)),
        ("vortaki true", dict(minimal, vortaki=True)),
        ("vort_level wins over far_out", dict(minimal, vort_level=3, far_out="x")),
        ("far_out alone", dict(minimal, far_out=10)),
        ("far_out out of range", dict(minimal, far_out=11)),
        ("far_out as text", dict(minimal, far_out="3")),
        ("null vort_level hides far_out", dict(minimal, vort_level=None, far_out=5)),
        ("name of any type", dict(minimal, name={"a": [1]})),
        ("huge note", changed(minimal, ("pads", 0, "note"), set_to(2**64))),
        ("very negative note", changed(minimal, ("pads", 0, "note"), set_to(-(2**63) - 1))),
        ("exponent level", changed(minimal, ("pads", 0, "level"), set_to(2e0))),
        ("negative zero pan", changed(minimal, ("pads", 0, "pan"), set_to(-0.0))),
        ("two pads on note 36", dict(minimal, pads=minimal["pads"] * 2)),
    ]
    kits += roots
    for value in [[], "kit", 1, None, True]:
        kits.append((f"root {json.dumps(value)}", value))
    return kits



def only_shared_notes(instance, parser_errors):
    """True when the parser refuses the kit only because two pads share a note, which no schema can see."""
    if not parser_errors or not all(re.fullmatch(r"pads\[\d+\]\.note: note \d+ is also pads\[\d+\]'s", e) for e in parser_errors):
        return False
    notes = [p.get("note", 36) for p in instance.get("pads", []) if isinstance(p, dict)]
    return len(set(notes)) < len(notes)


def only_repeated_keys(parser_errors):
    """True when the parser refuses the kit only for keys written twice, which a JSON reader, and so the
    schema, never sees: it keeps one value of each."""
    return bool(parser_errors) and all(re.fullmatch(r".+: written twice", e) for e in parser_errors)


# --- What an accepted kit holds ---------------------------------------------------------------------------


def stored_value_problems(schema, instance, model):
    """Where the parsed kit holds something other than the text's value, or for an absent key the schema's
    default (an absent pitch end and filter start follow the start and the cutoff just read)."""
    problems = []

    def defaults(name):
        return {k: v.get("default") for k, v in schema["$defs"][name]["properties"].items()}

    def same(where, got, want):
        if isinstance(want, float) or isinstance(got, float):
            if abs(got - want) > 1e-6 * max(1.0, abs(want)):
                problems.append(f"{where}: holds {got}, expected {want}")
        elif got != want:
            problems.append(f"{where}: holds {got!r}, expected {want!r}")

    def section(where, text, held, name, follow=None):
        values = defaults(name)
        for key, default in values.items():
            if key == "type" or key not in held or isinstance(held[key], (list, dict)):
                continue
            want = text.get(key, default)
            if key in (follow or {}) and key not in text:
                want = held[follow[key]]
            same(f"{where}.{key}", held[key], want)

    for key in ("id", "description", "prompt"):
        same(key, model[key], instance.get(key, ""))
    same("name", model["name"], instance["name"] if isinstance(instance.get("name"), str) else "")
    same("vort_level", model["vort_level"], instance.get("vort_level", instance.get("far_out", -1)))
    for i, (pad, held) in enumerate(zip(instance["pads"], model["pads"])):
        section(f"pads[{i}]", pad, held, "pad")
        for j, (layer, lh) in enumerate(zip(pad["layers"], held["layers"])):
            where = f"pads[{i}].layers[{j}]"
            source = layer["source"]
            same(f"{where}.source.type", lh["source"]["type"], source["type"])
            section(f"{where}.source", source, lh["source"], "source")
            for k, (mode, mh) in enumerate(zip(source.get("modes", []), lh["source"]["modes"])):
                section(f"{where}.source.modes[{k}]", mode, mh, "mode")
            for k, (f, fh) in enumerate(zip(source.get("files", []), lh["source"]["files"])):
                section(f"{where}.source.files[{k}]", f, fh, "file")
            section(f"{where}.pitch", layer.get("pitch", {}), lh["pitch"], "pitch", {"end": "start"})
            section(f"{where}.amp", layer.get("amp", {}), lh["amp"], "amp")
            section(f"{where}.filter", layer.get("filter", {}), lh["filter"], "filter", {"start": "cutoff"})
            same(f"{where}.filter.type", lh["filter"]["type"], layer.get("filter", {}).get("type", "none"))
            same(f"{where} has an envelope", lh["has_amp"], source["type"] != "sample" or "amp" in layer)
            section(where, layer, lh, "layer")
    return problems


# --- Comparison -------------------------------------------------------------------------------------------


def strict_validator(schema):
    integers = Draft202012Validator.TYPE_CHECKER.redefine(
        "integer", lambda _, value: isinstance(value, int) and not isinstance(value, bool)
    )
    Validator = jsonschema.validators.extend(Draft202012Validator, type_checker=integers)
    Validator.check_schema(schema)
    return Validator(schema)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("--schema", required=True)
    args.add_argument("--verdicts", required=True, help="the program that prints vk::parseKit's verdicts")
    args.add_argument("--root", required=True, help="the repository")
    a = args.parse_args()

    schema = json.loads(pathlib.Path(a.schema).read_text(encoding="utf-8"))
    validator = strict_validator(schema)

    found = found_kits(pathlib.Path(a.root))
    generated = generated_kits(schema)
    cases = [(label, text, must) for label, text, must in found]
    cases += [(label, json.dumps(kit, ensure_ascii=False), False) for label, kit in generated]

    run = subprocess.run(
        [a.verdicts], input=json.dumps([text for _, text, _ in cases]), capture_output=True, text=True, check=True
    )
    verdicts = json.loads(run.stdout)
    assert len(verdicts) == len(cases)

    problems, compared, accepted, shared_notes, repeated, too_deep = [], 0, 0, 0, 0, 0
    for (label, text, must_be_valid), verdict in zip(cases, verdicts):
        if must_be_valid is True and not verdict["ok"]:
            problems.append(f"{label}: the kit is not valid: {verdict['errors'][:3]}")
        elif isinstance(must_be_valid, list) and verdict["errors"] != must_be_valid:
            problems.append(f"{label}: the lines shown differ from what the parser says:\n    "
                            + "\n    ".join(verdict["errors"]))
        if not verdict["json"]:
            continue  # not JSON at all: nothing a schema decides
        try:
            instance = json.loads(text)
            errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
        except (ValueError, RecursionError):
            # JSON nested deeper than Python reads: a limit of the tools, not a rule of the format.
            too_deep += 1
            continue
        compared += 1
        accepted += verdict["ok"]
        if verdict["ok"]:
            problems += [f"{label}: {p}" for p in stored_value_problems(schema, instance, verdict["kit"])[:3]]
        if not errors and only_shared_notes(instance, verdict["errors"]):
            shared_notes += 1
            continue
        if not errors and only_repeated_keys(verdict["errors"]):
            repeated += 1
            continue
        if verdict["ok"] != (not errors):
            why = (
                f"the parser refuses it ({'; '.join(verdict['errors'][:3])})"
                if not verdict["ok"]
                else f"the schema refuses it ({errors[0].json_path}: {errors[0].message})"
            )
            problems.append(f"{label}: {why}\n    {text[:400]}")

    print(f"{compared} kits compared ({len(found)} found in the repository, {len(generated)} generated); "
          f"{accepted} accepted, {compared - accepted} refused, {shared_notes} of them for a shared note alone"
          + (f", {repeated} for keys written twice alone" if repeated else "")
          + (f"; {too_deep} too deep to compare" if too_deep else ""))
    if not any(must is True for _, _, must in found) or not any(must is False for _, _, must in found):
        problems.append("the docs' kits or the tests' kits were not found: is --root the repository?")
    if accepted == 0 or accepted == compared:
        problems.append("every kit got the same verdict: the comparison shows nothing")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
