#!/usr/bin/env bash
# vortaki import killed at each step of its unpacking, renames and deletions, over a kit of the same id:
# the library then holds the old kit or the new one, whole, and once the next import has run, nothing is
# left beside it. Both ways of replacing are killed: the one-step exchange, and the two renames taken where
# the file system cannot exchange (renameat2 failing as it does there).
# Usage: import-kill.sh VORTAKI WORKFOLDER. Exits 77 (skipped) where processes cannot be traced.
set -euo pipefail
vortaki=$1
work=$2

command -v strace >/dev/null || { echo "strace is not installed"; exit 77; }
strace -f -o /dev/null true 2>/dev/null || { echo "this user cannot trace processes"; exit 77; }

rm -rf "$work"
mkdir -p "$work"
export VORTAKI_LIBRARY=$work/share/Kits VORTAKI_FACTORY=$work/no-factory

# kit FOLDER ID NOTE: a kit folder with a few source files, and its package FOLDER.vortaki.
kit() {
    mkdir -p "$work/$1/source"
    printf '{"vortaki": 1, "id": "%s", "name": "Kill Kit", "pads": [{"layers": [{"source": {"type": "sine"}}]}]}' \
        "$2" >"$work/$1/kit.json"
    for f in a b c; do printf '%s %s\n' "$3" "$f" >"$work/$1/source/$f.txt"; done
    "$vortaki" export "$work/$1" "$work/$1.vortaki" >/dev/null
}
kit old kk-1 old
kit new kk-1 new
kit other other-1 other

fail() {
    echo "FAILED ($mode, killed at $call call $n): $*"
    ls -AR "$work/share"
    exit 1
}

# holds FOLDER: which of the two kits FOLDER holds, file for file.
holds() {
    if diff -r "$1" "$work/old" >/dev/null 2>&1; then echo old
    elif diff -r "$1" "$work/new" >/dev/null 2>&1; then echo new
    else echo neither; fi
}

# Killed at the Nth call of one system call at a time, for every N until the import runs to its end.
for mode in exchange renames; do
    if [ "$mode" = exchange ]; then
        calls=(renameat2 mkdir rmdir unlink fsync)
        force=()
    else
        calls=(rename mkdir rmdir unlink fsync)
        force=(-e inject=renameat2:error=EINVAL)
    fi
    kills=0
    for call in "${calls[@]}"; do
        finished=
        for n in $(seq 1 100); do
            rm -rf "$work/share"
            folder=$("$vortaki" import "$work/old.vortaki")
            # Through sh, which does not announce a child killed by a signal as bash does. A sanitized build's
            # leak check cannot run under a tracer, and is left to the untraced runs.
            code=$(ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
                sh -c '"$@" >/dev/null 2>&1; echo $?' sh strace -f -o /dev/null "${force[@]}" \
                -e "inject=$call:signal=SIGKILL:when=$n" "$vortaki" import "$work/new.vortaki")

            # One exchange never leaves the library without the kit, killed or not.
            if [ "$mode" = exchange ] && [ "$(holds "$folder")" = neither ]; then
                fail "the library lost the kit"
            fi
            "$vortaki" import "$work/other.vortaki" >/dev/null || fail "the next import failed"
            held=$(holds "$folder")
            [ "$held" != neither ] || fail "after the next import the library holds neither kit whole"
            [ "$(ls -A "$work/share")" = Kits ] || fail "something was left beside the library"
            [ "$(find "$work/share/Kits" -mindepth 1 -maxdepth 1 | wc -l)" -eq 2 ] || fail "the library holds more than the two kits"
            if [ "$code" -eq 0 ]; then
                [ "$held" = new ] || fail "an import that succeeded left the old kit"
                finished=$n
                break
            fi
            kills=$((kills + 1))
        done
        [ -n "$finished" ] || { echo "FAILED ($mode, $call): the import never ran to its end"; exit 1; }
    done
    echo "$mode: killed $kills times, the library held the old or the new kit each time"
done
