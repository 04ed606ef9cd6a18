// The summary as one self-contained HTML page: the figures and the anomalies
// first, each anomaly leading to its row, then the timeline as inline SVG
// and the table of every set. No script and nothing
// fetched from elsewhere, so the page can be mailed, archived and printed as
// it is; its first screen and first printed page hold what needs a look
// however long the run.
#pragma once

#include <string>

#include "summary.h"

namespace setctl::report {

std::string html_report(const Summary& summary);

}  // namespace setctl::report
