#!/usr/bin/env bash
# Builds the Debian package from the release preset and checks it: its
# contents, its documentation written for an installed system (no path of
# the source tree), then the program installed from it into a scratch root,
# run on three sets with the sample calculation programs, and its manual
# pages, which show no Windows example. Then the Windows ZIP from the
# windows preset (built here when it is not yet): unpacked, each program
# checked by scripts/check-pe.sh (what it is, what it imports), README.txt
# and LICENSE.txt as Windows reads them, each manual page checked as the
# HTML page it should be, its links leading to pages in the ZIP, its
# examples those of a Windows console. First, a configure without nlohmann-json stops with the message
# that says what to do, and what it offers, SETCTL_TOOLS=OFF, builds setctl.
#
# SETCTL_POSIX_BUILD and SETCTL_WINDOWS_BUILD name other build directories
# than those of the presets (the Windows one configured with a mingw
# toolchain file of cmake/), SETCTL_PACKAGE_SCRATCH another scratch folder
# than build/package-check.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools windows

jobs=$(nproc 2>/dev/null || echo 2)
fail() {
  echo "package-check: $*" >&2
  exit 1
}
posix_build=${SETCTL_POSIX_BUILD:-build/release}
windows_build=${SETCTL_WINDOWS_BUILD:-build/windows}
scratch=${SETCTL_PACKAGE_SCRATCH:-build/package-check}
rm -rf "$scratch"
mkdir -p "$scratch/root"
scratch=$(cd "$scratch" && pwd)

# configure DIR PRESET [TOOLCHAIN]: the preset when DIR is its own directory.
configure() {
  local dir=$1 preset=$2 toolchain=${3:-}
  if [ "$dir" = "build/$preset" ]; then
    cmake --preset "$preset" >/dev/null
  elif [ -f "$dir/CMakeCache.txt" ]; then
    cmake "$dir" >/dev/null
  else
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain"} >/dev/null
  fi
}

echo "== configure without nlohmann-json"
no_json="$scratch/no-json"
status=0
cmake -S . -B "$no_json" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$scratch/no-json.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a configure without nlohmann-json succeeds"
for words in "nlohmann-json (version 3) is missing" "sudo apt-get install nlohmann-json3-dev" \
  "-DSETCTL_TOOLS=OFF"; do
  grep -qF -- "$words" "$scratch/no-json.log" ||
    fail "a configure without nlohmann-json does not say \"$words\": $(cat "$scratch/no-json.log")"
done
[ "$(grep -c 'CMake Error' "$scratch/no-json.log")" -eq 1 ] ||
  fail "a configure without nlohmann-json stops with more than one error"
sed -n '/CMake Error/,/SETCTL_TOOLS=OFF$/p' "$scratch/no-json.log" | sed 's/^/   /'
rm -rf "$no_json"
cmake -S . -B "$no_json" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DSETCTL_TOOLS=OFF >"$scratch/no-json.log" 2>&1 ||
  fail "a configure with SETCTL_TOOLS=OFF fails: $(cat "$scratch/no-json.log")"
cmake --build "$no_json" -j "$jobs" >"$scratch/no-json.log" 2>&1 ||
  fail "the build with SETCTL_TOOLS=OFF fails: $(tail -20 "$scratch/no-json.log")"
for program in setctl setctl-cmd; do
  [ -x "$no_json/$program" ] || fail "the build with SETCTL_TOOLS=OFF makes no $program"
done
for program in setctl-check setctl-report setctl-sweep; do
  [ ! -e "$no_json/$program" ] || fail "the build with SETCTL_TOOLS=OFF makes $program"
done
echo "   -DSETCTL_TOOLS=OFF: setctl and setctl-cmd built, no tool"
rm -rf "$no_json"

echo "== build ($posix_build)"
configure "$posix_build" release
cmake --build "$posix_build" -j "$jobs" >/dev/null

echo "== Debian package"
rm -rf "$posix_build/packages"
(cd "$posix_build" && cpack -G DEB >packages.log 2>&1) ||
  fail "cpack -G DEB failed: $(cat "$posix_build/packages.log")"
debs=("$posix_build"/packages/setctl_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb in $posix_build/packages"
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
lintian --fail-on error --tag-display-limit 0 "$deb" >"$posix_build/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v '^running with root privileges' "$posix_build/lintian.log" | sed 's/^/   /' || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors for $deb (status $lintian_status)"
echo "   lintian: no error"

dpkg-deb -x "$deb" "$scratch/root"

echo "== installed documentation"
# Read on a system that has the package and not the source tree: it names
# the installed programs and their manual pages, and no file of the tree,
# no build and no script.
doc="$scratch/root/usr/share/doc/setctl"
[ -f "$doc/README" ] || fail "the package installs no README in /usr/share/doc/setctl"
[ ! -e "$doc/README.md" ] || fail "the package installs the source tree's README.md"
for text in "$doc"/*; do
  case "$text" in
    *.gz) words=$(zcat "$text") ;;
    *) words=$(cat "$text") ;;
  esac
  tree=$(grep -nE '(^|[^a-z/.])(bench|build|cmake|docs|examples|packaging|scripts|src|tests|tools)/|README\.md|CMakeLists|cmake --|\.png' \
    <<<"$words" || true)
  [ -z "$tree" ] || fail "${text#"$scratch/root"} names what only the source tree holds:
$tree"
done
for program in setctl setctl-cmd setctl-check setctl-report setctl-sweep; do
  [ -x "$scratch/root/usr/bin/$program" ] || fail "/usr/bin/$program is not in the package"
  grep -qE "(^| )$program( |$)" "$doc/README" || fail "/usr/share/doc/setctl/README does not name $program"
  grep -qE "man $program([,. ]|$)" "$doc/README" ||
    fail "/usr/share/doc/setctl/README does not name the manual page of $program (man $program)"
done
echo "   $(cd "$doc" && echo *): the installed programs and their pages named, no source-tree path"

echo "== three sets, silent, with the installed program"
drive="$scratch/drive"
zemb="$drive/ZEMB"
mkdir -p "$zemb"
cp "$posix_build/examples/example_solver" "$zemb/MOVRA.EXE"
cp "$posix_build/examples/example_adder" "$zemb/plexamund.exe"
cp "$posix_build/examples/example_differences" "$zemb/KESTU.exe"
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
    # A page's Windows examples are for the ZIP's pages: man skips them.
    ! grep -qE '^ *C:\\[^ ]*>' <<<"$rendered" || fail "man -l $installed shows a Windows console's example"
    echo "   man -l $installed: $(echo "$rendered" | sed -n '/^NAME/{n;p;q}' | sed 's/^ *//')"
  done
else
  echo "   (man is not installed: the installed pages were not rendered)"
fi

echo "== Windows ZIP ($windows_build)"
configure "$windows_build" windows mingw-i686.cmake
cmake --build "$windows_build" -j "$jobs" >/dev/null
# The package names its build: win64 for x86_64, win32 for the shipped one.
build_name=win32
# A toolchain file's compiler is not always cached; its linker is.
grep -qE '^CMAKE_(CXX_COMPILER|LINKER):[^=]*=.*x86_64' "$windows_build/CMakeCache.txt" && build_name=win64
rm -rf "$windows_build/packages"
(cd "$windows_build" && cpack -G ZIP >packages.log 2>&1) ||
  fail "cpack -G ZIP failed: $(cat "$windows_build/packages.log")"
zips=("$windows_build"/packages/setctl-*.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
  fail "expected one ZIP in $windows_build/packages"
fi
zip=$(cd "$(dirname "${zips[0]}")" && pwd)/$(basename "${zips[0]}")
echo "${zips[0]}"
[[ "$zip" == *"-$build_name.zip" ]] || fail "the ZIP of a $build_name build is called $(basename "$zip")"
mkdir -p "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip") || fail "cannot unpack ${zips[0]}"
top="$scratch/zip/$(basename "$zip" .zip)"
[ -d "$top" ] || fail "the ZIP does not hold its files under $(basename "$zip" .zip)/"
listing=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
echo "$listing" | sed 's/^/   /'
# Exactly these: a test's stand-in, the POSIX README or a page of a program
# the ZIP does not carry is as wrong as a missing file.
programs=(setctl setctl-check setctl-report setctl-sweep)
expected=$(
  printf '%s\n' LICENSE.txt README.txt
  for program in "${programs[@]}"; do
    printf 'bin/%s.exe\ndoc/%s.html\n' "$program" "$program"
  done
)
expected=$(echo "$expected" | LC_ALL=C sort)
[ "$listing" = "$expected" ] ||
  fail "the ZIP's files differ from those expected (< expected, > in the ZIP):
$(diff <(echo "$expected") <(echo "$listing") | grep '^[<>]')"
# Notepad of the older Windows shows a file with bare LF line ends as one
# line: every line ends with CR LF, the last one too.
for text in README.txt LICENSE.txt; do
  lines=$(wc -l <"$top/$text")
  [ "$lines" -gt 5 ] || fail "$text holds $lines lines"
  [ "$(grep -c $'\r$' "$top/$text")" -eq "$lines" ] || fail "$text has lines without CR LF"
  [ "$(tail -c 2 "$top/$text" | od -An -tx1 | tr -d ' \n')" = 0d0a ] ||
    fail "$text does not end with CR LF"
  [ "$(tr -cd '\r' <"$top/$text" | wc -c)" -eq "$lines" ] || fail "$text has a CR inside a line"
done
cmp -s <(sed 's/$/\r/' LICENSE) "$top/LICENSE.txt" ||
  fail "the ZIP's LICENSE.txt is not the source tree's LICENSE"
# The README is the Windows operator's: it names each file of the ZIP by its
# Windows name and the ZIP's folder, and sends nobody to the POSIX tools.
readme=$(tr -d '\r' <"$top/README.txt")
for file in $(echo "$listing" | grep -v '^README.txt$') "$(basename "$top")" 'C:\ZEMB\' SETCTL_JOURNAL; do
  grep -qF "${file//\//\\}" <<<"$readme" || fail "README.txt does not name ${file//\//\\}"
done
for posix in 'man -l' 'SETCTL_DRIVE_C=' '.png' 'cmake' 'export '; do
  ! grep -qF "$posix" <<<"$readme" || fail "README.txt speaks of $posix"
done
echo "   README.txt ($(wc -l <"$top/README.txt") lines) and LICENSE.txt: CR LF; README.txt names every file"
# check-pe holds a program to what we ship, 32-bit for XP on: a win64
# build (SETCTL_WINDOWS_BUILD=build/windows64) is checked for the rest.
if [ "$build_name" = win32 ]; then
  for program in "${programs[@]}"; do
    bash scripts/check-pe.sh "$top/bin/$program.exe" | sed "s|$top/||"
  done
else
  echo "   (a $build_name build: its programs are not held to the shipped 32-bit headers)"
fi
# Each page a whole document with its style inline (nothing for the browser
# to fetch), rendered from the current source: its NAME section says, word
# for word, what the page's NAME line says. Every link leads to a place in
# the page or to a page beside it, and SEE ALSO names only pages of the ZIP.
for program in "${programs[@]}"; do
  page="$top/doc/$program.html"
  html=$(tr '\n' ' ' <"$page")
  if ! grep -q '^<!DOCTYPE html> *<html' <<<"$html" || ! grep -q '</body> *</html> *$' <<<"$html"; then
    fail "doc/$program.html is not a whole HTML document"
  fi
  ! grep -qi '<link[^>]*stylesheet' <<<"$html" ||
    fail "doc/$program.html needs a style sheet beside it"
  [ "$(grep -o '<style>' <<<"$html" | wc -l)" -eq 1 ] || fail "doc/$program.html has no one <style>"
  name_line=$(sed -n '/^\.SH NAME/{n;p;q}' "docs/$program.1" | sed 's/\\-/-/g')
  [ -n "$name_line" ] || fail "docs/$program.1 has no NAME line"
  [ "${name_line%% - *}" = "$program" ] || fail "docs/$program.1's NAME line names ${name_line%% - *}"
  shown=$(sed -n 's|.*id="NAME"[^<]*<a[^>]*>NAME</a></h1> *<p[^>]*>\([^<]*\)</p>.*|\1|p' <<<"$html" |
    tr -s ' ' | sed 's/ $//')
  [ "$shown" = "$name_line" ] ||
    fail "doc/$program.html's NAME section shows \"$shown\", docs/$program.1 says \"$name_line\""
  links=0
  for href in $(grep -o 'href="[^"]*"' <<<"$html" | sed 's/^href="//; s/"$//'); do
    links=$((links + 1))
    file=${href%%#*}
    anchor=
    [[ "$href" == *'#'* ]] && anchor=${href#*#}
    target=$page
    if [ -n "$file" ]; then
      [[ "$file" =~ ^[a-z0-9-]+\.html$ ]] || fail "doc/$program.html links outside the ZIP: $href"
      target="$top/doc/$file"
      [ -f "$target" ] || fail "doc/$program.html links to $file, which the ZIP does not hold"
    fi
    if [ -n "$anchor" ]; then
      grep -q "id=\"$anchor\"" "$target" || fail "doc/$program.html links to $href, which is not there"
    fi
  done
  see_also=$(sed -n 's|.*id="SEE_ALSO"\(.*\)|\1|p' <<<"$html" | sed 's|</section>.*||')
  [ -n "$see_also" ] || fail "doc/$program.html has no SEE ALSO"
  for named in $(grep -o '<b>[^<]*</b>(1)' <<<"$see_also" | sed 's|<b>\([^<]*\)</b>(1)|\1|'); do
    [ -f "$top/doc/$named.html" ] || fail "doc/$program.html's SEE ALSO names $named(1), not in the ZIP"
    grep -q "href=\"$named.html\"" <<<"$see_also" || fail "doc/$program.html's SEE ALSO does not link $named(1)"
  done
  # The examples are those of a Windows console (the page's source marks a
  # Windows one for each POSIX one): a C:\ prompt, and nothing of a POSIX
  # shell, whose prompt begins a line with "$ ".
  prompts=$(grep -cE '^(<[^>]*>)*C:\\[^ <]*&gt;' "$page" || true)
  [ "$prompts" -gt 0 ] || fail "doc/$program.html shows no example in a Windows console (C:\\>)"
  posix=$(grep -nE '^(<[^>]*>)*\$ |export |od -c|SETCTL_DRIVE_C=' "$page" || true)
  [ -z "$posix" ] || fail "doc/$program.html shows a POSIX shell's example:
$posix"
  echo "   doc/$program.html: $shown; $links links, all inside the ZIP; $prompts lines at a C:\\ prompt"
done

echo "== package check passed"
