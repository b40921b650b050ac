#!/usr/bin/env bash
# The Debian package that `make package` built, unpacked into a scratch root and run from there as it runs
# installed: its version is the tool's, its Depends came from dpkg-shlibdeps, every file an installation
# holds is in it, the installed tool lists every factory kit it installed (at least one when the sources
# have kits) and each passes its check, and LV2's own tools find the installed plug-in with its version
# and licence.
# usage: deb-check.sh PACKAGE_BUILD SOURCES
set -euo pipefail
build=$1 sources=$2

fail() {
    echo "deb-check: $*" >&2
    exit 1
}

shopt -s nullglob
debs=("$build"/vortaki_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package in $build, found: ${debs[*]:-none}"
deb=${debs[0]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"

version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): version $version, depends $depends"
[[ $depends == *libc6* ]] || fail "Depends does not name libc6: dpkg-shlibdeps did not run"

for file in usr/bin/Vortaki usr/bin/vortaki usr/lib/vst3/Vortaki.vst3/Contents/x86_64-linux/Vortaki.so \
    usr/lib/lv2/Vortaki.lv2/manifest.ttl usr/lib/lv2/Vortaki.lv2/dsp.ttl usr/lib/lv2/Vortaki.lv2/libVortaki.so \
    usr/share/applications/vortaki.desktop usr/share/metainfo/invalid.vortaki.Vortaki.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/vortaki.svg usr/share/icons/hicolor/48x48/apps/vortaki.png \
    usr/share/man/man1/vortaki.1.gz usr/share/bash-completion/completions/vortaki \
    usr/share/doc/Vortaki/LICENSE usr/share/doc/Vortaki/Silkscreen-OFL.txt; do
    [ -f "$root/$file" ] || fail "the package holds no /$file"
done
desktop-file-validate "$root/usr/share/applications/vortaki.desktop" || fail "the installed desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/invalid.vortaki.Vortaki.metainfo.xml" >/dev/null ||
    fail "the installed metainfo is not valid"
zcat "$root/usr/share/man/man1/vortaki.1.gz" | grep -q "^\.TH VORTAKI 1 .*\"Vortaki $version\"" ||
    fail "the installed man page is not of version $version"

# The tool as installed, in a home of its own, with the factory folder at the scratch root's (its built-in
# one is /usr/share/Vortaki/Kits).
export HOME=$work/home VORTAKI_LIBRARY=$work/home/Kits VORTAKI_FACTORY=$root/usr/share/Vortaki/Kits
unset XDG_DATA_HOME VORTAKI_KIT_FILE
mkdir -p "$VORTAKI_LIBRARY"
tool=$root/usr/bin/vortaki
shown=$("$tool" --version)
[ "$shown" = "vortaki $version" ] || fail "the installed vortaki --version prints '$shown', the package is $version"

"$tool" list --json >"$work/list.json" || fail "the installed vortaki list failed"
python3 - "$work/list.json" "$VORTAKI_FACTORY" "$([ -d "$sources/kits" ] && echo 1 || echo 0)" <<'PY' || exit 1
import json, pathlib, sys
listed = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
factory = pathlib.Path(sys.argv[2])
installed = sorted(str(p.parent) for p in factory.glob("*/kit.json")) if factory.is_dir() else []
shown = sorted(k["folder"] for k in listed if k["factory"])
if shown != installed:
    sys.exit(f"deb-check: vortaki list shows the factory kits {shown}, the package installed {installed}")
if sys.argv[3] == "1" and not installed:
    sys.exit("deb-check: the sources have kits/, the package installs no factory kit")
print(f"vortaki list: {len(installed)} factory kits, as installed")
PY
kits=("$VORTAKI_FACTORY"/*/kit.json)
if [ ${#kits[@]} -gt 0 ]; then
    "$tool" check "${kits[@]%/kit.json}" || fail "an installed factory kit does not pass vortaki check"
fi

# LV2's tools, on the installed folder only.
uri=$(sed -n 's/^set(VORTAKI_LV2_URI "\(.*\)")$/\1/p' "$sources/plugin/CMakeLists.txt")
[ -n "$uri" ] || fail "no LV2 URI in $sources/plugin/CMakeLists.txt"
export LV2_PATH=$root/usr/lib/lv2
LV2_PATH=$LV2_PATH lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri in the installed folder"
info=$(lv2info "$uri") || fail "lv2info does not know $uri"
grep -qF "Bundle:            file://$root/usr/lib/lv2/Vortaki.lv2/" <<<"$info" ||
    fail "lv2info finds $uri elsewhere than the installed bundle:"$'\n'"$info"
description=$(sordi "$root/usr/lib/lv2/Vortaki.lv2/dsp.ttl")
grep -qF "<http://usefulinc.com/ns/doap#revision> \"$version\"" <<<"$description" ||
    fail "the installed LV2 description is not of version $version"
grep -qF "<$uri> <http://usefulinc.com/ns/doap#license> <https://spdx.org/licenses/GPL-3.0-or-later>" <<<"$description" ||
    fail "the installed LV2 description names no licence"
echo "lv2ls and lv2info find $uri, version $version, in the installed bundle"
