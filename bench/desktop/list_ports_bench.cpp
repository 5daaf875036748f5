// "list_ports" through the HTTP bridge of the real velmora against the same command called in
// this process, with 500 listening sockets held by a helper child. The two alternate round by
// round (which goes first alternates too), so that the machine's noise falls on both alike.
// Prints the medians, their ratio and whether it meets the goal; asserts nothing.
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "running_velmora.h"
#include "smoke.h"
#include "testing/desktop_app.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// A smoke run takes each order once.
const int kRounds = bench::full_or_brief(41, 2);
constexpr double kGoal = 1.05;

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

  // The first calls, untimed, load what each side loads once; both must list every socket.
  velmora->wait_for_updates(1);
  const long bridge_entries = entries(bridge());
  const long direct_entries = entries(direct());
  if (bridge_entries < bench::kListeningSockets || direct_entries < bench::kListeningSockets) {
    std::printf("list_ports listed %ld entries through the bridge and %ld in-process; %d sockets are open\n",
                bridge_entries, direct_entries, bench::kListeningSockets);
    return 1;
  }

  std::vector<double> bridge_ms;
  std::vector<double> direct_ms;
  for (int i = 0; i < kRounds; ++i) {
    const bool ok = i % 2 == 0 ? timed(bridge, bridge_ms) && timed(direct, direct_ms)
                               : timed(direct, direct_ms) && timed(bridge, bridge_ms);
    if (!ok) {
      std::printf("round %d: a call failed\n", i);
      return 1;
    }
  }
  const double through_bridge = bench::median(bridge_ms);
  const double in_this_process = bench::median(direct_ms);
  const double ratio = through_bridge / in_this_process;
  // Both sides answer from a scan the loop (or the first call) kept, so the difference is what
  // the bridge adds to a call: the HTTP exchange of the whole list.
  std::printf(
      "list_ports, %ld entries: bridge %.2f ms  in-process %.2f ms  ratio %.3f, the bridge adds %.2f ms (median of %d "
      "rounds)\n",
      bridge_entries, through_bridge, in_this_process, ratio, through_bridge - in_this_process, kRounds);
  bench::print_verdict(ratio <= kGoal, "ratio at most %.2f", kGoal);
  return 0;
}
