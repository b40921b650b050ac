#!/usr/bin/env python3
"""Holds the README and docs/kit-format.md to what the tool and the code do, so that their examples never rot.

- Every example session of the README (an indented block whose lines start with "$ ") runs, block after
  block in one shell, in a scratch folder: a home with an empty user library, an empty factory folder, the
  repository's docs/ copied beside. Each command's output must be the lines shown under it, with the scratch
  home written as "~" and "..." standing for any text (a line of its own: any number of lines); its exit
  status must be 0, or the one a line "[exit status N]" gives.
- The README's synopsis of the tool's commands is each command's own usage line, every option the README
  names is one the tool takes, every option the tool takes is told, and the README's first commands are
  `make run` and `make test`.
- The man page names every command in its SYNOPSIS by the command's own usage line and every option the
  tool takes under its command; it lints clean with groff. The version the tool prints is the man page's,
  the metainfo's newest release and CHANGELOG.md's newest release, on the same day, and every version the
  README names.
- The bash completion offers the tool's commands, and each command's options after "--".
- The environment variables the README names are the ones the code reads.
- The instance and request files' keys in the README are the keys the processor writes and reads, and
  `vortaki instances` shows the README's instance file as the README says.
- Every relative link of both documents leads to a file, and to one of its headings when it names one.
- docs/kit-format.md: its first kit, saved where it says, passes the commands it gives; its broken kit gives
  the messages shown; its command examples run.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

problems = []


def problem(text):
    problems.append(text)


def indented_blocks(markdown):
    """Every block of lines indented by four spaces (outside fenced blocks), as lists of unindented lines."""
    blocks, current, fenced = [], [], False
    for line in markdown.splitlines() + [""]:
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and (line.startswith("    ") or (current and line.strip() == "")):
            current.append(line[4:])
            continue
        while current and current[-1].strip() == "":
            current.pop()
        if current:
            blocks.append(current)
        current = []
    return blocks


def fenced_blocks(markdown, language):
    return re.findall(rf"^```{language}\n(.*?)^```", markdown, re.S | re.M)


def inline_code(markdown):
    prose = re.sub(r"^```.*?^```", "", markdown, flags=re.S | re.M)
    prose = "\n".join(l for l in prose.splitlines() if not l.startswith("    "))
    return re.findall(r"`([^`\n]+)`", prose)


# --- Sessions -----------------------------------------------------------------------------------------


def sessions(markdown):
    """Each example command with the output and exit status shown for it, in document order."""
    steps = []
    for block in indented_blocks(markdown):
        if not block[0].startswith("$ "):
            continue
        for line in block:
            if line.startswith("$ "):
                steps.append({"command": line[2:], "expected": [], "status": 0})
            elif steps[-1]["command"].endswith("\\"):
                steps[-1]["command"] += "\n" + line
            elif m := re.fullmatch(r"\[exit status (\d+)\]", line.strip()):
                steps[-1]["status"] = int(m.group(1))
            else:
                steps[-1]["expected"].append(line)
    return steps


def pattern_of(lines):
    parts = []
    for line in lines:
        if line.strip() == "...":
            parts.append(r"(?:[^\n]*\n)*?")
        else:
            parts.append(".*?".join(re.escape(p) for p in line.split("...")) + r"\n")
    return "".join(parts)


def scratch_environment(root, tool_dir):
    home = root / "home"
    factory = root / "factory"
    work = root / "work"
    for folder in (home, factory, work):
        folder.mkdir()
    shutil.copytree(REPO / "docs", work / "docs")
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORTAKI_") and k != "XDG_DATA_HOME"}
    env.update(HOME=str(home), VORTAKI_FACTORY=str(factory), PATH=f"{tool_dir}{os.pathsep}{env.get('PATH', '')}")
    return home, work, env


def run_sessions(steps, tool_dir):
    with tempfile.TemporaryDirectory() as temp:
        home, work, env = scratch_environment(pathlib.Path(temp), tool_dir)
        script = ["exec 2>&1"]
        for i, step in enumerate(steps):
            script += [f"echo '@@step {i}'", step["command"], f"echo \"@@status $?\""]
        run = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env, capture_output=True, text=True,
                             timeout=120)
        output = run.stdout.replace(str(home), "~")
    pieces = re.split(r"^@@step (\d+)\n", output, flags=re.M)[1:]
    ran = {int(n): text for n, text in zip(pieces[::2], pieces[1::2])}
    for i, step in enumerate(steps):
        text = ran.get(i)
        m = text and re.search(r"^@@status (\d+)\n\Z", text, re.M)
        if not m:
            problem(f"the example `{step['command']}` did not run to its end:\n{text}")
            continue
        shown, status = text[: m.start()], int(m.group(1))
        if status != step["status"]:
            problem(f"`{step['command']}` exits {status}, the docs say {step['status']}:\n{shown}")
        if not re.fullmatch(pattern_of(step["expected"]), shown, re.S):
            problem(f"`{step['command']}` prints\n{shown}the docs show\n" + "\n".join(step["expected"]))
    return len(steps)


# --- The tool's own words -------------------------------------------------------------------------------


def helps(tool):
    top = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    commands = re.findall(r"^  ([\w-]+)  ", top, re.M)
    if not commands:
        problem("vortaki --help lists no commands")
    return top, {c: subprocess.run([tool, c, "--help"], capture_output=True, text=True).stdout for c in commands}


def check_synopsis(readme, texts):
    synopsis = [b for b in indented_blocks(readme) if b[0].startswith("vortaki check [")]
    if not synopsis:
        problem("the README has no synopsis of the tool's commands")
        return
    named = set()
    for line in synopsis[0]:
        if not line.startswith("vortaki "):
            continue
        usage = re.split(r"\s{2,}", line.strip())[0]
        command = usage.split()[1]
        named.add(command)
        shown = re.search(r"^usage: (.*)$", texts.get(command, ""), re.M)
        if not shown or shown.group(1).strip() != usage:
            problem(f"the README's synopsis says `{usage}`, the tool `{shown and shown.group(1)}`")
    if named != set(texts):
        problem(f"the README's synopsis names {sorted(named)}, the tool has {sorted(texts)}")


def check_options(readme, top, texts):
    known = set(re.findall(r"(?<![\w-])--[a-z][\w-]*", " ".join([top, *texts.values()]))) | {"--help"}
    for code in inline_code(readme):
        if re.match(r"c?make |ctest |bash scripts/", code):
            continue  # the build's own commands and scripts
        for option in re.findall(r"(?<![\w-])--[a-z][\w-]*", code):
            if option not in known:
                problem(f"the README names {option}, which no command takes")
        m = re.match(r"vortaki (\w[\w-]*)", code)
        if m and m.group(1) not in texts and m.group(1) != "COMMAND":
            problem(f"the README names `{code}`, but the tool has no command {m.group(1)}")
    for step in sessions(readme):
        m = re.match(r"(?:.*\| )?vortaki (\w[\w-]*)(.*)", step["command"], re.S)
        if m:
            for option in re.findall(r"(?<![\w-])--[a-z][\w-]*", m.group(2)):
                if option not in texts.get(m.group(1), ""):
                    problem(f"`{step['command']}`: vortaki {m.group(1)} --help does not list {option}")


def check_every_option_told(readme, texts):
    """Each option a command's --help lists is told in the README too."""
    for command, text in texts.items():
        for option in set(re.findall(r"^\s+(--[a-z][\w-]*)", text, re.M)) - {"--help"}:
            if not re.search(rf"vortaki {command}\b[^\n]*{option}\b|`{option}[ `=]", readme):
                problem(f"vortaki {command} --help lists {option}, the README never tells it")


def check_first_commands(readme):
    first = indented_blocks(readme)[0]
    commands = [line.split("#")[0].strip() for line in first]
    if commands != ["make run", "make test"]:
        problem(f"the README's first commands are {commands}, not make run and make test")


# --- The man page and the release -----------------------------------------------------------------------


def roff_text(roff):
    """The words of a roff source without its requests' dots, font changes and escaped hyphens."""
    text = re.sub(r"\\f[BIRP]|\\&", "", roff).replace("\\-", "-").replace('\\(dq', '"')
    return re.sub(r"^\.(?:B|I|BR|BI|RB|IR|SS|TP|PP|nf|fi)\b ?", "", text, flags=re.M).replace('"', "")


def check_man_page(man, top, texts):
    roff = man.read_text(encoding="utf-8")
    synopsis = re.search(r"^\.SH SYNOPSIS\n(.*?)^\.SH ", roff, re.S | re.M)
    lines = {l.strip() for l in roff_text(synopsis.group(1)).splitlines()} if synopsis else set()
    sections = {name.replace("\\-", "-"): body  # roff writes a hyphen in a name as \-
                for name, body in re.findall(r"^\.SS ((?:\w|\\-)+)[^\n]*\n(.*?)(?=^\.S[SH] |\Z)", roff, re.S | re.M)}
    for command, text in texts.items():
        usage = re.search(r"^usage: (.*)$", text, re.M)
        if usage and usage.group(1).strip() not in lines:
            problem(f"the man page's SYNOPSIS lacks `{usage.group(1).strip()}`")
        if command not in sections:
            problem(f"the man page has no section for vortaki {command}")
            continue
        told = set(re.findall(r"(?<![\w-])--[a-z][\w-]*", roff_text(sections[command])))
        for option in set(re.findall(r"^\s+(--[a-z][\w-]*)", text, re.M)) - {"--help"} - told:
            problem(f"vortaki {command} --help lists {option}, the man page does not tell it under {command}")
    for option in set(re.findall(r"(?<![\w-])--[a-z][\w-]*", top)) - set(re.findall(r"--[a-z][\w-]*", roff_text(roff))):
        problem(f"vortaki --help names {option}, the man page does not")
    lint = subprocess.run(["groff", "-man", "-ww", "-z", str(man)], capture_output=True, text=True)
    if lint.returncode != 0 or lint.stderr:
        problem(f"groff finds fault with the man page:\n{lint.stderr}")


def check_release(tool, man, metainfo):
    shown = subprocess.run([tool, "--version"], capture_output=True, text=True)
    m = re.fullmatch(r"vortaki (\d+\.\d+\.\d+)\n", shown.stdout)
    if shown.returncode != 0 or not m:
        problem(f"vortaki --version prints {shown.stdout!r} and exits {shown.returncode}")
        return
    version = m.group(1)
    th = re.search(r'^\.TH VORTAKI 1 "([^"]*)" "Vortaki ([^"]*)"', man.read_text(encoding="utf-8"), re.M)
    release = re.search(r'<release version="([^"]*)" date="([^"]*)"', metainfo.read_text(encoding="utf-8"))
    logged = re.search(r"^## \[(\d[^\]]*)\] - (\S+)$", (REPO / "CHANGELOG.md").read_text(encoding="utf-8"), re.M)
    found = {"the man page": th and (th.group(2), th.group(1)), "the metainfo": release and release.groups(),
             "CHANGELOG.md": logged and logged.groups()}
    dates = set()
    for where, got in found.items():
        if not got or got[0] != version:
            problem(f"vortaki --version says {version}, {where} {got and got[0]}")
        elif got:
            dates.add(got[1])
    if len(dates) > 1:
        problem(f"the man page, the metainfo and CHANGELOG.md date the release {sorted(dates)}")
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    for named in set(re.findall(r"Vortaki (\d+\.\d+\.\d+)|vortaki_(\d+\.\d+\.\d+)_", readme)) - {(version, ""), ("", version)}:
        problem(f"the README names version {''.join(named)}, the tool is {version}")


def check_completion(texts, tool_dir):
    script = REPO / "resources" / "linux" / "vortaki.bash-completion"
    env = dict(os.environ, PATH=f"{tool_dir}{os.pathsep}{os.environ.get('PATH', '')}")

    def offered(*words):
        line = " ".join(f"'{w}'" for w in words)
        run = subprocess.run(["bash", "-c", f'source "$0"; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; _vortaki; '
                              'printf "%s\\n" "${COMPREPLY[@]}"', str(script)], env=env, capture_output=True, text=True)
        return set(run.stdout.split())

    if offered("vortaki", "") != set(texts) | {"--help", "--version"}:
        problem(f"the bash completion offers {sorted(offered('vortaki', ''))} for a command")
    for command, text in texts.items():
        options = set(re.findall(r"(?<![\w-])--[a-z][\w-]*", text))
        if options and offered("vortaki", command, "--") != options:
            problem(f"the bash completion offers {sorted(offered('vortaki', command, '--'))} after vortaki {command}")


# --- The code's own words -------------------------------------------------------------------------------


def variables_read(folders):
    read = set()
    for source in (p for d in folders for p in (REPO / d).rglob("*.[ch]*")):
        read |= set(re.findall(r'"(VORTAKI_[A-Z_]+)"', source.read_text(encoding="utf-8")))
    return read


def check_environment(readme):
    # Every variable the program reads is documented; every documented one is read, by the program or by
    # the tests (the stress test's settings).
    read = variables_read(("core", "library", "plugin", "editor", "tools"))
    readByTests = variables_read(("tests",))
    documented = set(re.findall(r"(?<!-D)VORTAKI_[A-Z_]+", readme))  # -DVORTAKI_... are build options
    if not read:
        problem("no environment variable found in the code")
    if not read <= documented:
        problem(f"the README does not name the variables {sorted(read - documented)}, which the code reads")
    if not documented <= read | readByTests:
        problem(f"the README names the variables {sorted(documented - read - readByTests)}, which nothing reads")


def check_shared_files(readme):
    code = (REPO / "plugin" / "InstanceService.cpp").read_text(encoding="utf-8")
    heartbeat = (REPO / "library" / "Instances.cpp").read_text(encoding="utf-8")
    written = set(re.findall(r'setProperty \("(\w+)"', code + heartbeat))
    read = set(re.findall(r'getProperty \("(\w+)"', code))
    blocks = [json.loads(b) for b in fenced_blocks(readme, "json")]
    instance = [b for b in blocks if "request" in b]
    request = [b for b in blocks if "load" in b]
    if len(instance) != 1 or set(instance[0]) != written:
        problem(f"the README's instance file has {[sorted(b) for b in instance]}, the processor writes {sorted(written)}")
    if len(request) != 1 or set(request[0]) != read:
        problem(f"the README's request has {[sorted(b) for b in request]}, the processor reads {sorted(read)}")
    return instance[0] if len(instance) == 1 else None


def check_instances_shown(readme, instance, tool_dir):
    """The tool reads the README's instance file as the README says it does."""
    shown = [b for b in indented_blocks(readme) if b[0].startswith(str(instance.get("id")))]
    if not shown:
        problem("the README does not show how vortaki instances prints its instance file")
        return
    # The README's file as its instance would write it now: an old heartbeat is one left behind.
    instance = dict(instance, heartbeat=time.time_ns())
    with tempfile.TemporaryDirectory() as temp:
        home, work, env = scratch_environment(pathlib.Path(temp), tool_dir)
        folder = home / ".local" / "share" / "Vortaki" / "instances"
        folder.mkdir(parents=True)
        (folder / f"{instance['id']}.json").write_text(json.dumps(instance, indent=2), encoding="utf-8")
        plain = subprocess.run(["vortaki", "instances"], cwd=work, env=env, capture_output=True, text=True)
        as_json = subprocess.run(["vortaki", "instances", "--json"], cwd=work, env=env, capture_output=True, text=True)
    if plain.returncode != 0 or plain.stdout.splitlines() != shown[0]:
        problem(f"vortaki instances prints\n{plain.stdout}{plain.stderr}the README shows\n" + "\n".join(shown[0]))
    lines = as_json.stdout.splitlines()
    if as_json.returncode != 0 or len(lines) != 1 or json.loads(lines[0]) != instance:
        problem(f"vortaki instances --json prints\n{as_json.stdout}{as_json.stderr}not the README's instance file")


def anchor(heading):
    """The anchor a heading gets on the repository's web pages."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def check_links(path):
    """Every relative link of a document leads to a file, and to a heading of it when it names one."""
    for target in re.findall(r"\]\(([^)\s]+)\)", path.read_text(encoding="utf-8")):
        if re.match(r"\w+:", target):
            continue
        file, _, part = target.partition("#")
        linked = (path.parent / file) if file else path
        if not linked.exists():
            problem(f"{path.name}: the link {target} leads to no file")
        elif part and part not in {anchor(h) for h in re.findall(r"^#+ (.*)$", linked.read_text(encoding="utf-8"), re.M)}:
            problem(f"{path.name}: the link {target} leads to no heading")


# --- docs/kit-format.md ---------------------------------------------------------------------------------


def check_kit_format(markdown, tool, tool_dir):
    with tempfile.TemporaryDirectory() as temp:
        home, work, env = scratch_environment(pathlib.Path(temp), tool_dir)

        def run(args, **kw):
            return subprocess.run(args, cwd=work, env=env, capture_output=True, text=True, timeout=60, **kw)

        # The first kit: saved where the text says, then the commands the same paragraph gives.
        m = re.search(r"```json\n(.*?)```\s*\nSave it as `([^`]+)`(.*?)\n\n", markdown, re.S)
        if not m:
            problem("kit-format.md: no first kit followed by where to save it")
        else:
            target = work / m.group(2)
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(m.group(1), encoding="utf-8")
            commands = [c for c in re.findall(r"`(vortaki [^`]+)`", m.group(3))]
            if not commands:
                problem("kit-format.md: the first kit comes with no command")
            for command in commands:
                r = run(["bash", "-c", command])
                if r.returncode != 0:
                    problem(f"kit-format.md: `{command}` exits {r.returncode}:\n{r.stdout}{r.stderr}")

        # The broken kit and the messages shown for it.
        m = re.search(r"```json\n((?:(?!```).)*)```\s*\ngives:\s*\n```text\n(.*?)```", markdown, re.S)
        if not m:
            problem("kit-format.md: no broken kit with the messages it gives")
        else:
            name = m.group(2).split(":")[0]
            (work / name).write_text(m.group(1), encoding="utf-8")
            r = run([tool, "check", name])
            if r.returncode != 1 or r.stdout != m.group(2):
                problem(f"kit-format.md: `vortaki check {name}` exits {r.returncode} and prints\n{r.stdout}"
                        f"the docs show\n{m.group(2)}")

        # The command examples, on a kit named as they name it.
        shutil.copytree(work / "docs" / "examples" / "drift-synth", work / "MyKit")
        shutil.copy(work / "MyKit" / "kit.json", work / "kit.json")
        run([tool, "export", "MyKit", "MyKit.vortaki"])
        ran = 0
        for block in indented_blocks(markdown):
            for line in block:
                if line.startswith("vortaki "):
                    ran += 1
                    r = run(["bash", "-c", line])
                    if r.returncode != 0:
                        problem(f"kit-format.md: `{line}` exits {r.returncode}:\n{r.stdout}{r.stderr}")
        if ran == 0:
            problem("kit-format.md: no command example found")


def main():
    global REPO
    args = argparse.ArgumentParser()
    args.add_argument("--root", required=True, help="the repository's top folder")
    args.add_argument("--tool", required=True, help="the built vortaki")
    args.add_argument("--man", required=True, help="the built man page")
    args.add_argument("--metainfo", required=True, help="the built AppStream metainfo")
    a = args.parse_args()
    REPO = pathlib.Path(a.root)
    tool = str(pathlib.Path(a.tool).resolve())
    tool_dir = str(pathlib.Path(tool).parent)

    readme = (REPO / "README.md").read_text(encoding="utf-8")
    kit_format = (REPO / "docs" / "kit-format.md").read_text(encoding="utf-8")

    top, texts = helps(tool)
    check_first_commands(readme)
    check_synopsis(readme, texts)
    check_options(readme, top, texts)
    check_man_page(pathlib.Path(a.man), top, texts)
    check_release(tool, pathlib.Path(a.man), pathlib.Path(a.metainfo))
    check_completion(texts, tool_dir)
    check_environment(readme)
    instance = check_shared_files(readme)
    if instance:
        check_instances_shown(readme, instance, tool_dir)
    check_every_option_told(readme, texts)
    check_links(REPO / "README.md")
    check_links(REPO / "docs" / "kit-format.md")
    steps = sessions(readme)
    if not steps:
        problem("the README has no example session")
    ran = run_sessions(steps, tool_dir)
    check_kit_format(kit_format, tool, tool_dir)

    print(f"{ran} README examples run")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
