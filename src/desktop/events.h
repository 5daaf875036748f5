#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/ports/changes.h"
#include "core/ports/models.h"
#include "desktop/desktop.h"
#include "desktop/resources.h"

// The background update loop: every 2 s it scans the ports, drives the idle supervisor, pushes
// "port-update" (and "idle-warning") to every page, and records opened and closed ports itself
// only while no background service runs (a service that is slow to answer still records them).
namespace tarnwick::desktop {

inline constexpr std::chrono::seconds kTickPeriod{2};

// What the loop reaches outside itself; tests replace the scan, the probe and the events.
struct LoopEnv {
  std::function<core::Result<std::vector<core::PortView>>()> scan;
  std::function<asio::awaitable<bool>()> probe;
  std::function<core::TextResult<void>(std::string_view event, std::string_view payload_json)> emit;
  Resources* resources = nullptr;
};

// The environment of the running application: the scans kept in `Resources::recent_scan`, the
// test of whether the service runs (`ipc::is_service_running`) and the shell's events.
LoopEnv application_env(Desktop& app);

class UpdateLoop {
 public:
  explicit UpdateLoop(LoopEnv env) : env_(std::move(env)) {}

  // One tick, in the order scan, idle work, push, compare.
  asio::awaitable<void> tick();
  // Ticks at start + k x 2 s for ever; a late tick is followed by the missed ones at once.
  asio::awaitable<void> run();

 private:
  void supervise_idle(const std::vector<core::PortView>& ports);
  void terminate_pending(const std::vector<std::uint32_t>& pids);
  void record(const core::PortChanges& changes);
  void emit_idle_warning(std::uint32_t pid, const std::string& name, std::uint64_t secs);

  LoopEnv env_;
  std::vector<core::PortView> previous_;  // the last successful tick's scan
  std::string update_text_;               // reused: its capacity survives the tick
  bool first_done_ = false;
};

// Starts the application's loop as a task of the runtime; it runs until the process ends.
void start_background_updates(Desktop& app);

}  // namespace tarnwick::desktop
