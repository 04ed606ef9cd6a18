#include "case_files.h"
#include "sweep_entry.h"

namespace setctl::sweep {

// The words are the bytes the shell gave, paths already in the study's form.
std::vector<std::string> program_arguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

std::string slurm_unavailable() {
  return {};
}

std::string command_word(const std::string& word) {
  return shell_quoted(word);
}

}  // namespace setctl::sweep
