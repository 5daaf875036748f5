// The service's memory over its life: the real tarnwickd refreshing as fast as its settings
// allow with 1,500 listening sockets held by helper processes and one port that changes every
// tick, so that every refresh has news. Beside it, as clients meet it: a connection that stays
// open and never subscribes, a subscriber to "port_opened" that reads everything, and a "list"
// probe on a fresh connection every tick (as velmora's loop does). Prints resident and private
// memory at ticks 10, 300 and 1,000 and their ratios to tick 10. Prints figures only; asserts
// nothing.
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/system/subprocess.h"
#include "service_run.h"
#include "smoke.h"
#include "testing/http_receiver.h"
#include "testing/resource_usage.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr int kHelpers = 10;
constexpr int kSockets = 1500;
const std::array<std::size_t, 3> kTicks = bench::full_or_brief<std::array<std::size_t, 3>>({10, 300, 1000}, {3, 6, 10});
constexpr auto kTimeLimit = std::chrono::minutes(30);

struct Memory {
  long resident = 0;
  long private_ = 0;
  std::size_t ports = 0;  // in the scan of that tick
};

}  // namespace

int main() {
  testing::TempHome home;
  bench::SocketHolders holders;
  if (!holders.start(kHelpers, kSockets)) return 1;
  auto service = bench::start_service(home, 0, "info,tarnwick_daemon::service=debug");
  if (!service) return 1;
  bench::TickCounter ticks(home.root() / "cache" / "tarnwick" / "tarnwickd.log");
  const fs::path socket = home.root() / "run" / "tarnwick.sock";
  const auto deadline = Clock::now() + kTimeLimit;
  while (!testing::connectable(socket) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  testing::RawConnection idle(socket);
  testing::RawConnection subscriber(socket);
  subscriber.send(R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"events":["port_opened"]}})"
                  "\n");
  std::atomic<long> lines = 0;
  std::thread reader([&] {
    while (subscriber.read_line()) ++lines;
  });

  std::vector<Memory> samples;
  // A port of this process that changes every tick.
  std::optional<testing::SilentPort> changing(std::in_place, /*listening=*/true);
  std::size_t seen = ticks.count();
  while (samples.size() < kTicks.size() && Clock::now() < deadline) {
    const std::size_t now = ticks.count();
    if (now == seen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    seen = now;
    if (seen >= kTicks[samples.size()]) {
      samples.push_back(
          Memory{testing::resident_kib(service->pid()), testing::private_kib(service->pid()), ticks.ports()});
    }
    // A new port for the next refresh, and velmora's probe.
    changing.emplace(/*listening=*/true);
    testing::RawConnection probe(socket);
    probe.send(R"({"jsonrpc":"2.0","id":2,"method":"list"})"
               "\n");
    (void)probe.read_line();
  }
  const std::size_t reached = ticks.count();
  service->signal(SIGTERM);
  service->wait(std::chrono::seconds(10));
  reader.join();
  if (samples.size() < kTicks.size()) {
    std::printf("tarnwickd reached %zu ticks within the time limit; no figures\n", reached);
    return 1;
  }

  std::printf("sockets=%d, one port changed per tick; subscriber lines=%ld\n", kSockets, lines.load());
  for (std::size_t i = 0; i < kTicks.size(); ++i) {
    std::printf("tick %4zu (%zu ports): resident %6ld KiB  private %6ld KiB", kTicks[i], samples[i].ports,
                samples[i].resident, samples[i].private_);
    if (i > 0 && samples[0].resident > 0 && samples[0].private_ > 0) {
      std::printf("  ratio to tick %zu: resident %.3f  private %.3f", kTicks[0],
                  static_cast<double>(samples[i].resident) / static_cast<double>(samples[0].resident),
                  static_cast<double>(samples[i].private_) / static_cast<double>(samples[0].private_));
    }
    std::printf("\n");
  }
  return 0;
}
