// What a page waits for when it asks for "list_ports": the call through the HTTP bridge of the
// real velmora, with 500 listening sockets held by a helper child, against the full scan
// (lsof twice and ps) that the answer stands for, run in this process as the reference; and
// the same command called in this process, to show what the bridge itself adds. The three
// alternate round by round (which goes first rotates too), so that the machine's noise falls on
// all alike. Prints the medians, the call's ratio to the scan and whether it meets the goal;
// asserts nothing. It runs in a network namespace of its own where it can, so that the list is
// that of its own sockets.
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/scanner.h"
#include "running_velmora.h"
#include "smoke.h"
#include "testing/desktop_app.h"
#include "testing/private_network.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// A smoke run takes each order once.
const int kRounds = bench::full_or_brief(42, 3);
// The call answers from the scan that the loop keeps: a page pays a small part of one.
constexpr double kGoal = 0.05;

// One call's answer body; nothing when it failed.
using Call = std::function<std::optional<std::string>()>;

// Runs `call` once, adding its time in milliseconds to `times`.
bool timed(const Call& call, std::vector<double>& times) {
  const auto start = Clock::now();
  const bool ok = call().has_value();
  times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return ok;
}

// The number of entries an answer lists; -1 when there is none.
long entries(const std::optional<std::string>& body) {
  if (!body) return -1;
  const auto answer = nlohmann::json::parse(*body, nullptr, false);
  return answer.is_object() ? answer.value("count", -1L) : -1;
}

}  // namespace

int main() {
  const std::string shared_network = testing::enter_private_network();
  if (!shared_network.empty()) std::printf("in the machine's network (%s)\n", shared_network.c_str());
  testing::TestApp in_process;
  auto velmora = bench::RunningVelmora::start();
  if (!velmora) return 1;

  const Call bridge = [&]() -> std::optional<std::string> {
    auto reply = velmora->invoke("list_ports");
    if (!reply || reply->status != 200) return std::nullopt;
    return reply->body;
  };
  const Call direct = [&]() -> std::optional<std::string> {
    auto reply = in_process.call("list_ports");
    if (!reply || !reply->ok) return std::nullopt;
    return reply->body;
  };
  const core::Scanner scanner(core::ScannerSettings{.cache_enabled = false});
  const Call scan = [&]() -> std::optional<std::string> {
    auto rows = scanner.scan();
    if (!rows) return std::nullopt;
    return std::to_string(rows->size());
  };

  // The first calls, untimed, load what each side loads once; both must list every socket.
  velmora->wait_for_updates(1);
  const long bridge_entries = entries(bridge());
  const long direct_entries = entries(direct());
  if (bridge_entries < bench::kListeningSockets || direct_entries < bench::kListeningSockets) {
    std::printf("list_ports listed %ld entries through the bridge and %ld in-process; %d sockets are open\n",
                bridge_entries, direct_entries, bench::kListeningSockets);
    return 1;
  }

  struct Series {
    const Call* call;
    std::vector<double> ms;
  };
  Series series[] = {{&bridge, {}}, {&direct, {}}, {&scan, {}}};
  constexpr int kSeries = 3;
  for (int i = 0; i < kRounds; ++i) {
    for (int k = 0; k < kSeries; ++k) {
      Series& next = series[(i + k) % kSeries];
      if (!timed(*next.call, next.ms)) {
        std::printf("round %d: a call failed\n", i);
        return 1;
      }
    }
  }
  const double through_bridge = bench::median(series[0].ms);
  const double in_this_process = bench::median(series[1].ms);
  const double full_scan = bench::median(series[2].ms);
  const double ratio = through_bridge / full_scan;
  // Both calls answer from a scan the loop (or the first call) kept, so their difference is
  // what the bridge adds to a call: the HTTP exchange of the whole list.
  std::printf(
      "list_ports, %ld entries: bridge %.2f ms  in-process %.2f ms (the bridge adds %.2f ms)  full scan %.2f ms  "
      "bridge/scan %.3f (median of %d rounds)\n",
      bridge_entries, through_bridge, in_this_process, through_bridge - in_this_process, full_scan, ratio, kRounds);
  bench::print_verdict(ratio <= kGoal, "bridge call at most %.2f of a full scan", kGoal);
  return 0;
}
