// The CPU of a tick that reuses the last full scan (`GatedScanner`) beside holders of the
// listed ports that hold 10,000 descriptors in all: such a tick reads the kernel's socket
// tables, looks at each holder's serving descriptors, its program and children. Measured
// against the full scan of the same run (its own CPU and that of the tools it ran), beside the
// tables' read alone and a read of every holder's descriptors whole (what a tick adds for a
// holder whose descriptors changed). Prints the share of a core at a 2 s refresh and the goal's
// verdict; asserts nothing. It runs in a network namespace of its own where it can, so that the
// sockets that other programs open leave the tables, and so the reuse, alone.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ports/scan_gate.h"
#include "core/ports/socket_table.h"
#include "core/system/socket_inodes.h"
#include "smoke.h"
#include "testing/child.h"
#include "testing/private_network.h"

namespace {

using namespace tarnwick;

constexpr int kHolders = 4;
constexpr int kListenersPerHolder = 10;
const int kDescriptors = bench::full_or_brief(10000, 400);
const int kTicks = bench::full_or_brief(300, 3);
constexpr double kRefreshSeconds = 2.0;
constexpr double kGoalShare = 0.01;  // of one core

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds, user and system, of `who` so far.
double cpu(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  const std::string shared_network = testing::enter_private_network();
  if (!shared_network.empty()) std::printf("in the machine's network (%s)\n", shared_network.c_str());

  std::vector<testing::HelperChild> holders;
  std::vector<std::uint32_t> pids;
  const std::string layout = std::to_string(kListenersPerHolder) + ":" + std::to_string(kDescriptors / kHolders);
  for (int i = 0; i < kHolders; ++i) {
    auto holder = testing::start_helper("listen-among", layout);
    if (!holder) {
      std::printf("a holder did not start\n");
      return 1;
    }
    pids.push_back(static_cast<std::uint32_t>(holder->child.pid()));
    holders.push_back(std::move(*holder));
  }

  core::GatedScanner gate{core::Scanner(core::ScannerSettings{std::chrono::seconds(2), false})};
  const double own_before = cpu(RUSAGE_SELF);
  const double tools_before = cpu(RUSAGE_CHILDREN);
  auto first = gate.scan(true);
  const double full_own = cpu(RUSAGE_SELF) - own_before;
  const double full_tools = cpu(RUSAGE_CHILDREN) - tools_before;
  if (!first) {
    std::printf("the full scan failed: %s\n", first.error().to_string().c_str());
    return 1;
  }

  // A tick that ran the tools (the tables changed, or a holder did) is counted apart.
  int reused = 0;
  double reused_cpu = 0;
  for (int tick = 0; tick < kTicks; ++tick) {
    const double own = cpu(RUSAGE_SELF);
    const double tools = cpu(RUSAGE_CHILDREN);
    auto rows = gate.scan(true);
    if (!rows) {
      std::printf("a tick failed: %s\n", rows.error().to_string().c_str());
      return 1;
    }
    if (cpu(RUSAGE_CHILDREN) == tools) {
      ++reused;
      reused_cpu += cpu(RUSAGE_SELF) - own;
    }
  }
  if (reused == 0) {
    std::printf("no tick reused the full scan\n");
    return 1;
  }

  // What a reused tick's parts cost: the tables, and the descriptors of every holder read whole.
  double tables_cpu = cpu(RUSAGE_SELF);
  for (int tick = 0; tick < kTicks; ++tick) (void)core::read_listening_sockets();
  tables_cpu = (cpu(RUSAGE_SELF) - tables_cpu) / kTicks;
  double descriptors_cpu = cpu(RUSAGE_SELF);
  for (int tick = 0; tick < kTicks; ++tick) {
    for (const std::uint32_t pid : pids) (void)core::socket_inodes(pid);
  }
  descriptors_cpu = (cpu(RUSAGE_SELF) - descriptors_cpu) / kTicks;

  const double per_tick = reused_cpu / reused;
  const double share = per_tick / kRefreshSeconds;
  const double full = full_own + full_tools;
  std::printf("%d holders, %d descriptors in all, %d listeners, %zu rows\n", kHolders, kDescriptors,
              kHolders * kListenersPerHolder, first->size());
  std::printf("full scan: %.2f ms CPU (own %.2f ms, tools %.2f ms)\n", full * 1e3, full_own * 1e3, full_tools * 1e3);
  std::printf(
      "reused tick: %.3f ms CPU (%d of %d ticks reused): %.3f%% of a core at a %.0f s refresh, %.4f of a full scan\n",
      per_tick * 1e3, reused, kTicks, share * 100, kRefreshSeconds, full > 0 ? per_tick / full : 0.0);
  std::printf("beside it: the tables alone %.3f ms, every holder's descriptors read whole %.3f ms\n", tables_cpu * 1e3,
              descriptors_cpu * 1e3);
  bench::print_verdict(share < kGoalShare,
                       "a reused tick beside %d descriptors under %.0f%% of a core at a %.0f s refresh", kDescriptors,
                       kGoalShare * 100, kRefreshSeconds);
  return 0;
}
