// What setctl-sweep's entry point takes from its system before the study
// begins: its arguments, and whether studies are submitted to Slurm from
// here. One implementation per system, chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace setctl::sweep {

// The words after the program's name, as UTF-8 text; a path in them
// separated with '/' as the study joins paths.
std::vector<std::string> program_arguments(int argc, char** argv);

// Why `slurm` cannot run here, or empty when it can.
std::string slurm_unavailable();

// A word of a command line shown to be typed again, quoted as this
// system's shell reads it back.
std::string command_word(const std::string& word);

}  // namespace setctl::sweep
