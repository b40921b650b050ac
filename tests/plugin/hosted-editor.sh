#!/usr/bin/env bash
# Runs one case of the hosted test on a virtual display of its own (Xvfb), for the cases that open a native
# window.
# usage: hosted-editor.sh HOST_TEST GTEST_FILTER
set -euo pipefail
test=$1
filter=$2
if ! command -v Xvfb >/dev/null; then
    echo "skipped: Xvfb is not installed"
    exit 77
fi

work=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../xvfb.sh"
start_xvfb "$work/xvfb.log" || exit 1
xvfb=$xvfb_pid

set +e
"$test" --gtest_filter="$filter" >"$work/test.log" 2>&1
status=$?
set -e
cat "$work/test.log"
[ "$status" -eq 0 ] || exit "$status"
grep -q "\[       OK \]" "$work/test.log" || { echo "the case did not run on the display"; exit 1; }
