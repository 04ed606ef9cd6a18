#!/usr/bin/env bash
# Builds the Debian package from the release preset and checks it: its
# contents, then the program installed from it into a scratch root, run on
# three sets with the sample calculation programs, and its manual page. Then
# the Windows ZIP from the windows preset (built here when it is not yet):
# unpacked, each program checked by scripts/check-pe.sh (what it is, what it
# imports), each manual page checked as the HTML page it should be.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools windows

jobs=$(nproc 2>/dev/null || echo 2)
fail() {
  echo "package-check: $*" >&2
  exit 1
}

echo "== build (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

echo "== Debian package"
rm -rf build/release/packages
(cd build/release && cpack -G DEB >packages.log 2>&1) ||
  fail "cpack -G DEB failed: $(cat build/release/packages.log)"
debs=(build/release/packages/setctl_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb in build/release/packages"
fi
deb=${debs[0]}
echo "$deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Maintainer
contents=$(dpkg-deb -c "$deb")
echo "$contents" | awk '{print "   " $NF}'
for file in ./usr/bin/setctl ./usr/bin/setctl-cmd ./usr/bin/setctl-check ./usr/bin/setctl-report \
  ./usr/bin/setctl-sweep ./usr/share/man/man1/setctl.1.gz ./usr/share/man/man1/setctl-cmd.1.gz \
  ./usr/share/man/man1/setctl-check.1.gz ./usr/share/man/man1/setctl-report.1.gz \
  ./usr/share/man/man1/setctl-sweep.1.gz \
  ./usr/share/doc/setctl/copyright ./usr/share/doc/setctl/changelog.gz \
  ./usr/share/lintian/overrides/setctl; do
  echo "$contents" | awk '{print $NF}' | grep -qxF "$file" || fail "$file is not in the package"
done
[ "$(dpkg-deb -f "$deb" Package)" = setctl ] || fail "the package is not called setctl"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package names no dependency"
changelog_version=$(sed -n '1s/^setctl (\([^)]*\)).*/\1/p' packaging/debian/changelog)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's last entry is for $changelog_version, the package is $(dpkg-deb -f "$deb" Version)"

echo "== lintian"
# Errors fail the check; warnings and notes are shown for a person to weigh.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >build/release/lintian.log 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' build/release/lintian.log | sed 's/^/   /' || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors for $deb (status $lintian_status)"
echo "   lintian: no error"

scratch=build/package-check
rm -rf "$scratch"
mkdir -p "$scratch/root"
scratch=$(cd "$scratch" && pwd)
dpkg-deb -x "$deb" "$scratch/root"

echo "== three sets, silent, with the installed program"
drive="$scratch/drive"
zemb="$drive/ZEMB"
mkdir -p "$zemb"
cp build/release/examples/example_solver "$zemb/MOVRA.EXE"
cp build/release/examples/example_adder "$zemb/plexamund.exe"
cp build/release/examples/example_differences "$zemb/KESTU.exe"
for set in 1 2 3; do
  printf '%s %s\r\n' "$set" "$((set * 2))" >"$zemb/FSM$set.TXT"
  printf '2\r\n' >"$zemb/D$set.TXT"
done
printf '3 0\r\n' >"$zemb/CONTROL.TXT"
check() {
  (cd "$drive" && env -u COMSPEC SETCTL_DRIVE_C="$drive" "$scratch/root/usr/bin/setctl-check")
}
status=0
check >"$scratch/check" || status=$?
sed 's/^/   setctl-check: /' "$scratch/check"
[ "$status" -eq 0 ] || fail "setctl-check finds the run not ready (status $status)"
status=0
# No COMSPEC: the copies go to the setctl-cmd installed beside setctl.
(cd "$drive" && env -u COMSPEC SETCTL_DRIVE_C="$drive" "$scratch/root/usr/bin/setctl" \
  </dev/null >"$scratch/stdout" 2>"$scratch/stderr") || status=$?
cat -v "$scratch/stdout" "$scratch/stderr"
[ "$status" -eq 0 ] || fail "setctl ended with status $status"
[ "$(od -An -c "$scratch/stdout")" = "$(printf 'Stop - Program terminated.\r\n' | od -An -c)" ] ||
  fail "unexpected standard output"
[ -f "$zemb/FLAG1.TXT" ] || fail "no flag file"
[ "$(od -An -tx1 "$zemb/FLAG1.TXT" | tr -d ' \n')" = 204f4b0d0a ] ||
  fail "the flag file does not hold \" OK\" CR LF"
for set in 1 2 3; do
  [ -f "$zemb/FasmaOut$set.txt" ] || fail "FasmaOut$set.txt is missing"
  grep -q "^values $((set * 2)) $((set * 4))"$'\r'"\$" "$zemb/FasmaOut$set.txt" ||
    fail "FasmaOut$set.txt does not hold the result of set $set"
done
[ -f "$zemb/SUM.TXT" ] || fail "the adding program left no SUM.TXT"
[ -f "$zemb/DIFF.TXT" ] || fail "the differences program left no DIFF.TXT"
echo "   exit 0, FLAG1.TXT \" OK\" CR LF, FasmaOut1.txt to FasmaOut3.txt, SUM.TXT, DIFF.TXT"
status=0
check >"$scratch/check" || status=$?
[ "$status" -eq 1 ] && grep -q '^error: flag-present: ' "$scratch/check" ||
  fail "setctl-check does not name the flag the run left (status $status)"
echo "   setctl-check afterwards: flag-present, exit 1"

echo "== manual pages"
if command -v groff >/dev/null 2>&1; then
  for page in docs/setctl.1 docs/setctl-cmd.1 docs/setctl-check.1 docs/setctl-report.1 \
    docs/setctl-sweep.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  done
  echo "   groff -man -ww -z: no warnings"
fi
if command -v man >/dev/null 2>&1; then
  for page in setctl setctl-cmd setctl-check setctl-report setctl-sweep; do
    installed="$scratch/root/usr/share/man/man1/$page.1.gz"
    rendered=$(MANWIDTH=80 man -l "$installed" 2>"$scratch/man.err") ||
      fail "man -l $installed failed: $(cat "$scratch/man.err")"
    # Warnings about the page itself are groff's, checked above.
    [ ! -s "$scratch/man.err" ] || sed 's/^/   man: /' "$scratch/man.err"
    grep -q '^NAME' <<<"$rendered" || fail "man -l $installed shows no NAME section"
    echo "   man -l $installed: $(echo "$rendered" | sed -n '/^NAME/{n;p;q}' | sed 's/^ *//')"
  done
else
  echo "   (man is not installed: the installed pages were not rendered)"
fi

echo "== Windows ZIP"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" >/dev/null
rm -rf build/windows/packages
(cd build/windows && cpack -G ZIP >packages.log 2>&1) ||
  fail "cpack -G ZIP failed: $(cat build/windows/packages.log)"
zips=(build/windows/packages/setctl-*-win32.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
  fail "expected one ZIP in build/windows/packages"
fi
zip=$PWD/${zips[0]}
echo "${zips[0]}"
mkdir -p "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip") || fail "cannot unpack ${zips[0]}"
top="$scratch/zip/$(basename "$zip" .zip)"
[ -d "$top" ] || fail "the ZIP does not hold its files under $(basename "$zip" .zip)/"
listing=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
echo "$listing" | sed 's/^/   /'
# Exactly these: a test's stand-in or a page of a program the ZIP does not
# carry is as wrong as a missing file.
programs=(setctl setctl-check setctl-report)
expected=$(
  printf '%s\n' LICENSE README.md
  for program in "${programs[@]}"; do
    printf 'bin/%s.exe\ndoc/%s.html\n' "$program" "$program"
  done
)
expected=$(echo "$expected" | LC_ALL=C sort)
[ "$listing" = "$expected" ] ||
  fail "the ZIP's files differ from those expected (< expected, > in the ZIP):
$(diff <(echo "$expected") <(echo "$listing") | grep '^[<>]')"
cmp -s README.md "$top/README.md" || fail "the ZIP's README.md is not the source tree's"
cmp -s LICENSE "$top/LICENSE" || fail "the ZIP's LICENSE is not the source tree's"
for program in "${programs[@]}"; do
  bash scripts/check-pe.sh "$top/bin/$program.exe" | sed "s|$top/||"
done
# Each page a whole document with its style inline (nothing for the browser
# to fetch), rendered from the current source: its NAME section says, word
# for word, what the page's NAME line says.
for program in "${programs[@]}"; do
  page="$top/doc/$program.html"
  html=$(tr '\n' ' ' <"$page")
  if ! grep -q '^<!DOCTYPE html> *<html' <<<"$html" || ! grep -q '</body> *</html> *$' <<<"$html"; then
    fail "doc/$program.html is not a whole HTML document"
  fi
  ! grep -qi '<link[^>]*stylesheet' <<<"$html" ||
    fail "doc/$program.html needs a style sheet beside it"
  name_line=$(sed -n '/^\.SH NAME/{n;p;q}' "docs/$program.1" | sed 's/\\-/-/g')
  [ -n "$name_line" ] || fail "docs/$program.1 has no NAME line"
  [ "${name_line%% - *}" = "$program" ] || fail "docs/$program.1's NAME line names ${name_line%% - *}"
  shown=$(sed -n 's|.*id="NAME"[^<]*<a[^>]*>NAME</a></h1> *<p[^>]*>\([^<]*\)</p>.*|\1|p' <<<"$html" |
    tr -s ' ' | sed 's/ $//')
  [ "$shown" = "$name_line" ] ||
    fail "doc/$program.html's NAME section shows \"$shown\", docs/$program.1 says \"$name_line\""
  echo "   doc/$program.html: $shown"
done

echo "== package check passed"
