#!/usr/bin/env bash
# The built LV2 bundle checked with LV2's own tools.
#   lv2-check.sh validate BUNDLE URI: lv2_validate finds nothing beyond what JUCE's generator always writes,
#                                     and the description names no preset (it would be a kit of the machine
#                                     that built it)
#   lv2-check.sh list BUNDLE URI:     lv2ls lists the plug-in under its URI
set -euo pipefail
mode=$1 bundle=$2 uri=$3

case $mode in
validate)
    out=$(lv2_validate "$bundle"/*.ttl 2>&1 || true)
    # Each error is a block: its message line, then the subject, property and object lines.
    unexpected=$(printf '%s\n' "$out" | awk -v uri="$uri" '
        function flush() {
            if (block == "") return
            if (block ~ /Subject not in domain <http:\/\/usefulinc.com\/ns\/doap#Project>.*doap#maintainer/) ok = 1
            else if (block ~ /Subject not in domain <http:\/\/usefulinc.com\/ns\/doap#Project>.*doap#release/) ok = 1
            else if (block ~ /Object not in range <http:\/\/lv2plug.in\/ns\/lv2core#ExtensionData>.*:UI.*lv2core#extensionData/) ok = 1
            else if (block ~ /Object not in range <http:\/\/lv2plug.in\/ns\/lv2core#Feature>.*:UI.*lv2core#optionalFeature/) ok = 1
            else if (block ~ /Subject not in domain <http:\/\/lv2plug.in\/ns\/lv2core#Port>.*lv2core#portProperty.*lv2core#enumeration/) ok = 1
            else if (block ~ /Use of undefined property.*:Program/) ok = 1
            else if (block ~ /Property <[^>]*:Program> has no label/) ok = 1
            else ok = 0
            if (!ok) print block
            block = ""
        }
        /^error:/ || /^warning:/ { flush(); block = $0; next }
        /^Found / { flush(); next }
        block != "" { block = block " " $0 }
        END { flush() }')
    if ! printf '%s\n' "$out" | grep -q '^Found '; then
        printf 'lv2_validate did not run:\n%s\n' "$out"
        exit 1
    fi
    if [ -n "$unexpected" ]; then
        printf 'unexpected lv2_validate findings:\n%s\n' "$unexpected"
        exit 1
    fi
    if grep -q 'pset:Preset' "$bundle"/*.ttl; then
        printf 'the description holds presets:\n%s\n' "$(grep -A3 'pset:Preset' "$bundle"/*.ttl)"
        exit 1
    fi
    printf '%s\n' "$out" | tail -1
    ;;
list)
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/lv2"
    ln -s "$bundle" "$home/lv2/Vortaki.lv2"
    listed=$(HOME=$home LV2_PATH=$home/lv2 lv2ls)
    if ! printf '%s\n' "$listed" | grep -qxF "$uri"; then
        printf 'lv2ls does not list %s:\n%s\n' "$uri" "$listed"
        exit 1
    fi
    echo "listed as $uri"
    ;;
*)
    echo "usage: lv2-check.sh validate|list BUNDLE URI" >&2
    exit 2
    ;;
esac
