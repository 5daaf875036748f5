// velmora: the desktop application. Builds the shell, creates the application context, and runs
// the shell's event loop on the main thread until a quit request.
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/base/log.h"
#include "core/system/descriptor_limit.h"
#include "desktop/desktop.h"
#include "desktop/events.h"
#include "desktop/launch_config.h"
#include "desktop/quit_signals.h"
#include "desktop/resources.h"
#include "desktop/router.h"
#include "desktop/scheduler.h"
#include "desktop/search_path.h"
#include "desktop/tray.h"
#include "desktop/window_events.h"
#include "gui/select.h"

namespace {

using namespace tarnwick;

constexpr const char* kTarget = "velmora";
constexpr int kFailedStart = 101;
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "velmora: %s\n", message.c_str());
  std::_Exit(kFailedStart);
}

// Ends the process without running destructors: the runtime's threads may be inside a scan or a
// kill wait, and nothing they hold needs tearing down.
[[noreturn]] void end(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The launch configuration is made on a thread of its own with an 8 MiB stack, joined before the loop runs.
desktop::LaunchConfig create_launch_config() {
  struct Job {
    std::optional<desktop::LaunchConfig> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        static_cast<Job*>(raw)->context = desktop::launch_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0)
    fail(std::string("failed to spawn the context thread with an 8 MiB stack: ") + std::strerror(failed));
  pthread_join(thread, nullptr);
  if (!job.context) fail("failed to create the application context");
  return std::move(*job.context);
}

}  // namespace

int main() {
  // Before any thread exists: the environment is not safe to change later.
  desktop::append_own_tool_folders_to_search_path();
  // Each runtime thread would otherwise get a malloc arena of its own that keeps one tick's
  // scratch, so resident memory would climb until every thread had run a tick; two arenas
  // bound that.
  mallopt(M_ARENA_MAX, 2);
  if (!core::log::install_desktop()) fail("cannot install the logger");
  // Each page connection of the browser back end holds a descriptor; the usual soft limit of
  // 1024 would let a few idle clients crowd everyone out.
  if (auto raised = core::raise_descriptor_limit(); !raised) core::log::warn(kTarget, raised.error());

  // The shell comes first so that the browser back end's address is the first line printed.
  auto shell = gui::open_shell({desktop::kIdentifier, desktop::kProductName, desktop::kVersion});
  if (!shell) fail("cannot start the shell: " + shell.error());
  core::log::info(kTarget, "Starting Tarnwick GUI...");

  asio::thread_pool runtime(std::max(4u, std::thread::hardware_concurrency()));
  desktop::WaitingPools waiting;
  desktop::Desktop app{**shell,         desktop::resources(), runtime.get_executor(), waiting.requests(),
                       waiting.kills(), waiting.waits()};
  const desktop::QuitSignals quit_signals(app);

  (*shell)->set_window_event_handler(
      [&app](const std::string& label, gui::WindowEventKind kind) { desktop::on_window_event(app, label, kind); });
  (*shell)->set_activation_handler([&app] { desktop::on_activation(app); });
  (*shell)->set_command_handler(
      [&app](gui::Invocation& invocation) { return desktop::command_router(app, invocation); });

  const desktop::LaunchConfig context = create_launch_config();
  auto ran = (*shell)->run(context.windows, [&app](gui::Shell&) -> core::TextResult<void> {
    if (auto tray = desktop::setup_tray(app); !tray) return tray;
    desktop::start_background_updates(app);
    core::log::info(kTarget, "GUI setup complete");
    return {};
  });
  if (!ran) fail("error while running the application: " + ran.error());
  end(*ran);
}
