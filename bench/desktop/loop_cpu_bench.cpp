// What velmora's background loop costs a user a tick, with 500 listening sockets held by a
// helper child and the event stream open, as a page keeps it: first over 20 idle ticks (the
// sockets stay as they are, so the loop reuses its last scan and runs no tools), then, after
// the settings page's "save_config" turns `cache_enabled` off, over 20 ticks that each run the
// tools (lsof twice and ps once), the reference of the same run. Both come from
// /proc/<pid>/stat, read as a tick's update arrives and again 20 updates later: utime+stime
// are velmora's own, cutime+cstime those of the children it waited for, which are only the
// tools. Prints each phase's figures, the idle tick's cost against the scanning tick's and
// whether that meets the goal; asserts nothing. It runs in a network namespace of its own where
// it can, since the sockets that other programs open and close would make idle ticks scan.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "running_velmora.h"
#include "smoke.h"
#include "testing/private_network.h"
#include "testing/resource_usage.h"

namespace {

using namespace tarnwick;

// Start-up's one-time work (database, idle supervisor, first scan) is done by then.
const std::size_t kFirstUpdate = bench::full_or_brief<std::size_t>(3, 1);
const std::size_t kTicks = bench::full_or_brief<std::size_t>(20, 2);
// An idle tick's CPU, velmora's and its tools', against a tick that runs the tools.
constexpr double kGoal = 0.05;

struct Phase {
  double own = 0;  // CPU seconds over the phase
  double tools = 0;
  double seconds = 0;
  double total_per_tick_ms() const { return 1000.0 * (own + tools) / static_cast<double>(kTicks); }
};

// Turns the scan cache off as the settings page does: the settings as they are, with that one
// field changed, saved whole.
bool turn_cache_off(bench::RunningVelmora& velmora) {
  auto current = velmora.invoke("get_config");
  if (!current || current->status != 200) return false;
  auto settings = nlohmann::json::parse(current->body, nullptr, false);
  if (!settings.is_object()) return false;
  settings["scan"]["cache_enabled"] = false;
  auto saved = velmora.invoke("save_config", nlohmann::json{{"config", settings}}.dump());
  return saved && saved->status == 200;
}

void print_phase(const char* name, const Phase& phase) {
  const double per_tick = 1000.0 / static_cast<double>(kTicks);
  std::printf("%s: %zu ticks (%.1f s): velmora %.2f s (%.1f ms a tick)  tools %.2f s (%.1f ms a tick)\n", name, kTicks,
              phase.seconds, phase.own, phase.own * per_tick, phase.tools, phase.tools * per_tick);
}

}  // namespace

int main() {
  const std::string shared_network = testing::enter_private_network();
  if (!shared_network.empty()) std::printf("in the machine's network (%s)\n", shared_network.c_str());
  auto velmora = bench::RunningVelmora::start();
  if (!velmora) return 1;

  const auto start = std::chrono::steady_clock::now();
  // The CPU times over the `kTicks` updates after update `from`; nothing when they did not
  // come in time.
  auto phase_from = [&](std::size_t from) -> std::optional<Phase> {
    if (!velmora->wait_for_updates(from)) return std::nullopt;
    const auto first = testing::cpu_times(velmora->pid());
    const auto begun = std::chrono::steady_clock::now();
    if (!first || !velmora->wait_for_updates(from + kTicks)) return std::nullopt;
    const auto last = testing::cpu_times(velmora->pid());
    if (!last) return std::nullopt;
    return Phase{last->own - first->own, last->children - first->children,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count()};
  };
  const auto no_figures = [&] {
    std::printf("velmora sent %zu updates in %.0f s; no figures\n", velmora->updates(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 1;
  };

  const auto idle = phase_from(kFirstUpdate);
  if (!idle) return no_figures();
  if (!turn_cache_off(*velmora)) {
    std::printf("save_config did not turn the scan cache off\n");
    return 1;
  }
  // The tick under way when the settings changed may still have reused the last scan.
  const auto scanning = phase_from(velmora->updates() + 1);
  if (!scanning) return no_figures();

  std::printf("%d sockets, %zu-byte updates\n", bench::kListeningSockets, velmora->last_update_bytes());
  print_phase("idle, cache on     ", *idle);
  print_phase("scanning, cache off", *scanning);
  const double ratio =
      scanning->total_per_tick_ms() > 0 ? idle->total_per_tick_ms() / scanning->total_per_tick_ms() : 0;
  std::printf("an idle tick costs %.1f ms of CPU against %.1f ms for a tick that runs the tools: ratio %.3f\n",
              idle->total_per_tick_ms(), scanning->total_per_tick_ms(), ratio);
  bench::print_verdict(scanning->tools > 0 && ratio <= kGoal, "idle tick at most %.2f of a scanning tick", kGoal);
  return 0;
}
