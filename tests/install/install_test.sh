#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop expects of it: the
# program runs from anywhere, the desktop entry and the AppStream metadata pass their
# validators, the icon is our own SVG, and the manual page renders cleanly and names
# every option and key that --help names.
#   install_test.sh <build dir> <source dir>
set -euo pipefail
build="$1"
source="$2"
for tool in desktop-file-validate appstreamcli groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

suvo="$prefix/bin/suvo"
desktop="$prefix/share/applications/suvo.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/suvo.svg"
metainfo="$prefix/share/metainfo/example.suvo.Suvo.metainfo.xml"
manual="$prefix/share/man/man6/suvo.6"
for f in "$suvo" "$desktop" "$icon" "$metainfo" "$manual"; do
  [[ -s "$f" ]] || fail "${f#$prefix/} is not installed"
done
[[ -x "$suvo" ]] || fail "bin/suvo is not executable"

# The program: wgpu-native comes from the prefix, and it runs with an empty environment
# from a folder of its own.
library="$(ldd "$suvo" | awk '/libwgpu_native/ {print $3}')"
[[ "$library" == "$prefix/"* ]] || fail "bin/suvo takes wgpu-native from $library, not from the prefix"
work="$prefix/elsewhere"
mkdir -p "$work"
version="$(cd "$work" && env -i PATH=/usr/bin:/bin "$suvo" --version)" || fail "--version failed"
[[ "$version" == "Suvo "* ]] || fail "--version said: $version"
(cd "$work" && "$suvo" --capture shot.png --size 32x24 --scale 1 --at 0 --pattern stone 2>"$work/err") ||
  fail "a capture from the installed program failed: $(cat "$work/err")"
[[ -s "$work/shot.png" ]] || fail "the installed program's capture wrote no picture"

# The desktop entry: valid, in one main category (two would list it twice in some menus),
# and Exec a plain command name.
report="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate: $report"
grep -E '(error|warning):' <<<"$report" && fail "desktop-file-validate: $report"
grep -qx 'Categories=Graphics;2DGraphics;' "$desktop" || fail "the categories are not Graphics alone: $(grep '^Categories' "$desktop")"
grep -qx 'Exec=suvo' "$desktop" || fail "Exec is not the plain command: $(grep '^Exec' "$desktop")"
grep -qx 'Icon=suvo' "$desktop" || fail "Icon does not name the installed icon"

# The metadata: valid without the network, with the description --help prints, the keys,
# the version and its release day, and no address that leads nowhere.
report="$(appstreamcli validate --no-net "$metainfo" 2>&1)" || fail "appstreamcli: $report"
grep -q '<description>' "$metainfo" || fail "the metadata has no description"
grep -q '@[A-Z]*@' "$metainfo" && fail "the metadata has a placeholder left"
grep -q 'suvo\.example' "$metainfo" && fail "the metadata points to an address that does not exist"
version="$("$suvo" --version | head -1 | cut -d' ' -f2)"
grep -qE "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"/>" "$metainfo" ||
  fail "the metadata's release is not version $version with a day"

# The icon: an SVG document, and not the maker's logo.
python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg")' "$icon" ||
  fail "the icon is not an SVG document"
cmp -s "$icon" "$source/assets/images/hollent.svg" && fail "the icon is the maker's logo"

# The manual page: no roff warnings, and every option and key of --help on it.
warnings="$(groff -man -ww -z -Tutf8 "$manual" 2>&1)"
[[ -z "$warnings" ]] || fail "the manual page has roff warnings: $warnings"
page="$(groff -man -Tascii -P-cbou "$manual" 2>/dev/null | tr -s ' \n' ' ')"
help="$("$suvo" --help)"
while read -r option; do
  grep -qF -- "$option" <<<"$page" || fail "the manual page misses $option"
done < <(grep -oE '^\| `--[a-z-]+`' <<<"$help" | tr -d '|` ')
while IFS= read -r key; do
  grep -qF -- "$key" <<<"$page" || fail "the manual page misses the key $key"
done < <(sed -n '/^Keys:/,$p' <<<"$help" | grep -E '^\| ' | grep -vE '^\| (Key|---)' | cut -d'|' -f2 | sed 's/^ *//; s/ *$//')
grep -q "^\.TH SUVO 6 " "$manual" || fail "the manual page is not in section 6"
# Its description is the one --help prints (from "Usage:" to the option tables), word for word,
# and it says where sheets go and how to start it.
description="$(sed -n '3,/^Options are looked up/p' <<<"$help" | sed '$d' | tr -s ' \n' ' ')"
[[ -n "${description// /}" ]] || fail "--help prints no description"
grep -qF -- "${description% }" <<<"$page" || fail "the manual page's description is not --help's: $description"
grep -qF -- "$(sed -n '3p' <<<"$help" | cut -c1-40)" <<<"$(grep -o '<p>.*</p>' "$metainfo" | head -1)" ||
  fail "the metadata's description is not --help's"
for section in FILES EXAMPLES; do
  grep -q "^\.SH $section" "$manual" || fail "the manual page has no $section section"
done
echo "installed and checked under a fresh prefix"
