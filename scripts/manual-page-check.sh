#!/usr/bin/env bash
# Renders the manual pages of the Windows ZIP (HTML, made by mandoc with the
# stylesheet of cmake/manual.css when a Windows build is configured) in
# headless Chromium and checks what a reader sees, in a window of 1280x800
# and in a narrow one of 640x800: the section headings are there and stand
# out (larger, bold, not underlined), the text keeps a readable width, a
# numbered step has its number beside its text, an example is a monospace
# block without empty lines between its lines, and no line runs past the
# window (a wide example may scroll inside its block in the narrow window,
# never in the wide one). Screenshots (1280x800) stay in
# BUILD/manual-page-check/ for a person to look at.
#
#   scripts/manual-page-check.sh [BUILD]   BUILD: a Windows build directory,
#                                          build/windows by default
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools windows

fail() {
  echo "manual-page-check: $*" >&2
  exit 1
}

build=${1:-build/windows}
source scripts/chromium.sh
setctl_ensure_chromium

# Configuring renders the pages; nothing needs to be compiled for them.
echo "== configure $build"
if [ "$build" = build/windows ]; then
  cmake --preset windows >/dev/null
elif [ -f "$build/CMakeCache.txt" ]; then
  cmake "$build" >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
build=$(cd "$build" && pwd)
pages=("$build"/html/*.html)
[ -f "${pages[0]}" ] || fail "no manual page in $build/html"
out="$build/manual-page-check"
rm -rf "$out"
mkdir -p "$out"

# The probe, appended to a copy of each page (the page itself holds no
# script). It writes its findings into <pre id="probe">, which --dump-dom
# shows: a line per fault starting with FAIL, then what it measured.
cat >"$out/probe.js" <<'PROBE'
<script>
const probe = (fail) => {
  const wide = innerWidth >= 1000;
  const px = (element, property) => parseFloat(getComputedStyle(element)[property]);
  const text = (element) => element.textContent.replace(/\s+/g, " ").trim();
  const body = document.querySelector("p.Pp") || document.body;
  const bodySize = px(body, "fontSize");

  const headings = [...document.querySelectorAll("h1.Sh")];
  const names = headings.map(text);
  for (const name of ["NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"]) {
    if (!names.includes(name)) fail("no heading " + name + " (found: " + names.join(", ") + ")");
  }
  for (const heading of [...headings, ...document.querySelectorAll("h2.Ss")]) {
    const box = heading.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) fail("heading " + text(heading) + " is not shown");
    if (px(heading, "fontSize") < 1.05 * bodySize) fail("heading " + text(heading) + " is no larger than the text");
    if (Number(getComputedStyle(heading).fontWeight) < 600) fail("heading " + text(heading) + " is not bold");
    for (const link of heading.querySelectorAll("a")) {
      if (getComputedStyle(link).textDecorationLine !== "none") fail("heading " + text(heading) + " is underlined");
    }
  }

  // Readable width: about 75 characters at most in the wide window.
  let widest = 0;
  for (const paragraph of document.querySelectorAll("p.Pp")) {
    widest = Math.max(widest, paragraph.getBoundingClientRect().width / px(paragraph, "fontSize"));
  }
  if (wide && widest > 48) fail("paragraphs " + widest.toFixed(1) + " em wide");

  // A numbered step: its number beside the first line of its text.
  let steps = 0;
  for (const term of document.querySelectorAll("dt")) {
    if (!/^[0-9]+\.$/.test(text(term))) continue;
    steps++;
    const item = term.nextElementSibling;
    const number = term.getBoundingClientRect();
    const line = item.getClientRects()[0];
    if (Math.abs(number.top - line.top) > 2 || number.right > line.left + 1) {
      fail("step " + text(term) + " is not beside its text");
    }
  }

  // Examples: monospace, a line per line.
  let examples = 0;
  for (const block of document.querySelectorAll("pre")) {
    examples++;
    if (!/mono|courier|consolas/i.test(getComputedStyle(block).fontFamily)) fail("an example is not monospace");
    // Counted without empty lines: an example that has a few still passes,
    // one with an empty line after each does not.
    const lines = block.textContent.split("\n").filter((line) => line.trim()).length;
    const height = block.clientHeight - px(block, "paddingTop") - px(block, "paddingBottom");
    if (height > lines * 1.6 * px(block, "fontSize") + 2) {
      fail("an example of " + lines + " lines is " + height + " px high: " + text(block).slice(0, 40));
    }
    if (wide && block.scrollWidth > block.clientWidth) fail("an example needs scrolling: " + text(block).slice(0, 40));
  }

  // No line past the window: every piece of text within it, except what an
  // example block clips and scrolls.
  if (document.documentElement.scrollWidth > innerWidth) {
    fail("the page is " + document.documentElement.scrollWidth + " px wide");
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  let lines = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim() || node.parentElement.closest("#probe")) continue;
    const clip = node.parentElement.closest("pre");
    const right = clip ? Math.min(innerWidth, clip.getBoundingClientRect().right) : innerWidth;
    range.selectNodeContents(node);
    for (const box of range.getClientRects()) {
      lines++;
      if (box.left < -0.5 || (box.right > right + 0.5 && !(clip && clip.scrollWidth > clip.clientWidth))) {
        fail("a line runs past the window (" + Math.round(box.right) + " px): " + node.textContent.trim().slice(0, 40));
      }
    }
  }
  return headings.length + " headings, " + steps + " numbered steps, " + examples + " examples, " +
    lines + " lines of text, paragraphs up to " + widest.toFixed(1) + " em";
};
addEventListener("load", () => {
  const lines = [];
  let done;
  try {
    done = probe((what) => lines.push("FAIL " + what));
  } catch (error) {
    lines.push("FAIL the probe stopped: " + error);
  }
  const report = document.createElement("pre");
  report.id = "probe";
  report.textContent = lines.concat([done, "probe done"]).join("\n");
  document.body.appendChild(report);
});
</script>
PROBE

for page in "${pages[@]}"; do
  name=$(basename "$page" .html)
  echo "== $name"
  ! grep -q '<script' "$page" || fail "$name.html holds a script"
  ! grep -qiE '<link|src=|https?:' "$page" || fail "$name.html refers to something outside itself"
  cat "$page" "$out/probe.js" >"$out/$name.probe.html"
  for size in 1280,800 640,800; do
    dom="$out/$name.$size.dom.html"
    chromium_run --window-size="$size" --run-all-compositor-stages-before-draw \
      --virtual-time-budget=10000 --dump-dom "file://$out/$name.probe.html" >"$dom" ||
      fail "chromium could not render $name.html"
    sed -n '/<pre id="probe">/,/<\/pre>/p' "$dom" | sed 's/<[^>]*>//g' >"$out/$name.$size.txt"
    grep -q '^probe done$' "$out/$name.$size.txt" || fail "$name at $size: the probe did not finish"
    if grep -q '^FAIL' "$out/$name.$size.txt"; then
      grep '^FAIL' "$out/$name.$size.txt" | head -20 | sed 's/&quot;/"/g; s/&gt;/>/g; s/&lt;/</g' >&2
      fail "$name at ${size/,/x}: the faults above ($out/$name.$size.txt)"
    fi
    echo "   ${size/,/x}: $(grep -v '^probe done$' "$out/$name.$size.txt" | tail -1)"
  done
  chromium_run --window-size=1280,800 --screenshot="$out/$name.png" "file://$page" ||
    fail "chromium could not take a screenshot of $name.html"
  [ -s "$out/$name.png" ] || fail "no screenshot of $name.html"
  echo "   $out/$name.png"
done
echo "== manual page check passed"
