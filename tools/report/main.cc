/*
 * Runs the report on the arguments after the program's name.
 */
#include <string>
#include <vector>

#include "app.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return setctl::report::run_report(arguments);
}
