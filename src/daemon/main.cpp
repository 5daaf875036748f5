#include <malloc.h>

#include <string>
#include <vector>

#include "daemon/startup.h"

int main(int argc, char** argv) {
  // Before any thread exists. Each of the service's threads (runtime, socket handlers, blocking
  // pool, writers) would otherwise get a malloc arena of its own that keeps the scratch of the
  // refresh it last ran: with a few thousand ports, a hundred megabytes that only grows as more
  // threads take a turn. Two arenas bound that.
  mallopt(M_ARENA_MAX, 2);
  return tarnwick::daemon::run_tarnwickd(std::vector<std::string>(argv, argv + argc));
}
