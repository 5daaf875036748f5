#include <string>
#include <vector>

#include "daemon/startup.h"

int main(int argc, char** argv) { return tarnwick::daemon::run_tarnwickd(std::vector<std::string>(argv, argv + argc)); }
