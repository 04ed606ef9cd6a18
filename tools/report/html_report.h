// The summary as one self-contained HTML page: the figures, a timeline of
// every step on a shared time axis as inline SVG, the table of sets and the
// anomalies. No script and nothing fetched from elsewhere, so the page can be
// mailed, archived and printed as it is.
#pragma once

#include <string>

#include "summary.h"

namespace setctl::report {

std::string html_report(const Summary& summary);

}  // namespace setctl::report
