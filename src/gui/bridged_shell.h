#pragma once

#include <asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "gui/bridge_routes.h"
#include "gui/shell.h"

// What both back ends put between the shell interface and the bridge routes: the handlers the
// application installs, the version, and the host that the routes answer a page's request with.
namespace tarnwick::gui {

class BridgedShell : public Shell {
 public:
  void set_command_handler(CommandHandler handler) final;
  void set_window_event_handler(WindowEventHandler handler) final;
  void set_activation_handler(ActivationHandler handler) final;
  std::string version() const final { return version_; }

 protected:
  // `opener` opens an address that passed the check (by default `xdg-open`).
  BridgedShell(std::string version, std::function<void(const std::string& address)> opener);
  // Lets the addresses on their way open first.
  ~BridgedShell() override;

  WindowEventHandler window_event_handler() const;
  ActivationHandler activation_handler() const;
  // The host for one request: the command handler installed now, this shell's windows and
  // events, and the opener on a worker of its own, never on the thread that serves the request.
  BridgeHost bridge_host();
  // Runs blocking work (opening an address, fetching a page) on the worker, off the thread that
  // serves a request.
  void run_blocking(std::function<void()> work);
  // Carries out an operation that the routes allowed, on the thread that handles the request.
  virtual core::TextResult<void> window_operation(const WindowCall& call) = 0;

 private:
  // The handlers are set and read from any thread, each under the lock.
  template <typename Handler>
  void store(Handler& slot, Handler handler) {
    std::lock_guard<std::mutex> hold(lock_);
    slot = std::move(handler);
  }
  template <typename Handler>
  Handler load(const Handler& slot) const {
    std::lock_guard<std::mutex> hold(lock_);
    return slot;
  }

  std::string version_;
  std::function<void(const std::string& address)> opener_;
  mutable std::mutex lock_;
  CommandHandler command_handler_;
  WindowEventHandler window_event_handler_;
  ActivationHandler activation_handler_;
  asio::thread_pool helpers_{1};
};

}  // namespace tarnwick::gui
