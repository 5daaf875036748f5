#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "gui/shell.h"

// Names on the session bus, as the tray item and the one application instance own them.
namespace tarnwick::gui::gtk {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// `what` + ": " + the error's message.
std::string failure(const std::string& what, const ErrorPtr& error);

enum class NameRequest { Owned, Taken };

// Asks for `name` without queueing for it: it is this connection's at once (already or now),
// or another's. Fails when the bus does not answer.
ShellResult<NameRequest> request_name(GDBusConnection* bus, const std::string& name);

// Gives `name` up; the answer is not awaited.
void release_name(GDBusConnection* bus, const std::string& name);

// The unique name that owns `name`; empty when none does or the bus does not answer.
std::string name_owner(GDBusConnection* bus, const std::string& name);

}  // namespace tarnwick::gui::gtk
