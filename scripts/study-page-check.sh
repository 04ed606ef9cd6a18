#!/usr/bin/env bash
# Renders setctl-sweep's study page in headless Chromium and checks it as a
# person would look at it: a small study of the sample programs, one case
# named in UTF-8 and one that fails, then the report of an out folder of
# 10,000 cases (copies of a real one, every 1,000th failing). On each page a
# probe, a script appended to a copy of it, finds the badge, the figures
# and the first case that needs a look in the first screen, no line wider
# than the window, the UTF-8 name shown as its characters, and the failing
# case's line saying why (the solver's own message) with a link to the
# standard error that holds it; every link of the page leads to a file of
# the out folder. The pages and their
# screenshots (1280x800) stay in build/study-page-check/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools

fail() {
  echo "study-page-check: $*" >&2
  exit 1
}

source scripts/chromium.sh
setctl_ensure_chromium

echo "== build (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" \
  --target setctl setctl-cmd setctl-check setctl-sweep study_copies example_solver example_adder \
  example_differences >/dev/null
bin=$PWD/build/release

out="$PWD/build/study-page-check"
rm -rf "$out"
mkdir -p "$out/template" "$out/cases"
cp "$bin/examples/example_solver" "$out/template/MOVRA.EXE"
cp "$bin/examples/example_adder" "$out/template/plexamund.exe"
cp "$bin/examples/example_differences" "$out/template/KESTU.exe"
crlf() { printf '%s\r\n' "$@"; }
unicode='c13-ünïcødé-Ω'
for name in ok-1 "$unicode" fails; do
  mkdir -p "$out/cases/$name"
  crlf '1 0' >"$out/cases/$name/CONTROL.TXT"
  crlf '1 2 3' >"$out/cases/$name/FSM1.TXT"
  crlf 2 >"$out/cases/$name/D1.TXT"
done
crlf x >"$out/cases/fails/D1.TXT"

cat >"$out/probe.js" <<'PROBE'
<script>
const probe = async (fail, expectName) => {
  await new Promise((done) => (document.readyState === "complete" ? done() : addEventListener("load", done)));
  await new Promise((done) => setTimeout(done, 200));
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && box.top >= 0 && box.left >= 0 &&
      box.bottom <= innerHeight && box.right <= innerWidth;
  };
  for (const what of [".badge", ".figures", "ul.anomalies li"]) {
    const element = document.querySelector(what);
    if (!element || !shown(element)) fail(what + " is not in the first screen");
  }
  if (document.documentElement.scrollWidth > innerWidth) {
    fail("the page is " + document.documentElement.scrollWidth + " px wide in a window of " + innerWidth);
  }
  if (expectName) {
    const names = [...document.querySelectorAll("td a, td")].map((cell) => cell.textContent);
    if (!names.includes(expectName)) fail("no cell shows the name " + expectName);
    const why = document.querySelector("ul.anomalies li");
    if (!why.textContent.includes('disc-line.dat, line 1: "x" is not a number')) {
      fail("the failing case's line does not say why: " + why.textContent);
    }
    const link = why.querySelector('a[href$="fails/stderr"]');
    if (!link || !shown(link)) fail("the failing case's line does not link its stderr in the first screen");
  }
  return document.querySelectorAll("tbody tr").length + " rows";
};
(async () => {
  const lines = [];
  let done;
  try {
    done = await probe((what) => lines.push("FAIL " + what), document.title.includes("3 cases") ? "c13-ünïcødé-Ω" : "");
  } catch (error) {
    lines.push("FAIL the probe stopped: " + error);
  }
  const report = document.createElement("pre");
  report.id = "probe";
  report.textContent = lines.concat([done, "probe done"]).join("\n");
  document.body.appendChild(report);
})();
</script>
PROBE

# check PAGE NAME OUT_DIR: the probe's findings, every link's file, a screenshot.
check() {
  local page=$1 name=$2 study=$3 href
  ! grep -q 'http' "$page" || fail "$name: the page refers to something outside itself"
  ! grep -qi '<script' "$page" || fail "$name: the page holds a script"
  cat "$page" "$out/probe.js" >"$study/$name.probe.html"
  chromium_run --window-size=1280,800 --run-all-compositor-stages-before-draw \
    --virtual-time-budget=30000 --dump-dom "file://$study/$name.probe.html" \
    >"$out/$name.dom.html" || fail "chromium could not render $page"
  sed -n '/<pre id="probe">/,/<\/pre>/p' "$out/$name.dom.html" | sed 's/<[^>]*>//g' \
    >"$out/$name.probe.txt"
  grep -q '^probe done$' "$out/$name.probe.txt" || fail "$name: the probe did not finish"
  if grep -q '^FAIL' "$out/$name.probe.txt"; then
    grep '^FAIL' "$out/$name.probe.txt" | head -20 >&2
    fail "$name: the probe found the faults above"
  fi
  # Links are URL-escaped paths relative to the page.
  while IFS= read -r href; do
    href=$(printf '%b' "${href//%/\\x}")
    [ -e "$study/$href" ] || fail "$name: a link to nowhere: $href"
  done < <(grep -o 'href="[^"]*"' "$page" | sed 's/^href="//; s/"$//' | sort -u)
  chromium_run --screenshot="$out/$name.png" --window-size=1280,800 "file://$page" ||
    fail "chromium could not take a screenshot of $page"
  echo "   $(grep -v 'probe done' "$out/$name.probe.txt" | tail -1), badge, figures and the first case" \
    "to look at in the first screen, no line wider than the window, every link resolves"
  echo "   $page"
  echo "   $out/$name.png"
}

echo "== a study of three cases, one named $unicode, one failing"
status=0
TMPDIR=$out "$bin/setctl-sweep" local --template "$out/template" --out "$out/small" \
  "$out/cases/ok-1" "$out/cases/$unicode" "$out/cases/fails" >"$out/small.txt" 2>&1 || status=$?
sed 's/^/   /' "$out/small.txt"
[ "$status" -eq 1 ] || fail "the small study ended with $status, not 1"
grep -q "^$unicode  ok " "$out/small.txt" || fail "the text does not show $unicode aligned"
grep -q '^fails: set 1: solve .*: disc-line.dat, line 1: "x" is not a number.*: see .*/fails/stderr$' \
  "$out/small.txt" || fail "the text does not say why the failing case failed"
check "$out/small/index.html" small "$out/small"

echo "== an out folder of 10,000 cases, every 1,000th failing"
"$bin/tests/sweep/study_copies" "$out/large" "$out/small/ok-1" 10000 1000
started=$EPOCHREALTIME
status=0
"$bin/setctl-sweep" report "$out/large" --html "$out/large/index.html" >"$out/large.txt" ||
  status=$?
elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
[ "$status" -eq 1 ] || fail "the report of 10,000 cases ended with $status, not 1"
tail -n 2 "$out/large.txt" | sed 's/^/   /'
grep -q '^10000 cases: 9990 ok, 10 failed$' "$out/large.txt" || fail "the counts are wrong"
grep -q '^need a look: c01000, c02000' "$out/large.txt" || fail "the table does not end with what needs a look"
size=$(stat -c %s "$out/large/index.html")
[ "$size" -lt 3000000 ] || fail "the page of 10,000 cases is $size bytes"
echo "   report in ${elapsed} s, page $size bytes"
check "$out/large/index.html" large "$out/large"
echo "== study page check passed"
