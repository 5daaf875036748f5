/*
 * Holds the application's handlers and builds from them the host that answers a page's request.
 * Handlers go in and out as copies under one lock, so a caller runs its copy with the lock free.
 * Slow work goes to a pool of one thread, which the destructor joins.
 */
#include "gui/bridged_shell.h"

#include <asio/post.hpp>
#include <utility>

#include "gui/system_open.h"

namespace tarnwick::gui {

BridgedShell::BridgedShell(std::string version, std::function<void(const std::string& address)> opener)
    : version_(std::move(version)), opener_(opener ? std::move(opener) : open_with_system) {}

// Blocks until the posted work has run, so a slow opener delays the destruction.
BridgedShell::~BridgedShell() { helpers_.join(); }

void BridgedShell::set_command_handler(CommandHandler handler) { store(command_handler_, std::move(handler)); }

void BridgedShell::set_window_event_handler(WindowEventHandler handler) {
  store(window_event_handler_, std::move(handler));
}

WindowEventHandler BridgedShell::window_event_handler() const { return load(window_event_handler_); }

void BridgedShell::set_activation_handler(ActivationHandler handler) { store(activation_handler_, std::move(handler)); }

ActivationHandler BridgedShell::activation_handler() const { return load(activation_handler_); }

void BridgedShell::run_blocking(std::function<void()> work) { asio::post(helpers_, std::move(work)); }

BridgeHost BridgedShell::bridge_host() {
  BridgeHost host;
  host.version = version_;
  host.commands = load(command_handler_);
  // This callback and the next two hold `this`, so a host must not outlive the shell.
  host.has_window = [this](std::string_view label) { return has_window(label); };
  host.window_operation = [this](const WindowCall& call) { return window_operation(call); };
  host.emit = [this](std::string_view event, std::string_view payload) { (void)emit(event, payload); };
  // Opener and address are copied into the work, which may run after the request is gone.
  host.open = [this](const std::string& address) { run_blocking([opener = opener_, address] { opener(address); }); };
  return host;
}

}  // namespace tarnwick::gui
