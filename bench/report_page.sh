#!/usr/bin/env bash
# How long a browser takes to show setctl-report's page of a long run, against
# the page of a short one.
#
#   bench/report_page.sh [BUILD] [--quick] [--rounds N]
#
# BUILD is the build folder that holds setctl-report (default: build/release;
# a relative path is taken from the source tree). The pages are those of runs
# of 3, 1,000 and 20,000 sets, their journals written by
# scripts/synthetic-journal.sh, the long ones with four sets whose solvers
# fail. A page's time is headless Chromium's, from its start to its end,
# taking a screenshot of the first 1280x800 pixels: reading, laying out and
# painting the page, and starting the browser, which whoever opens the page
# waits for too. "about:blank" times the browser alone, and the time beyond
# it is each page's own. The pages take turns in every round, in an order
# shuffled anew for each; the median of each over the rounds (9 unless
# --rounds says otherwise), and each page's median against the 3-set page's.
# Target: the 20,000-set page within 1.5 times the 3-set page. Prints a table
# with the pages' sizes. --quick: one round, to show that it works; its
# ratios mean nothing. Exits 1 when a page cannot be made or shown, or, in a
# full run, when the target is not met.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
quick=0
rounds=9
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --rounds)
      rounds=${2:-}
      shift
      ;;
    -h | --help)
      sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "usage: bench/report_page.sh [BUILD] [--quick] [--rounds N]" >&2
      exit 2
      ;;
    *) build=$1 ;;
  esac
  shift
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || {
  echo "bench/report_page.sh: --rounds takes a number of rounds" >&2
  exit 2
}
[ "$quick" -eq 0 ] || rounds=1
report="$build/setctl-report"
if [ ! -x "$report" ]; then
  echo "bench/report_page.sh: $report is not built" >&2
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "bench/report_page.sh: /usr/bin/chromium is missing" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/setctl-report-page-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "bench/report_page.sh: $1" >&2
  exit 1
}

pages=(blank 3 1000 20000)
declare -A failed=([3]="2" [1000]="7 305 770 771" [20000]="7 6005 15400 15401")
declare -A url=([blank]="about:blank")
declare -A name=([3]="3 sets" [1000]="1,000 sets" [20000]="20,000 sets")
declare -A size=()
for sets in 3 1000 20000; do
  # shellcheck disable=SC2086
  scripts/synthetic-journal.sh "$sets" ${failed[$sets]} >"$work/$sets.jsonl"
  status=0
  "$report" --html "$work/$sets.html" "$work/$sets.jsonl" >/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "setctl-report on $sets sets ended with $status, not 1"
  url[$sets]="file://$work/$sets.html"
  size[$sets]=$(stat -c %s "$work/$sets.html")
done

# show PAGE: milliseconds from the browser's start to its end, the screenshot
# taken; a fresh profile each time, as a first opening.
show() {
  local profile start end status=0
  profile=$(mktemp -d "$work/profile.XXXXXX")
  rm -f "$work/shot.png"
  start=$(date +%s%N)
  timeout 300 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --window-size=1280,800 --screenshot="$work/shot.png" \
    "${url[$1]}" >/dev/null 2>"$work/chromium.log" || status=$?
  end=$(date +%s%N)
  rm -rf "$profile"
  if [ "$status" -ne 0 ] || [ ! -s "$work/shot.png" ]; then
    fail "chromium could not show ${url[$1]}"
  fi
  echo $(((end - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times=()
# A first showing of each, untimed: the browser's files into the page cache.
for page in "${pages[@]}"; do show "$page" >/dev/null; done
for ((round = 1; round <= rounds; round++)); do
  for page in $(printf '%s\n' "${pages[@]}" | shuf); do
    times[$page]+="$(show "$page") "
  done
done
declare -A middle=()
for page in "${pages[@]}"; do
  middle[$page]=$(tr ' ' '\n' <<<"${times[$page]}" | grep . | median)
done

seconds() { awk -v ms="$1" 'BEGIN { printf "%.3f s", ms / 1000 }'; }
bytes() { awk -v b="$1" 'BEGIN { if (b >= 1e6) printf "%.2f MB", b / 1e6; else printf "%.1f kB", b / 1e3 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), Linux $(uname -r), $(/usr/bin/chromium --version 2>/dev/null | head -1)"
echo "$rounds rounds, medians"
echo
echo "| page | size | shown in | beyond the browser alone | against 3 sets | target | met? |"
echo "|---|---|---|---|---|---|---|"
echo "| about:blank (the browser alone) | - | $(seconds "${middle[blank]}") | - | - | - | - |"
met=yes
for sets in 3 1000 20000; do
  against=$(ratio "${middle[$sets]}" "${middle[3]}")
  target=- verdict=-
  if [ "$sets" -eq 20000 ]; then
    target="<= 1.50"
    verdict=$(awk -v r="$against" 'BEGIN { print (r <= 1.5) ? "yes" : "NO" }')
    met=$verdict
  fi
  echo "| ${name[$sets]} | $(bytes "${size[$sets]}") | $(seconds "${middle[$sets]}") |" \
    "$(seconds $((${middle[$sets]%.*} - ${middle[blank]%.*}))) | $against | $target | $verdict |"
done
if [ "$quick" -eq 0 ] && [ "$met" != yes ]; then
  echo "bench/report_page.sh: the target is not met" >&2
  exit 1
fi
