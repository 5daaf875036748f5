/*
 * Talks to the message bus on a connection that the caller supplies, and keeps no state between
 * calls. Claiming a name and looking up its owner go through `call_bus`, which blocks until a
 * reply, an error or the timeout; giving a name up does not wait. Exporting parses the
 * introspection first and then registers the object, and each step has its own failure text.
 */
#include "gui/gtk/bus_name.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr int kCallTimeoutMs = 5000;
// RequestName's flag and answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// The caller owns the returned reply and must unref it. On null, `error` holds the cause; on
// success `raw` stays null, so `error` ends up empty.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply,
                   ErrorPtr& error) {
  GError* raw = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, reply, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  return answer;
}

}  // namespace

std::string failure(const std::string& what, const ErrorPtr& error) {
  return what + ": " + (error ? error->message : "no reason given");
}

core::TextResult<NameRequest> request_name(GDBusConnection* bus, const std::string& name) {
  ErrorPtr error;
  GVariant* reply =
      call_bus(bus, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), error);
  if (reply == nullptr) return core::fail(failure("cannot own the bus name " + name, error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // A first successful request answers 1 and a repeated one from the same connection answers 4, so
  // both count as Owned; any other answer means Taken.
  return answer == kPrimaryOwner || answer == kAlreadyOwner ? NameRequest::Owned : NameRequest::Taken;
}

void release_name(GDBusConnection* bus, const std::string& name) {
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                         g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

std::string name_owner(GDBusConnection* bus, const std::string& name) {
  ErrorPtr error;
  GVariant* reply = call_bus(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), error);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  // "&s" borrows the string from the reply, so it has to be copied before the unref below.
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

core::TextResult<guint> export_interface(GDBusConnection* bus, const InterfaceExport& exported) {
  GError* raw = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(exported.introspection, &raw);
  ErrorPtr error(raw);
  if (node == nullptr) return core::fail(failure(exported.unparsed, error));
  raw = nullptr;
  // The connection keeps `self` as a bare pointer with no free function, so the object behind it
  // must outlive the registration.
  const guint id = g_dbus_connection_register_object(bus, exported.path.c_str(),
                                                     g_dbus_node_info_lookup_interface(node, exported.interface),
                                                     exported.vtable, exported.self, nullptr, &raw);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go whether or not it succeeded.
  g_dbus_node_info_unref(node);
  error.reset(raw);
  if (id == 0) return core::fail(failure(exported.refused, error));
  return id;
}

}  // namespace tarnwick::gui::gtk
