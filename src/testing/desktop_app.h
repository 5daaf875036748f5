#pragma once

#include <asio/thread_pool.hpp>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "desktop/resources.h"
#include "desktop/router.h"
#include "desktop/scheduler.h"
#include "gui/browser/shell.h"
#include "testing/temp_home.h"

// For the desktop tests: the application in a temporary home, with a real browser shell (not
// running its loop unless a test does), fresh process-wide values, a small runtime and the pools for waiting commands.
namespace tarnwick::testing {

// Runs one command through the router as the main window's page would; the answer comes through
// the future. Nothing when the router does not know the name.
inline std::optional<std::future<gui::Reply>> start_command(desktop::Desktop& app, const std::string& name,
                                                            nlohmann::json args = nlohmann::json::object()) {
  auto promise = std::make_shared<std::promise<gui::Reply>>();
  auto future = promise->get_future();
  gui::Invocation invocation{name, std::move(args), "main",
                             [promise](gui::Reply r) { promise->set_value(std::move(r)); }};
  if (!desktop::command_router(app, invocation)) return std::nullopt;
  return future;
}

class TestApp {
 public:
  explicit TestApp(core::MonotonicClock idle_clock = core::real_clock())
      : shell_(start_shell()),
        resources_(std::move(idle_clock)),
        app_{*shell_, resources_, pool_.get_executor(), waiting_.requests(), waiting_.kills(), waiting_.waits()} {}
  ~TestApp() {
    pool_.join();
    waiting_.join();
  }

  desktop::Desktop& app() { return app_; }
  gui::browser::BrowserShell& shell() { return *shell_; }
  desktop::Resources& resources() { return resources_; }
  TempHome& home() { return home_; }
  const TempHome& home() const { return home_; }

  // Runs one command through the router and waits for its answer; nothing when the router
  // does not know the name.
  std::optional<gui::Reply> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = start_command(app_, name, std::move(args));
    if (!answer) return std::nullopt;
    return answer->get();
  }

 private:
  static std::unique_ptr<gui::browser::BrowserShell> start_shell() {
    auto shell = gui::browser::BrowserShell::start({});
    if (!shell) std::abort();
    return std::move(*shell);
  }

  TempHome home_;
  std::unique_ptr<gui::browser::BrowserShell> shell_;
  desktop::Resources resources_;
  asio::thread_pool pool_{2};
  desktop::WaitingPools waiting_;
  desktop::Desktop app_;
};

}  // namespace tarnwick::testing
