#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "gui/shell.h"

// Names on the session bus, as the tray item and the one application instance own them, and
// the objects they serve there.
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
core::TextResult<NameRequest> request_name(GDBusConnection* bus, const std::string& name);

// Gives `name` up; the answer is not awaited.
void release_name(GDBusConnection* bus, const std::string& name);

// The unique name that owns `name`; empty when none does or the bus does not answer.
std::string name_owner(GDBusConnection* bus, const std::string& name);

// One interface served at a path: `interface` as `introspection` describes it, its calls going to
// `vtable` with `self`, and the failure texts of its two steps.
struct InterfaceExport {
  std::string path;
  const char* introspection;
  const char* interface;
  const GDBusInterfaceVTable* vtable;
  gpointer self;
  const char* unparsed;  // when the introspection does not parse
  const char* refused;   // when the connection does not take the object
};

// Exports the interface; the id that unregisters it.
core::TextResult<guint> export_interface(GDBusConnection* bus, const InterfaceExport& exported);

}  // namespace tarnwick::gui::gtk
