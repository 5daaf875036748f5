// velmora's own CPU time against the CPU time of the tools its background loop runs (lsof twice
// and ps once a tick), over 30 ticks (60 s) with 500 listening sockets held by a helper child
// and the event stream open, as a page keeps it. Both come from /proc/<pid>/stat, read as a
// tick's update arrives and again 30 updates later: utime+stime are velmora's own, cutime+cstime
// those of the children it waited for, which are only the tools. Prints the figures, their
// ratio and whether it meets the goal; asserts nothing.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "running_velmora.h"
#include "smoke.h"
#include "testing/resource_usage.h"

namespace {

using namespace tarnwick;

// Start-up's one-time work (database, idle supervisor, first scan) is done by then.
const std::size_t kFirstUpdate = bench::full_or_brief<std::size_t>(3, 1);
const std::size_t kTicks = bench::full_or_brief<std::size_t>(30, 2);
constexpr double kGoal = 0.10;

}  // namespace

int main() {
  auto velmora = bench::RunningVelmora::start();
  if (!velmora) return 1;

  // Waits for the update and reads the times; nothing when it did not come in time.
  auto times_at = [&](std::size_t update) -> std::optional<testing::CpuTimes> {
    if (!velmora->wait_for_updates(update)) return std::nullopt;
    return testing::cpu_times(velmora->pid());
  };
  const auto start = std::chrono::steady_clock::now();
  const auto first = times_at(kFirstUpdate);
  const auto begun = std::chrono::steady_clock::now();
  const auto last = first ? times_at(kFirstUpdate + kTicks) : std::nullopt;
  if (!first || !last) {
    std::printf("velmora sent %zu updates in %.0f s; no figures\n", velmora->updates(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const double own = last->own - first->own;
  const double tools = last->children - first->children;
  const double ratio = tools > 0 ? own / tools : 0.0;
  const double per_tick = 1000.0 / static_cast<double>(kTicks);
  std::printf(
      "%zu ticks (%.1f s), %d sockets, %zu-byte updates: velmora %.2f s (%.1f ms a tick)  "
      "tools %.2f s (%.1f ms a tick)  own/tools %.3f\n",
      kTicks, seconds, bench::kListeningSockets, velmora->last_update_bytes(), own, own * per_tick, tools,
      tools * per_tick, ratio);
  bench::print_verdict(tools > 0 && ratio <= kGoal, "own/tools at most %.2f", kGoal);
  return 0;
}
