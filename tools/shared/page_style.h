// The look of every page the tools write, the run's and the study's alike:
// one style sheet, so that they read as one product.
#pragma once

namespace setctl::report {

// The style sheet, for a <style> element of the page itself: the pages
// fetch nothing from elsewhere.
const char* page_style();

}  // namespace setctl::report
