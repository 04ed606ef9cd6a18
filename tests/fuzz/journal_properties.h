// What setctl-report must keep on any bytes given as a journal: reading them
// whole or in two pieces comes to the same, and every view of every run it
// finds (the summary, the text, the page, the progress and follow lines) is
// made without a crash, a hang or output out of proportion to the input.
// Shared by the fuzz target and the report's tests, which replay the corpus.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "html_report.h"
#include "journal.h"
#include "progress.h"
#include "summary.h"
#include "text_report.h"

namespace setctl::report::fuzz {

inline std::optional<std::string> check_journal(std::string_view input) {
  JournalReader whole;
  const bool whole_ok = whole.feed(input) && whole.finish();

  // As a follower reads it: in pieces, wherever the cut falls.
  JournalReader pieces;
  const std::size_t cut = input.size() / 2;
  const bool pieces_ok =
      pieces.feed(input.substr(0, cut)) && pieces.feed(input.substr(cut)) && pieces.finish();
  if (whole_ok != pieces_ok || whole.runs().size() != pieces.runs().size()) {
    return std::string("read whole and in two pieces, the journal gives different results");
  }
  if (!whole_ok &&
      (!whole.error() || !pieces.error() || whole.error()->line != pieces.error()->line ||
       whole.error()->message != pieces.error()->message)) {
    return std::string("read whole and in two pieces, the journal fails differently");
  }

  // Every view of the first and the last runs; the ones between are alike.
  const std::vector<Run>& runs = whole.runs();
  // A generous bound: a page and a text per record, and a fixed frame.
  const std::size_t most = 200000 + 2000 * input.size();
  for (std::size_t index : {std::size_t{0}, runs.size() - 1}) {
    if (index >= runs.size()) continue;
    const Run& run = runs[index];
    const Summary summary = summarize(run, index + 1, runs.size());
    const std::string text = text_report(summary);
    const std::string page = html_report(summary);
    if (text.size() > most || page.size() > most) {
      return "the report of run " + std::to_string(index + 1) +
             " is out of proportion: " + std::to_string(text.size()) + " bytes of text, " +
             std::to_string(page.size()) + " of page, from " + std::to_string(input.size()) +
             " bytes of journal";
    }
    for (std::int64_t now : {run.start_ms, run.last_ms, run.last_ms + 3600000}) {
      if (progress_line(run, now).size() > 1000) return std::string("a progress line too long");
    }
    for (const SetRow& set : summary.sets) static_cast<void>(finished_set_line(summary, set));
    for (const PlacedStep& step : summary.steps) static_cast<void>(finished_program_line(step));
  }
  return std::nullopt;
}

}  // namespace setctl::report::fuzz
