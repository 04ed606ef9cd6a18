#!/usr/bin/env bash
# Renders setctl-report's HTML page of real runs in headless Chromium and
# checks the rendered page: every set has its table row and a bar for each
# of its steps, the adding and differences programs theirs, anomalies are
# drawn in red, and the page refers to nothing outside itself. Two runs of
# the sample programs go into one journal: three clean sets, then three sets
# whose second has a factor that is not a number. The pages and their
# screenshots (1280x800) stay in build/report-page-check/ for a person to
# look at.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools

fail() {
  echo "report-page-check: $*" >&2
  exit 1
}

if [ ! -x /usr/bin/chromium ]; then
  [ "$(id -u)" -eq 0 ] || fail "chromium is missing (install it, or run this as root)"
  echo "installing: chromium" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium >/dev/null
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

chromium_run() {
  local profile status=0
  profile=$(mktemp -d)
  timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "$@" 2>"$out/chromium.log" || status=$?
  rm -rf "$profile"
  return "$status"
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
  echo "   $page"
  echo "   $out/run$run.png"
}

echo "== run 1: three clean sets"
check_page 1 0
! grep -q 'class="[^"]* bad"' "$out/run1.dom.html" || fail "run 1: a clean run has red bars"
echo "== run 2: the factor of set 2 is not a number"
check_page 2 1
grep -q '<rect data-set="2" data-kind="solve" class="k-solve bad"' "$out/run2.dom.html" ||
  fail "run 2: the solver of set 2 is not drawn in red"
echo "== report page check passed"
