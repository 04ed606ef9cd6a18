/*
 * Supplies the whole look of the pages as one CSS style sheet, held in a single raw string
 * literal, with no state and no input. The sheet styles the header with its ok and bad badges and
 * figure boxes, the SVG timeline, overview and chart drawings, and step colours keyed by the
 * classes k-stage to k-reply. It also styles the tables of sets, commands and others, the anomaly
 * list and the error section. A closing @media print block reworks the screen layout for landscape
 * paper, and a last group of rules serves the sweep's study page.
 */
#include "page_style.h"

namespace setctl::report {

// Returns a pointer to a string literal, which has static storage duration. The pointer stays
// valid for the whole program and gives the same text on every call, and the caller must neither
// free it nor write to it. Callers may call it as often as they like and insert the text into each
// page as it is.
const char* page_style() {
  // A raw string literal ends at the first )" sequence, so the sheet must never contain one, or
  // the literal closes early. The fixed widths of table.sets add up: columns of 100, 110, 160, 120
  // and 110 pixels make the 600px table, and table.sets.paused, at 800px, leaves 200px for a sixth
  // column. On screen, thead.print is hidden and .head sticks to the top. In print, the table
  // inside .head is hidden, thead.print repeats as a header group on each page, and
  // content-visibility becomes visible so every off-screen block is laid out and printed.
  return R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; color: #1d232b; background: #fff;
  margin: 0 auto; padding: 16px 20px 32px; max-width: 1240px;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
h1 { font-size: 20px; margin: 0 0 4px; display: flex; gap: 12px; align-items: center;
  flex-wrap: wrap; }
h2 { font-size: 15px; margin: 20px 0 6px; color: #3a4655; }
.meta { margin: 0; color: #5a6675; }
.badge { font-size: 13px; font-weight: 600; padding: 2px 10px; border-radius: 12px;
  border: 1px solid; }
.badge.ok { color: #1b5e20; background: #e8f5e9; border-color: #a5d6a7; }
.badge.bad { color: #8b1111; background: #fdecea; border-color: #ef9a9a; }
.figures { display: flex; flex-wrap: wrap; gap: 8px; margin: 12px 0 0; padding: 0; }
.figures div { border: 1px solid #d5dbe3; border-radius: 6px; padding: 4px 12px; min-width: 120px; }
.figures dt { font-size: 12px; color: #5a6675; }
.figures dd { margin: 0; font-size: 17px; font-weight: 600; font-variant-numeric: tabular-nums; }
.figures .bad dd { color: #c62828; }
a { color: inherit; }
svg.timeline, svg.overview { width: 100%; height: auto; display: block; border: 1px solid #d5dbe3;
  border-radius: 6px; background: #fff; }
svg.overview { margin-bottom: 8px; }
p.caption { margin: 4px 0; color: #3a4655; font-size: 13px; }
svg text { font: 12px "DejaVu Sans", Arial, sans-serif; fill: #3a4655; }
svg text.label.bad { fill: #c62828; font-weight: 600; }
svg text.label.slow { fill: #1d232b; font-weight: 600; }
svg text.at { fill: #5a6675; }
svg a:hover text { text-decoration: underline; }
svg .stripe { fill: #f4f6f9; }
svg .grid { stroke: #dde2e8; stroke-width: 1; }
svg .axis { stroke: #8a96a5; stroke-width: 1; }
svg .end { stroke: #1d232b; stroke-width: 1.5; stroke-dasharray: 4 3; }
svg .end.bad { stroke: #c62828; }
svg .pause { fill: #f3e6b3; stroke: #c9b26b; stroke-width: 1; }
svg .peak { fill: #b9d3ea; }
svg .mean { fill: #2f6fb0; }
svg path.unreached { fill: #eef0f3; }
svg text.unreached { fill: #8a96a5; font-style: italic; }
svg .mark { stroke: #d32f2f; stroke-width: 1.5; fill: #d32f2f; }
svg circle.slow { fill: #1d232b; stroke: #fff; stroke-width: 1; }
rect { stroke: #ffffff; stroke-width: 0.5; }
.k-stage { fill: #9ecae1; background: #9ecae1; }
.k-solve { fill: #2f6fb0; background: #2f6fb0; }
.k-collect { fill: #6fbf73; background: #6fbf73; }
.k-add { fill: #8e7cc3; background: #8e7cc3; }
.k-differences { fill: #f0a04b; background: #f0a04b; }
.k-reply { fill: #9aa3ad; background: #9aa3ad; }
.k-pause { background: #f3e6b3; border: 1px solid #c9b26b; }
rect.bad, .k-bad { fill: #d32f2f; background: #d32f2f; stroke: #7f0000; stroke-width: 1.5; }
.legend { display: flex; flex-wrap: wrap; gap: 14px; margin: 6px 0 0; padding: 0;
  list-style: none; color: #3a4655; font-size: 13px; }
.legend span { display: inline-block; width: 14px; height: 10px; margin-right: 5px;
  vertical-align: -1px; border-radius: 2px; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; min-width: 60%; }
th, td { text-align: left; padding: 3px 14px 3px 8px; border-bottom: 1px solid #e3e7ec; }
th { font-size: 12px; color: #5a6675; font-weight: 600; border-bottom: 2px solid #c5ccd5; }
td.num, th.num { text-align: right; }
tr.anomaly td:first-child { box-shadow: inset 4px 0 0 #d32f2f; }
tr:target td { background: #fff3c4; }
td.bad { color: #c62828; font-weight: 600; }
tbody.others td:first-child { color: #3a4655; }
table.sets { table-layout: fixed; width: 600px; min-width: 0; }
table.sets.paused { width: 800px; }
table.sets col:nth-child(1) { width: 100px; }
table.sets col:nth-child(2), table.sets col:nth-child(5) { width: 110px; }
table.sets col:nth-child(3) { width: 160px; }
table.sets col:nth-child(4) { width: 120px; }
table.sets td, table.sets th { height: 26px; padding: 0 14px 0 8px; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis; }
table.sets th:nth-child(1), table.sets th:nth-child(4), .block td:nth-child(1),
  .block td:nth-child(4) { text-align: right; }
table.sets tr { scroll-margin-top: 70px; }
.head { position: sticky; top: 0; z-index: 1; background: #fff; }
.block { content-visibility: auto; }
thead.print { display: none; }
nav.jump { padding: 2px 0 4px; color: #5a6675; font-size: 13px; }
nav.jump a { margin-left: 6px; }
ul.anomalies { margin: 0; padding-left: 20px; color: #c62828; max-height: 15.5em; overflow-y: auto; }
ul.anomalies li.more { color: #3a4655; list-style: none; }
ul.anomalies code, td code { font: 13px "DejaVu Sans Mono", monospace; }
p.none { color: #1b5e20; margin: 0; }
td.not-run { color: #8a96a5; font-style: italic; }
section.error { margin: 16px 0 0; padding: 8px 14px; border: 1px solid #ef9a9a;
  border-left: 4px solid #d32f2f; border-radius: 6px; background: #fdecea; }
section.error h2 { margin: 0 0 4px; color: #8b1111; }
section.error p { margin: 2px 0; }
section.error code { font: 13px "DejaVu Sans Mono", monospace; }
@media print {
  body { max-width: none; padding: 0; font-size: 12px; }
  h2, p.caption { break-after: avoid; page-break-after: avoid; }
  header, section.error, section.anomalies, svg, table.commands, tr {
    break-inside: avoid; page-break-inside: avoid; }
  svg.timeline, svg.overview { border: none; }
  ul.anomalies { max-height: none; overflow: visible; }
  .head { position: static; }
  .head table, nav.jump { display: none; }
  thead.print { display: table-header-group; }
  .block { content-visibility: visible; }
  table.sets td, table.sets th { height: auto; padding: 0 8px; font-size: 10px; line-height: 1.3; }
  @page { size: landscape; margin: 12mm; }
}
/* setctl-sweep's study page */
td.failed, td.interrupted, td.stopped { color: #c62828; font-weight: 600; }
td.running, td.queued { color: #2f6fb0; }
tbody.rows { content-visibility: auto; }
svg.chart { width: 100%; height: 140px; display: block; border: 1px solid #d5dbe3;
  border-radius: 6px; background: #fff; }
)";
}

}  // namespace setctl::report
