// The service's own cost while idle: the real tarnwickd refreshing as fast as its settings
// allow (interval 0, raised to the floor) with 200 listening sockets held by helper
// processes. Prints its CPU time per refresh tick against the CPU time of the tools it ran
// in those ticks (lsof twice, ps once), and its resident memory after 1,000 ticks against
// after 10. Prints figures only; asserts nothing.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "service_run.h"
#include "smoke.h"
#include "testing/patience.h"
#include "testing/resource_usage.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using bench::TickCounter;

constexpr int kHelpers = 10;
constexpr int kSockets = 200;
const std::size_t kEarlyTick = bench::full_or_brief<std::size_t>(10, 5);
const std::size_t kLateTick = bench::full_or_brief<std::size_t>(1000, 20);
// The whole run stays within a few minutes even on a slow machine.
constexpr auto kTimeLimit = std::chrono::minutes(5);

struct Sample {
  testing::CpuTimes cpu;
  long rss = 0;
  Clock::time_point at;
};

}  // namespace

int main() {
  testing::TempHome home;
  bench::SocketHolders holders;
  if (!holders.start(kHelpers, kSockets)) return 1;
  // Only the refresh lines beyond info: one per tick, to count them.
  auto service = bench::start_service(home, 0, "info,tarnwick_daemon::service=debug");
  if (!service) return 1;
  TickCounter ticks(home.root() / "cache" / "tarnwick" / "tarnwickd.log");
  const auto deadline = Clock::now() + kTimeLimit;

  // Waits for `tick` and then reads the service's figures; false when time ran out first.
  auto sample_at = [&](std::size_t tick, Sample& out) {
    while (ticks.count() < tick) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto cpu = testing::cpu_times(service->pid());
    if (!cpu) return false;
    out = Sample{*cpu, testing::resident_kib(service->pid()), Clock::now()};
    return true;
  };

  Sample early;
  Sample late;
  const bool measured = sample_at(kEarlyTick, early) && sample_at(kLateTick, late);
  const std::size_t reached = ticks.count();
  service->signal(SIGTERM);
  service->wait(testing::patient(std::chrono::seconds(10)));
  if (!measured) {
    std::printf("tarnwickd reached %zu ticks within the time limit; no figures\n", reached);
    return 1;
  }

  const double tick_count = static_cast<double>(kLateTick - kEarlyTick);
  const double own = (late.cpu.own - early.cpu.own) / tick_count;
  const double tools = (late.cpu.children - early.cpu.children) / tick_count;
  const double seconds = std::chrono::duration<double>(late.at - early.at).count();
  std::printf("sockets=%d ticks=%zu..%zu (%.1f s, %.1f ms per tick)\n", kSockets, kEarlyTick, kLateTick, seconds,
              1000.0 * seconds / tick_count);
  std::printf("cpu per tick: tarnwickd %.2f ms  tools %.2f ms  ratio %.3f\n", own * 1000, tools * 1000,
              tools > 0 ? own / tools : 0.0);
  std::printf("resident memory: after %zu ticks %ld KiB  after %zu ticks %ld KiB  ratio %.3f (no growth: 1.00)\n",
              kEarlyTick, early.rss, kLateTick, late.rss,
              early.rss > 0 ? static_cast<double>(late.rss) / static_cast<double>(early.rss) : 0.0);
  return 0;
}
