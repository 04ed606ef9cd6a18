// --follow: reads the journal as setctl appends to it and shows how far the
// run has come, until its end record (or an interrupt), then the summary.
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "app.h"
#include "byte_text.h"
#include "progress.h"
#include "report_os.h"
#include "summary.h"

namespace setctl::report {

namespace {

// Reading again at most this often bounds the work on a fast run, where every
// step is a notice: each reading looks at the whole run again.
constexpr auto kReadingInterval = std::chrono::milliseconds(100);
// The progress line's clock moves on at least this often.
constexpr int kRedrawMs = 1000;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

enum class Appended { kNone, kRead, kShrunk };

// Feeds what was appended since `offset`. A journal that is not there (yet)
// has nothing appended.
Appended read_appended(HeldFile* file, std::uint64_t& offset, JournalReader& reader) {
  if (file == nullptr) return Appended::kNone;
  const std::optional<std::uint64_t> size = file->size();
  if (!size || *size == offset) return Appended::kNone;
  if (*size < offset) return Appended::kShrunk;
  const std::optional<std::string> bytes =
      file->read(offset, static_cast<std::size_t>(*size - offset));
  if (!bytes || bytes->empty()) return Appended::kNone;
  offset += bytes->size();
  reader.feed(*bytes);
  return Appended::kRead;
}

// Whether the file read so far is to be read on although its path names
// another file now: it was moved away (rotated), not removed, and the run
// followed in it goes on there, has ended there, or has died there (its lock
// let go without an end record), which is then shown before anything else.
bool read_on(const std::vector<Run>& runs, std::size_t index, HeldFile& file) {
  if (index >= runs.size() || !file.linked()) return false;
  // A run that writes begin records holds the lock its end is told by.
  return runs[index].end || runs[index].begins;
}

// The progress line of a terminal, redrawn in place: a carriage return and the
// new text, blanks over what is left of a longer one. It is cut to the
// terminal's width: a line that wrapped could not be drawn over.
class ProgressLine {
 public:
  void draw(std::string text) {
    if (const std::optional<int> columns = terminal_columns(); columns && *columns > 1) {
      const auto fits = static_cast<std::size_t>(*columns - 1);
      if (text.size() > fits) text.resize(fits);
    }
    std::string out = "\r" + text;
    if (text.size() < drawn_) out += std::string(drawn_ - text.size(), ' ');
    drawn_ = text.size();
    write_out(out);
  }
  // Ends the line for whatever is written next, and keeps it.
  void close() {
    if (drawn_ > 0) write_out("\n");
    drawn_ = 0;
  }
  // Blanks the line out and leaves the cursor at its start, for the summary
  // that says all it did and more.
  void clear() {
    if (drawn_ == 0) return;
    std::string out = "\r";
    out.append(drawn_, ' ');
    out += '\r';
    write_out(out);
    drawn_ = 0;
  }

 private:
  std::size_t drawn_ = 0;
};

// Elsewhere than on a terminal, a line per set and program as each ends.
class FinishedLines {
 public:
  void write_new(const Run& run) {
    const Summary summary = summarize(run, 1, 1);
    const std::int64_t finished = sets_finished(run).count;
    std::string out;
    for (const SetRow& set : summary.sets) {
      if (set.set > reported_sets_ && set.set <= finished) {
        out += finished_set_line(summary, set) + "\n";
        reported_sets_ = set.set;
      }
    }
    for (; reported_others_ < summary.others.size(); ++reported_others_) {
      const PlacedStep& step = summary.steps[summary.others[reported_others_]];
      if (step.step.kind != StepKind::kReply) out += finished_program_line(step) + "\n";
    }
    if (!out.empty()) write_out(out);
  }

 private:
  std::int64_t reported_sets_ = 0;
  std::size_t reported_others_ = 0;
};

}  // namespace

int follow_journal(const Options& options) {
  catch_interrupts();
  const bool terminal = output_is_terminal();
  const std::unique_ptr<ChangeWait> watch = watch_file(options.journal);
  JournalReader reader;
  std::uint64_t offset = 0;
  // The run followed, by its index; kNoRun before the journal holds it.
  constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);
  std::size_t target = kNoRun;
  std::unique_ptr<HeldFile> held = hold_file(options.journal);
  ProgressLine line;
  FinishedLines lines;
  bool told_waiting = false;
  auto last_reading = std::chrono::steady_clock::now() - kReadingInterval;

  while (true) {
    const auto since = std::chrono::steady_clock::now() - last_reading;
    if (since < kReadingInterval && !interrupted())
      std::this_thread::sleep_for(kReadingInterval - since);
    last_reading = std::chrono::steady_clock::now();
    // A journal replaced at its path is another file: it is read from its
    // start, never spliced onto what was read of the old one. One moved away
    // while its run goes on (rotated) is read to that run's end first; all
    // that was written to it is read before that is decided.
    if (held && read_appended(held.get(), offset, reader) == Appended::kShrunk) {
      line.close();
      return fail(options.journal + " became shorter: it is not the journal being followed");
    }
    const std::optional<FileIdentity> now_there = file_identity(options.journal);
    if (now_there && (!held || held->identity() != *now_there) &&
        !(held && read_on(reader.runs(), target, *held))) {
      if (held) {
        line.close();
        write_out("the journal was replaced: reading the new one from its start\n");
      }
      held = hold_file(options.journal);
      reader = JournalReader();
      offset = 0;
      target = kNoRun;
      lines = FinishedLines();
      told_waiting = false;
    }
    if (read_appended(held.get(), offset, reader) == Appended::kShrunk) {
      line.close();
      return fail(options.journal + " became shorter: it is not the journal being followed");
    }
    if (reader.error()) {
      line.close();
      return journal_error(options, *reader.error());
    }
    const std::vector<Run>& runs = reader.runs();
    // The run named, once the journal holds it; else the newest there is,
    // moving on to one that starts later.
    if (options.run && target == kNoRun && runs.size() >= *options.run) target = *options.run - 1;
    if (!options.run && !runs.empty() && target != runs.size() - 1) {
      if (target != kNoRun) {
        line.close();
        write_out("a new run began at line " + std::to_string(runs.back().first_line) + "\n");
      }
      target = runs.size() - 1;
      lines = FinishedLines();
      told_waiting = false;
    }
    if (target != kNoRun) {
      const std::size_t index = target;
      const Run& run = runs[index];
      // Over without its end record: a later run follows it, or nobody holds
      // the journal's lock (looked at again after the test, for an end
      // written just before the lock was let go).
      bool died = index + 1 < runs.size() && options.run;
      if (!run.end && !died && run.begins && held && held->lock_state() == LockState::kFree) {
        read_appended(held.get(), offset, reader);
        died = !reader.error() && !reader.runs()[index].end;
      }
      if (reader.error()) {
        line.close();
        return journal_error(options, *reader.error());
      }
      if (died) {
        const Run& dead = reader.runs()[index];
        if (terminal) {
          line.clear();
        } else {
          lines.write_new(dead);
        }
        write_out("the run ended without an end record (interrupted or crashed)\n\n");
        return show_run(options, reader.runs(), index,
                        held ? std::optional(held->lock_state()) : std::nullopt);
      }
      if (run.end || interrupted()) {
        // On a terminal the summary takes the progress line's place; elsewhere
        // a blank line parts it from the lines of the finished sets.
        if (terminal) {
          line.clear();
        } else {
          lines.write_new(run);
          write_out("\n");
        }
        return show_run(options, runs, index);
      }
      if (terminal) {
        line.draw(progress_line(run, now_ms()));
      } else {
        lines.write_new(run);
        // A line per pause, once it has begun.
        if (run.waiting && !told_waiting) write_out(waiting_text(run) + "\n");
      }
      told_waiting = run.waiting.has_value();
    } else {
      if (interrupted()) {
        line.close();
        return fail(options.journal +
                    (options.run ? " does not hold run " + std::to_string(*options.run) + " yet"
                                 : " holds no run yet"));
      }
      if (terminal) {
        line.draw("waiting for " + terminal_text(options.journal) +
                  (options.run ? " to hold run " + std::to_string(*options.run) : std::string()));
      }
    }
    watch->wait(kRedrawMs);
  }
}

}  // namespace setctl::report
