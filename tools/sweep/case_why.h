// Why a case needs a look, said in one line from the files its folder
// holds: the check's first error, naming the case's or the template's own
// file rather than one of a private drive that is gone; the run's error or
// first anomaly, with the program's own message where it wrote one; where
// a run that hit the study's time limit was. And the notes of a check that
// let the run go on, for a case that ran well but is worth a look.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep_os.h"

namespace setctl::sweep {

// The name of a signal that stops a case: "SIGINT", "SIGKILL", "signal 7".
std::string signal_name(int signal);

// The lines added after the check's own in check.txt, so that it still
// says what it looked at once the private drive is gone: where the drive's
// C:\ZEMB\ folder was (`zemb`), the template and the case laid over it, and
// for each C:\ZEMB\ name the check's lines use, the case's or the
// template's file it was, or that neither holds it.
std::string drive_lines(SweepOs& os, const std::string& check_text, const std::string& zemb,
                        const std::string& template_dir, const std::string& case_dir);

// What a check.txt says: its first error, and the notes and warnings an
// engineer should see (the operator's pauses are only information). The
// messages name C:\ZEMB\ files by the case's or template's path where the
// lines `drive_lines` added say which.
struct CheckSaid {
  std::string error_code;  // empty when it names no error
  std::string error;       // the first error, said for a why-line
  std::size_t errors = 0;
  std::vector<std::string> notes;
};
CheckSaid read_check(const std::string& check_text);

// How a run that needs a look went, from its journal and its standard
// error; nullopt when the journal holds no run and the status is 0.
struct RunStory {
  std::string what;
  // The program's own message is the story, and it is in the run's
  // standard error; otherwise the run's page tells it.
  bool in_stderr = false;
  bool first_anomaly = false;  // the story is the run's first anomaly
};
std::optional<RunStory> run_story(const std::string& journal, const std::string& standard_error,
                                  int status);

// Where a run ended at the study's time limit was: "in set 1's solver";
// empty when its journal does not say.
std::string where_it_ended(const std::string& journal);

// What the study knows of a case's run and its page cannot: that the
// SIGTERM in it was the study's time limit, and that the run shown is the
// last of several attempts.
struct StudyNotes {
  std::int64_t timeout_s = 0;  // the run was ended at this limit; 0: it was not
  unsigned attempt = 1;
  std::vector<std::string> earlier;  // how each earlier attempt ended
};
std::string page_with_notes(std::string page, const StudyNotes& notes);

}  // namespace setctl::sweep
