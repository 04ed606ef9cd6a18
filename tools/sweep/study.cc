#include "study.h"

#include <map>

#include "case_files.h"

namespace setctl::sweep {

std::vector<PlannedCase> plan_cases(SweepOs& os, const SweepOptions& options) {
  std::vector<PlannedCase> cases;
  std::map<std::string, std::size_t> first_of_name;
  for (const std::string& path : options.cases) {
    PlannedCase planned{path, case_name(path), {}, false, {}};
    if (std::string problem = name_problem(planned.name); !problem.empty()) {
      planned.name = path;
      planned.problem = problem;
    } else if (!os.is_directory(path)) {
      planned.problem = path + " is not a folder";
    } else if (!os.is_file(path + "/" + kControlFile)) {
      planned.problem = std::string("no ") + kControlFile + " in " + path;
    } else if (const auto [first, fresh] = first_of_name.emplace(planned.name, cases.size());
               !fresh) {
      // Both go: which of the two the out folder's name should hold is
      // for the engineer to say.
      planned.problem = "two cases of this name: " + cases[first->second].path + " and " + path;
      if (cases[first->second].problem.empty()) cases[first->second].problem = planned.problem;
    } else if (!options.force &&
               os.is_file(options.out_dir + "/" + planned.name + "/" + kStatusFile)) {
      planned.done = true;
    }
    cases.push_back(planned);
  }
  return cases;
}

std::string study_problem(SweepOs& os, const SweepOptions& options) {
  if (!os.is_directory(options.template_dir)) {
    return "the template " + options.template_dir + " is not a folder";
  }
  if (!os.is_file(options.template_dir + "/" + kSolverFile)) {
    return "the template " + options.template_dir + " has no solver " + kSolverFile;
  }
  if (os.is_file(options.out_dir))
    return options.out_dir + " is a file, not a folder for the results";
  if (std::string problem = os.make_directories(options.out_dir); !problem.empty()) return problem;
  // A file made and removed at once tells whether gathering can work at all.
  std::string probe;
  if (std::string problem = os.make_unique_directory(options.out_dir, ".probe-", probe);
      !problem.empty()) {
    return problem;
  }
  os.remove_tree(probe);
  return {};
}

std::vector<CaseRow> study_rows(SweepOs& os, const std::string& out_dir,
                                const std::vector<PlannedCase>& cases) {
  std::vector<CaseRow> rows;
  for (const PlannedCase& planned : cases) {
    // A case that cannot run shows its problem, not a result from before.
    if (!planned.problem.empty()) {
      CaseRow row;
      row.name = planned.name;
      row.state = CaseState::kFailed;
      row.why = planned.problem;
      rows.push_back(row);
    } else {
      CaseRow row = read_case(os, out_dir, planned.name);
      if (row.state == CaseState::kNotRun && !planned.unfinished.empty())
        row.why = planned.unfinished;
      rows.push_back(row);
    }
  }
  return in_showing_order(rows);
}

void tell_skipped(SweepOs& os, const std::vector<PlannedCase>& cases) {
  std::size_t skipped = 0;
  for (const PlannedCase& planned : cases) skipped += planned.done ? 1 : 0;
  if (skipped == 0) return;
  os.write(2,
           "setctl-sweep: " + std::to_string(skipped) +
               (skipped == 1 ? " case has run before and is" : " cases have run before and are") +
               " shown as they ended (--force runs them again)\n");
}

std::vector<std::string> case_command(SweepOs& os, const SweepOptions& options,
                                      const std::string& case_path) {
  std::vector<std::string> words = {os.own_directory() + "/setctl-sweep",
                                    "case",
                                    "--template",
                                    options.template_dir,
                                    "--out",
                                    options.out_dir};
  if (options.force) words.emplace_back("--force");
  words.push_back(case_path);
  return words;
}

}  // namespace setctl::sweep
