// velmora's resident memory over its background loop's ticks, with 500 listening sockets held
// by a helper child and the event stream open, as a page keeps it: read from /proc/<pid>/status
// as the updates of ticks 10, 50, 100, 200 and 300 arrive (10 minutes at one tick every 2 s).
// Flat means less than 1 MiB of growth from tick 10 to the last: kept per tick, that is under
// 3.6 KiB over 290 ticks, a small fraction of one tick's update, so a tick that left its port
// list, its text or its tools' output behind would show many times over, while the allocator
// settling its free lists in the first ticks does not count. Prints the figures and whether
// they are flat; asserts nothing.
//
// usage: loop_memory_bench [LAST_TICK]   a shorter window by hand (more than 10; default 300)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "running_velmora.h"
#include "testing/resource_usage.h"

namespace {

using namespace tarnwick;

constexpr std::size_t kFirstTick = 10;
constexpr std::size_t kFullWindow = 300;
constexpr long kFlatKib = 1024;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t last = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kFullWindow;
  if (last <= kFirstTick) {
    std::printf("usage: %s [LAST_TICK]  (more than %zu; default %zu)\n", argv[0], kFirstTick, kFullWindow);
    return 2;
  }
  std::vector<std::size_t> ticks;
  for (std::size_t tick : {kFirstTick, std::size_t{50}, std::size_t{100}, std::size_t{200}, kFullWindow}) {
    if (tick < last) ticks.push_back(tick);
  }
  ticks.push_back(last);

  auto velmora = bench::RunningVelmora::start();
  if (!velmora) return 1;

  std::vector<long> resident;
  for (std::size_t tick : ticks) {
    if (!velmora->wait_for_updates(tick)) {
      std::printf("velmora sent %zu updates, not %zu; no figures\n", velmora->updates(), tick);
      return 1;
    }
    resident.push_back(testing::resident_kib(velmora->pid()));
    std::printf("tick %3zu: %ld KiB\n", tick, resident.back());
    std::fflush(stdout);
  }
  const long growth = resident.back() - resident.front();
  std::printf("%d sockets, %zu-byte updates: growth from tick %zu to %zu: %ld KiB (%.2f %%, %.2f KiB a tick)\n",
              bench::kListeningSockets, velmora->last_update_bytes(), kFirstTick, last, growth,
              100.0 * static_cast<double>(growth) / static_cast<double>(resident.front()),
              static_cast<double>(growth) / static_cast<double>(last - kFirstTick));
  std::printf("goal: flat (growth under %ld KiB): %s\n", kFlatKib, growth < kFlatKib ? "met" : "missed");
  return 0;
}
