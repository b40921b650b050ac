#!/usr/bin/env python3
"""Vortaki's LV2 plug-in beside DrumGizmo's in a real host, playing and idle, at low latency.

Each plug-in runs in jalv on a JACK server of its own (the dummy driver at 48 kHz, periods of 64 and 256
frames), fed by the tests' JACK client (vk_jack_probe) with a dense pattern: all eight pads on every 16th
note at 120 BPM, over the eight one-shots of compare.py (the same samples and kit files for both). What a
host pays is the CPU time of the whole jalv process, from its threads' run time in /proc (to the
nanosecond), over as many idle seconds once the kit has loaded and then over the seconds played; each is given
as a share of one core. jalv runs pinned to one core, the JACK server and the probe to two others. The
rounds interleave the plug-ins, their order reversed every round; the table gives the median round and the
spread (lowest to highest) of each, and Vortaki's ratio to DrumGizmo's with the spread of the rounds' own
ratios. Vortaki plays the samples and, in a row of its own, its built-in synthesised kit.

    python3 bench/peers/host.py --bundle build/plugin/Vortaki_artefacts/Release/LV2/Vortaki.lv2 \\
        --probe build/tests/plugin/vk_jack_probe --vortaki build/tools/vortaki [--rounds N] [--seconds S]

Needs jalv, jackd and DrumGizmo's LV2 plug-in (Debian's jalv, jackd2 and drumgizmo packages). Python 3
standard library only.
"""

import argparse
import base64
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the peer bench beside this one: its samples, kit files and MIDI writer)

VORTAKI_URI = "http://vortaki.invalid/plugins/vortaki"
DRUMGIZMO_URI = "http://drumgizmo.org/lv2"
DRUMGIZMO_BUNDLE = "/usr/lib/lv2/drumgizmo.lv2"
TEMPO_US = 500000  # 120 BPM
STEP_TICKS = compare.PPQ // 4  # a 16th note


def run_time(pid):
    """Nanoseconds the threads of `pid` have run so far (the first field of each thread's schedstat)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass  # a thread that ended meanwhile
    return total


def pinned(core):
    return lambda: os.sched_setaffinity(0, {core})


def wait_for(what, test, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.1)
    raise RuntimeError("%s within %d s" % (what, seconds))


class JackServer:
    """A jackd on the dummy driver under one of eight names, each held by a lock as tests/jackd.sh holds
    them, so that this run never meets a test's server (JACK registers at most eight on a machine)."""

    def __init__(self, work, period, core):
        self.lock = None
        for slot in range(1, 9):
            lock = open(os.path.join(tempfile.gettempdir(), "vortaki-jack-%d.lock" % slot), "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            self.lock, self.name = lock, "vortaki-test-%d" % slot
            break
        if self.lock is None:
            raise RuntimeError("all eight JACK server names are taken")
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")
        self.log = open(os.path.join(work, "jackd-%d.log" % period), "w")
        self.process = subprocess.Popen(
            ["jackd", "-n", self.name, "-r", "-S", "-d", "dummy", "-r", str(compare.RATE), "-p", str(period)],
            stdout=self.log, stderr=subprocess.STDOUT, env=self.env, preexec_fn=pinned(core))
        wait_for("no JACK server", lambda: self.ports() is not None, 15)

    def ports(self):
        if self.process.poll() is not None:
            raise RuntimeError("jackd ended at start (see its log)")
        done = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True, timeout=10)
        return done.stdout.split() if done.returncode == 0 else None

    def stop(self):
        stop(self.process)
        self.log.close()
        self.lock.close()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def drumgizmo_state(folder, kit):
    """A state for jalv -l that loads the kit and its MIDI map, as DrumGizmo's LV2 plug-in saves it."""
    os.makedirs(folder, exist_ok=True)
    config = (
        '<config version="1.0">\n  <value name="drumkitfile">%s</value>\n'
        '  <value name="midimapfile">%s</value>\n</config>\n'
        % (os.path.join(kit, "drumkit.xml"), os.path.join(kit, "midimap.xml"))
    )
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write(
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
            "<state.ttl> a pset:Preset ; lv2:appliesTo <%s> ; rdfs:seeAlso <state.ttl> .\n" % DRUMGIZMO_URI
        )
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write(
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
            "<> a pset:Preset ; lv2:appliesTo <%s> ;\n"
            '  state:state [ <http://drumgizmo.org/lv2/atom#config> "%s"^^xsd:base64Binary ] .\n'
            % (DRUMGIZMO_URI, base64.b64encode(config.encode()).decode())
        )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bundle", default=os.path.join(build, "plugin", "Vortaki_artefacts", "Release", "LV2", "Vortaki.lv2"))
    parser.add_argument("--probe", default=os.path.join(build, "tests", "plugin", "vk_jack_probe"))
    parser.add_argument("--vortaki", default=os.path.join(build, "tools", "vortaki"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=15.0, help="seconds played, and as many idle")
    parser.add_argument("--periods", default="64,256")
    parser.add_argument("--cores", help="three cores: jalv's, the JACK server's and the probe's (default: the last three)")
    parser.add_argument("--keep", help="work in this folder and keep it, instead of a temporary one")
    args = parser.parse_args()

    for tool in ("jalv", "jackd", "jack_lsp"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)
    if not os.path.isfile(os.path.join(DRUMGIZMO_BUNDLE, "manifest.ttl")):
        sys.exit("no DrumGizmo LV2 plug-in to compare with (Debian's drumgizmo package)")
    for path in (args.probe, args.vortaki):
        if not os.access(path, os.X_OK):
            sys.exit("no %s (build first, or give its path)" % path)
    if not os.path.isfile(os.path.join(args.bundle, "manifest.ttl")):
        sys.exit("no LV2 bundle at %s" % args.bundle)
    allowed = sorted(os.sched_getaffinity(0))
    cores = [int(c) for c in args.cores.split(",")] if args.cores else allowed[-3:]
    if len(cores) != 3:
        sys.exit("three cores are needed")

    work = args.keep or tempfile.mkdtemp(prefix="vortaki-host-")
    try:
        return measure(args, work, cores)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def measure(args, work, cores):
    kit = os.path.join(work, "kit")
    os.makedirs(os.path.join(kit, "samples"), exist_ok=True)
    for i, (_, name, seconds) in enumerate(compare.SAMPLES):
        compare.write_wav16(os.path.join(kit, "samples", name + ".wav"), compare.synthesize(i, name, seconds))
    compare.write_vortaki_kit(kit)
    compare.write_drumgizmo_kit(kit)
    drumgizmo_state(os.path.join(work, "dg-state"), kit)

    notes = [s[0] for s in compare.SAMPLES]
    steps = int(args.seconds * 1e6 / TEMPO_US * 4)
    hits = [(step * STEP_TICKS, note, 100 if step % 4 == 0 else 80) for step in range(steps) for note in notes]
    midi = os.path.join(work, "pattern.mid")
    compare.midi_file(midi, TEMPO_US, hits, steps * STEP_TICKS)

    lv2 = os.path.join(work, "lv2")
    os.makedirs(lv2, exist_ok=True)
    os.symlink(os.path.abspath(args.bundle), os.path.join(lv2, "Vortaki.lv2"))
    os.symlink(DRUMGIZMO_BUNDLE, os.path.join(lv2, "drumgizmo.lv2"))
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    os.makedirs(os.path.join(work, "run"), mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(work, "library"), exist_ok=True)
    base = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(work, "run"), LV2_PATH=lv2,
                VORTAKI_LIBRARY=os.path.join(work, "library"), VORTAKI_FACTORY=os.path.join(work, "no-factory"))
    for name in ("VORTAKI_KIT_FILE", "DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        base.pop(name, None)

    # Name: (plug-in URI, extra jalv arguments, environment, MIDI port, an output port, the kit it must show).
    plugins = {
        "drumgizmo": (DRUMGIZMO_URI, ["-l", os.path.join(work, "dg-state")], base, "control", "out1", None),
        "samples": (VORTAKI_URI, [], dict(base, VORTAKI_KIT_FILE=kit), "in", "audio_out_1", "Peer Bench"),
        "built-in": (VORTAKI_URI, [], base, "in", "audio_out_1", "Hull Breach"),
    }
    periods = [int(p) for p in args.periods.split(",")]
    playing, idle = {}, {}
    for period in periods:
        server = JackServer(work, period, cores[1])
        try:
            for r in range(args.rounds):
                order = list(plugins) if r % 2 == 0 else list(plugins)[::-1]
                for name in order:
                    play, rest = run_one(args, work, server, cores, name, plugins[name], midi, period, r)
                    playing.setdefault((period, name), []).append(play)
                    idle.setdefault((period, name), []).append(rest)
                    print("period %3d round %d %-9s playing %5.2f %%, idle %5.2f %%"
                          % (period, r + 1, name, 100 * play, 100 * rest), file=sys.stderr)
        finally:
            server.stop()

    def cell(values):
        return "%.2f %% (%.2f–%.2f)" % (100 * compare_median(values), 100 * min(values), 100 * max(values))

    def ratio(values, peer):
        rounds = [v / p for v, p in zip(values, peer)]
        return "%.2f× (%.2f–%.2f)" % (compare_median(values) / compare_median(peer), min(rounds), max(rounds))

    print("| Period | Case | DrumGizmo | Vortaki, samples | ratio | Vortaki, built-in kit | ratio |")
    print("|---:|---|---:|---:|---:|---:|---:|")
    for period in periods:
        for label, table in (("playing", playing), ("idle", idle)):
            dg = table[(period, "drumgizmo")]
            row = "| %d | %s | %s" % (period, label, cell(dg))
            for name in ("samples", "built-in"):
                row += " | %s | %s" % (cell(table[(period, name)]), ratio(table[(period, name)], dg))
            print(row + " |")
    print(
        "(CPU time of the whole jalv process as a share of one core, over %g s playing all eight pads on every"
        " 16th at 120 BPM and %g s idle: the median of %d interleaved rounds, lowest–highest in brackets; ratio:"
        " Vortaki's median over DrumGizmo's, in brackets the lowest and highest of the rounds' own ratios)"
        % (args.seconds, args.seconds, args.rounds)
    )
    return 0


def compare_median(values):
    values = sorted(values)
    half = len(values) // 2
    return values[half] if len(values) % 2 else 0.5 * (values[half - 1] + values[half])


def run_one(args, work, server, cores, name, plugin, midi, period, r):
    """One jalv with the plug-in: its CPU share idle once its kit has loaded, then playing the pattern."""
    uri, extra, env, midi_port, out_port, kit_name = plugin
    client = "vkbench-%s-%d" % (name.replace("-", ""), period)
    env = dict(env, JACK_DEFAULT_SERVER=server.name, JACK_NO_START_SERVER="1")
    log = open(os.path.join(work, "%s.log" % client), "w")
    # jalv reads commands from its input: a pipe held open and never written to.
    jalv = subprocess.Popen(["jalv", "-n", client] + extra + [uri], stdin=subprocess.PIPE, stdout=log,
                            stderr=subprocess.STDOUT, env=env, preexec_fn=pinned(cores[0]))
    try:
        def ready():
            if jalv.poll() is not None:
                raise RuntimeError("jalv ended at start (see %s.log)" % client)
            return "%s:%s" % (client, out_port) in (server.ports() or [])

        wait_for("no ports of %s" % client, ready, 30)
        if kit_name is not None:
            def shows_kit():
                done = subprocess.run([args.vortaki, "instances", "--json"], env=env, capture_output=True, text=True)
                return ('"kit": "%s"' % kit_name) in done.stdout

            wait_for("no instance showing the kit %s" % kit_name, shows_kit, 30)
        time.sleep(2.0)  # the kit loaded and the host settled

        # Idle first, before any hit, so that no tail rings into it.
        before = run_time(jalv.pid)
        started = time.monotonic()
        time.sleep(args.seconds)
        rest = (run_time(jalv.pid) - before) / 1e9 / (time.monotonic() - started)

        recording = os.path.join(work, "%s-%d.wav" % (client, r))
        before = run_time(jalv.pid)
        started = time.monotonic()
        probe = subprocess.run(
            [args.probe, "play", midi, "--to", "%s:%s" % (client, midi_port), "--record",
             "%s:%s" % (client, out_port), "--seconds", str(args.seconds), "--out", recording, "--wait", "20"],
            env=env, capture_output=True, text=True, preexec_fn=pinned(cores[2]))
        play = (run_time(jalv.pid) - before) / 1e9 / (time.monotonic() - started)
        if probe.returncode not in (0, 3):  # 3: an xrun while recording, which the figure includes
            raise RuntimeError("the probe failed: %s" % probe.stderr.strip())
        if max(abs(v) for v in compare.read_wav(recording)[0]) < 0.01:
            raise RuntimeError("%s played nothing" % name)
        os.remove(recording)
        return play, rest
    finally:
        stop(jalv)
        log.close()


if __name__ == "__main__":
    # Ended from outside, the servers and hosts it started are ended too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("host.py: ended"))
    try:
        sys.exit(main())
    except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as error:
        sys.exit("host.py: %s" % error)
