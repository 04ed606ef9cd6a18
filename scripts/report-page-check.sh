#!/usr/bin/env bash
# Renders setctl-report's HTML page of real runs in headless Chromium and
# checks the rendered page: every set has its table row and a bar for each
# of its steps, the adding and differences programs theirs, anomalies are
# drawn in red, and the page refers to nothing outside itself. Two runs of
# the sample programs go into one journal: three clean sets, then three sets
# whose second has a factor that is not a number. Then the pages of runs of
# 1,000 and 20,000 sets (journals written by scripts/synthetic-journal.sh):
# under 2 MB, a row per set, bars for the sets with anomalies only. On every
# page a probe, a script appended to a copy of it, measures the layout: the
# status, the figures and every anomaly in the first screen, each a link
# that shows its row when followed, no two labels of a drawing overlapping,
# the timeline within a screen. Printed, the first page holds the figures
# and the anomalies and no page only a heading. The pages, their screenshots
# (1280x800) and PDFs stay in build/report-page-check/ for a person to look
# at.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools

fail() {
  echo "report-page-check: $*" >&2
  exit 1
}

source scripts/chromium.sh
setctl_ensure_chromium
if ! command -v pdftotext >/dev/null || ! command -v pdfinfo >/dev/null; then
  [ "$(id -u)" -eq 0 ] || fail "pdftotext is missing (install poppler-utils, or run this as root)"
  echo "installing: poppler-utils" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq poppler-utils >/dev/null 2>&1 || {
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq poppler-utils >/dev/null
  }
fi

echo "== build (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" \
  --target setctl setctl-cmd setctl-report example_solver example_adder example_differences \
  >/dev/null
bin=build/release
[ -x "$bin/setctl-report" ] || fail "setctl-report was not built (nlohmann-json missing?)"

out="$PWD/build/report-page-check"
rm -rf "$out"
drive="$out/drive"
zemb="$drive/ZEMB"
mkdir -p "$zemb"
cp "$bin/examples/example_solver" "$zemb/MOVRA.EXE"
cp "$bin/examples/example_adder" "$zemb/plexamund.exe"
cp "$bin/examples/example_differences" "$zemb/KESTU.exe"
crlf() { printf '%s\r\n' "$@"; }
crlf '1 2 3' >"$zemb/FSM1.TXT"
crlf '1.5 2.5 3.5' >"$zemb/FSM2.TXT"
crlf '4 5 6' >"$zemb/FSM3.TXT"
crlf '2' >"$zemb/D1.TXT"
crlf '2' >"$zemb/D2.TXT"
crlf '0.5' >"$zemb/D3.TXT"
crlf '3 0' >"$zemb/CONTROL.TXT"
journal="$out/journal.jsonl"
setctl="$PWD/$bin/setctl"

echo "== two runs with SETCTL_JOURNAL=$journal"
run_setctl() {
  (cd "$drive" && env -u COMSPEC SETCTL_DRIVE_C="$drive" SETCTL_JOURNAL="$journal" \
    "$setctl" </dev/null >/dev/null 2>&1) || true
}
run_setctl
rm -f "$zemb/FLAG1.TXT"
crlf 'two' >"$zemb/D2.TXT"
run_setctl

# The probe. It runs in a copy of the page only: the page itself holds no
# script. It writes what it finds into <pre id="probe">, which --dump-dom
# shows, a line per failure starting with FAIL.
cat >"$out/probe.js" <<'PROBE'
<script>
const probe = async (fail) => {
  await new Promise((done) => (document.readyState === "complete" ? done() : addEventListener("load", done)));
  // Under virtual time animation frames stop coming once the page has
  // scrolled; a timer lets the page render all the same.
  const frames = () => new Promise((done) => setTimeout(done, 200));
  // Whether an element is within the window and on top where it is.
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0 || box.top < 0 || box.left < 0 ||
        box.bottom > innerHeight || box.right > innerWidth) return false;
    const hit = document.elementFromPoint(box.left + Math.min(box.width / 2, 8), box.top + box.height / 2);
    return hit !== null && (element === hit || element.contains(hit));
  };
  await frames();
  for (const what of [".badge", ".figures"]) {
    const element = document.querySelector(what);
    if (!element || !shown(element)) fail(what + " is not in the first screen");
  }
  const figure = [...document.querySelectorAll(".figures div")]
    .find((div) => div.querySelector("dt").textContent === "anomalies");
  const count = Number(figure.querySelector("dd").textContent);
  const items = [...document.querySelectorAll("ul.anomalies li:not(.more)")];
  if (items.length !== Math.min(count, 200)) fail(items.length + " anomalies listed, not " + count);
  const links = [];
  for (const item of items) {
    if (!shown(item)) fail("not in the first screen: " + item.textContent);
    const link = item.querySelector("a");
    if (link) links.push(link);
    else if (!/end record/.test(item.textContent)) fail("no link: " + item.textContent);
  }
  for (const link of document.querySelectorAll("a")) {
    const href = link.getAttribute("href") || "";
    if (!href.startsWith("#") || !document.getElementById(href.slice(1))) fail("a link to nowhere: " + href);
  }
  for (const svg of document.querySelectorAll("svg")) {
    const texts = [...svg.querySelectorAll("text")].map((text) => [text.textContent, text.getBoundingClientRect()]);
    for (let i = 0; i < texts.length; ++i) {
      for (let j = i + 1; j < texts.length; ++j) {
        const [a, b] = [texts[i][1], texts[j][1]];
        if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5) {
          fail("labels overlap: " + texts[i][0] + " and " + texts[j][0]);
        }
      }
    }
  }
  const timeline = [...document.querySelectorAll("section")]
    .find((section) => section.querySelector("h2").textContent === "Timeline");
  if (timeline.getBoundingClientRect().height > innerHeight) {
    fail("the timeline is " + timeline.getBoundingClientRect().height + " px high");
  }
  // Each anomaly's link followed: its row in view, below the table's heading,
  // its block of rows as high as the page said before laying it out.
  for (const link of links) {
    const target = document.getElementById(link.getAttribute("href").slice(1));
    link.click();
    await frames();
    if (!shown(target)) fail("following " + link.getAttribute("href") + " does not show its row");
    const block = target.closest(".block");
    if (block) {
      const said = Number(/([0-9]+)px/.exec(block.getAttribute("style"))[1]);
      const height = block.getBoundingClientRect().height;
      if (Math.abs(height - said) > 1) fail("a block of rows is " + height + " px high, not " + said);
    }
    scrollTo(0, 0);
    await frames();
  }
  return links.length + " links followed";
};
(async () => {
  const lines = [];
  let done;
  try {
    done = await probe((what) => lines.push("FAIL " + what));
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

# probe PAGE NAME: the probe's findings on PAGE, the DOM it leaves in
# $out/NAME.probe.dom.html.
probe() {
  local page=$1 name=$2
  cat "$page" "$out/probe.js" >"$out/$name.probe.html"
  chromium_run --window-size=1280,800 --run-all-compositor-stages-before-draw \
    --virtual-time-budget=60000 --dump-dom "file://$out/$name.probe.html" \
    >"$out/$name.probe.dom.html" || fail "chromium could not render $out/$name.probe.html"
  sed -n '/<pre id="probe">/,/<\/pre>/p' "$out/$name.probe.dom.html" | sed 's/<[^>]*>//g' \
    >"$out/$name.probe.txt"
  grep -q '^probe done$' "$out/$name.probe.txt" || fail "$name: the probe did not finish"
  if grep -q '^FAIL' "$out/$name.probe.txt"; then
    grep '^FAIL' "$out/$name.probe.txt" | head -20 >&2
    fail "$name: the probe found the faults above ($out/$name.probe.txt)"
  fi
  echo "   probe: status, figures and anomalies in the first screen, $(grep -o '^[0-9]* links followed' \
    "$out/$name.probe.txt"), no labels overlapping, the timeline within a screen"
}

# printed PAGE NAME ANOMALY...: PAGE printed to $out/NAME.pdf; its first page
# holds the figures and every ANOMALY, and no page only a heading.
printed() {
  local page=$1 name=$2 pages first
  shift 2
  chromium_run --no-pdf-header-footer --print-to-pdf="$out/$name.pdf" "file://$page" ||
    fail "chromium could not print $page"
  pages=$(pdfinfo "$out/$name.pdf" | sed -n 's/^Pages: *//p')
  first=$(pdftotext -f 1 -l 1 "$out/$name.pdf" -)
  for text in "run time" "in the solver" "anomalies" "$@"; do
    grep -qF "$text" <<<"$first" || fail "$name printed: \"$text\" is not on the first page"
  done
  for ((n = 1; n <= pages; ++n)); do
    [ "$(pdftotext -f "$n" -l "$n" "$out/$name.pdf" - | grep -c '[^[:space:]]')" -gt 2 ] ||
      fail "$name printed: page $n holds next to nothing"
  done
  echo "   printed: $pages pages, the figures and the anomalies on the first; $out/$name.pdf"
}

# check_page RUN EXPECTED_STATUS: renders run RUN of the journal and checks it.
check_page() {
  local run=$1 expected=$2 page="$out/run$1.html" dom="$out/run$1.dom.html" status=0
  "$bin/setctl-report" --run "$run" --html "$page" "$journal" >"$out/run$run.txt" ||
    status=$?
  sed 's/^/   /' "$out/run$run.txt"
  [ "$status" -eq "$expected" ] || fail "setctl-report --run $run ended with $status, not $expected"
  ! grep -q 'http' "$page" || fail "$page refers to something outside itself"
  ! grep -qi '<script' "$page" || fail "$page holds a script"
  chromium_run --dump-dom "file://$page" >"$dom" || fail "chromium could not render $page"
  chromium_run --screenshot="$out/run$run.png" --window-size=1280,800 "file://$page" ||
    fail "chromium could not take a screenshot of $page"
  [ -s "$out/run$run.png" ] || fail "no screenshot of $page"
  for set in 1 2 3; do
    [ "$(grep -c "<tr data-set=\"$set\"" "$dom")" -eq 1 ] || fail "run $run: no table row of set $set"
    for kind in stage:2 solve:1 collect:1; do
      local found
      found=$(grep -o "<rect data-set=\"$set\" data-kind=\"${kind%:*}\"" "$dom" | wc -l)
      [ "$found" -eq "${kind#*:}" ] ||
        fail "run $run: set $set has $found ${kind%:*} bars, not ${kind#*:}"
    done
  done
  for kind in add differences; do
    grep -q "<rect data-set=\"0\" data-kind=\"$kind\"" "$dom" || fail "run $run: no $kind bar"
  done
  echo "   rendered: a row and the bars of sets 1 to 3, adding and differences;" \
    "$(grep -o '<rect [^>]*class="[^"]* bad"' "$dom" | wc -l) bars in red"
  probe "$page" "run$run"
  echo "   $page"
  echo "   $out/run$run.png"
}

# check_long_run SETS FAILED...: the page of a synthetic run of SETS sets
# whose FAILED sets' solvers end with exit code 3.
check_long_run() {
  local sets=$1 name="sets$1" page dom status=0 size drawn set
  shift
  page="$out/$name.html"
  dom="$out/$name.probe.dom.html"
  scripts/synthetic-journal.sh "$sets" "$@" >"$out/$name.jsonl"
  "$bin/setctl-report" --html "$page" "$out/$name.jsonl" >"$out/$name.txt" || status=$?
  [ "$status" -eq 1 ] || fail "setctl-report on $sets sets with anomalies ended with $status, not 1"
  size=$(stat -c %s "$page")
  [ "$size" -lt 2000000 ] || fail "the page of $sets sets is $size bytes"
  ! grep -q 'http' "$page" || fail "$page refers to something outside itself"
  ! grep -qi '<script' "$page" || fail "$page holds a script"
  probe "$page" "$name"
  [ "$(grep -c '<tr data-set="' "$dom")" -eq "$sets" ] || fail "$name: not a table row per set"
  for set in "$@"; do
    grep -q "<tr data-set=\"$set\" id=\"set-$set\" class=\"anomaly\">" "$dom" ||
      fail "$name: the row of set $set is not marked"
    grep -q "<rect data-set=\"$set\" data-kind=\"solve\" class=\"k-solve bad\"" "$dom" ||
      fail "$name: the solver of set $set is not drawn in red"
  done
  for kind in add differences; do
    grep -q "<rect data-set=\"0\" data-kind=\"$kind\"" "$dom" || fail "$name: no $kind bar"
  done
  # Too many sets for a row of steps each: those of the sets with anomalies only.
  drawn=$(grep -o '<rect data-set="[0-9]*"' "$dom" | grep -o '[0-9]*' | sort -nu | tr '\n' ' ')
  [ "$drawn" = "0 $* " ] || fail "$name: the steps of sets $drawn are drawn, not those of 0 $*"
  chromium_run --screenshot="$out/$name.png" --window-size=1280,800 "file://$page" ||
    fail "chromium could not take a screenshot of $page"
  echo "   $size bytes, a row per set, the steps of sets $* drawn"
  echo "   $page"
  echo "   $out/$name.png"
}

echo "== run 1: three clean sets"
check_page 1 0
! grep -q 'class="[^"]* bad"' "$out/run1.dom.html" || fail "run 1: a clean run has red bars"
echo "== run 2: the factor of set 2 is not a number"
check_page 2 1
grep -q '<rect data-set="2" data-kind="solve" class="k-solve bad"' "$out/run2.dom.html" ||
  fail "run 2: the solver of set 2 is not drawn in red"
printed "$out/run2.html" run2 'set 2: solve "C:\ZEMB\MOVRA.EXE -s" ended with exit code 1'
echo "== 1,000 sets, the solvers of sets 7, 305, 770 and 771 failing"
check_long_run 1000 7 305 770 771
printed "$out/sets1000.html" sets1000 'set 7: solve' 'set 7: collect' 'set 305: solve' \
  'set 770: solve' 'set 771: solve'
echo "== 20,000 sets, the solvers of sets 7, 6005, 15400 and 15401 failing"
check_long_run 20000 7 6005 15400 15401
echo "== report page check passed"
