#!/usr/bin/env bash
# A plug-in binary exports exactly its entry points, so none of its JUCE code meets a host's own.
#   exports-check.sh BINARY SYMBOL...
set -euo pipefail
binary=$1
shift
exported=$(nm -D --defined-only "$binary" | awk '$2 ~ /^[TDBRVWiu]$/ { print $3 }' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$exported" != "$expected" ]; then
    printf '%s exports:\n%s\nexpected only:\n%s\n' "$binary" "$exported" "$expected"
    exit 1
fi
echo "$(basename "$binary") exports only: $(echo $expected)"
