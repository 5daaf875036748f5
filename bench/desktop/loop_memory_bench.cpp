// velmora's resident memory over its background loop's ticks, with 500 listening sockets held
// by a helper child and the event stream open, as a page keeps it: read from /proc/<pid>/status
// between ticks 10 and 11, 50 and 51, and so on at 100, 200 and 300 (10 minutes at one tick
// every 2 s).
// Flat means less than 1 MiB of growth of the anonymous resident memory (the process's own heap,
// stacks and mappings) from tick 10 to the last; the file-backed part, pages of the program and
// its libraries that the kernel reads in as code first runs and may drop again, is printed
// beside it but is no memory the loop keeps. Kept per tick, that is under
// 3.6 KiB over 290 ticks, under 2 % of one tick's update (about 200 KB with these sockets), so a
// tick that left its port list, its JSON text or its tools' output behind would exceed it many
// times over; starting at tick 10 leaves out what the first ticks create once (the database,
// the idle supervisor, the runtime threads' allocator arenas). Prints the figures and whether
// they are flat; asserts nothing.
//
// usage: loop_memory_bench [LAST_TICK]   a shorter window by hand (more than 10; default 300)
// A smoke run reads ticks 2 and 3 only.
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop/events.h"
#include "running_velmora.h"
#include "smoke.h"
#include "testing/resource_usage.h"

using namespace tarnwick;

// Where the memory is read: the first is the base of the growth, the last the window's end.
constexpr std::array<std::size_t, 5> kTicks = {10, 50, 100, 200, 300};
constexpr std::array<std::size_t, 2> kSmokeTicks = {2, 3};
constexpr long kFlatKib = 1024;

int main(int argc, char** argv) {
  std::vector<std::size_t> ticks(kSmokeTicks.begin(), kSmokeTicks.end());
  if (!bench::smoke_run()) {
    const std::size_t last = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kTicks.back();
    if (last <= kTicks.front()) {
      std::printf("usage: %s [LAST_TICK]  (more than %zu; default %zu)\n", argv[0], kTicks.front(), kTicks.back());
      return 2;
    }
    ticks.clear();
    for (std::size_t tick : kTicks) {
      if (tick < last) ticks.push_back(tick);
    }
    ticks.push_back(last);
  }
  const std::size_t first = ticks.front();
  const std::size_t last = ticks.back();

  auto velmora = bench::RunningVelmora::start();
  if (!velmora) return 1;

  std::vector<testing::ResidentKib> resident;
  for (std::size_t tick : ticks) {
    if (!velmora->wait_for_updates(tick)) {
      std::printf("velmora sent %zu updates, not %zu; no figures\n", velmora->updates(), tick);
      return 1;
    }
    // Half a period after the update the tick is over and the next one has not begun.
    std::this_thread::sleep_for(desktop::kTickPeriod / 2);
    resident.push_back(testing::resident_memory(velmora->pid()));
    // Every listening socket of the machine is listed, so the update's size shows whether the
    // list stayed the same.
    std::printf("tick %3zu: %ld KiB anonymous, %ld KiB file-backed, %ld KiB in all (update of %zu bytes)\n", tick,
                resident.back().anonymous, resident.back().file, resident.back().total, velmora->last_update_bytes());
    std::fflush(stdout);
  }
  const long growth = resident.back().anonymous - resident.front().anonymous;
  std::printf("anonymous growth from tick %zu to %zu: %ld KiB (%.2f %%, %.2f KiB a tick); in all %ld KiB\n", first,
              last, growth, 100.0 * static_cast<double>(growth) / static_cast<double>(resident.front().anonymous),
              static_cast<double>(growth) / static_cast<double>(last - first),
              resident.back().total - resident.front().total);
  bench::print_verdict(growth < kFlatKib, "flat (growth under %ld KiB)", kFlatKib);
  return 0;
}
