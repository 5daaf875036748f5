/*
 * Hands the arguments after the program name to run_command and exits with its result.
 */
#include <string>
#include <vector>

#include "launchctl/verbs.h"

int main(int argc, char** argv) {
  return tarnwick::launchctl::run_command(std::vector<std::string>(argv + 1, argv + argc));
}
