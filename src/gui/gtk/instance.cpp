#include "gui/gtk/instance.h"

#include "core/base/log.h"
#include "gui/gtk/bus_name.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "tarnwick_gui::gtk";
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg name="platform_data" type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";
// The running instance may be busy for a moment (a page loading, a scan); a start that waits
// longer than this for it reports it as not answering.
constexpr int kActivateTimeoutMs = 10000;
// The owner may quit between this start's request for the name and its call: the name is then
// asked for again, a few times.
constexpr int kClaimAttempts = 3;

// Asks the owner of `app_id` to come forward; false, with `error` set, when it did not answer.
bool activate_owner(GDBusConnection* bus, const std::string& app_id, ErrorPtr& error) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, app_id.c_str(), app_object_path(app_id).c_str(), kInterface, "Activate",
                                  g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kActivateTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// Whether the call failed because nobody owns the name any more.
bool owner_gone(const ErrorPtr& error) {
  return error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                   g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

}  // namespace

std::string app_object_path(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

core::TextResult<std::unique_ptr<AppInstance>> AppInstance::claim(const std::string& app_id,
                                                                  std::function<void()> on_activate) {
  std::unique_ptr<AppInstance> instance(new AppInstance(app_id, std::move(on_activate)));
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) {
    core::log::info(kTarget, failure("No session bus, so no check for another instance", error));
    return instance;
  }
  instance->bus_ = Ref<GDBusConnection>::adopt(bus);
  // Exported before the name is owned, so that a later start never finds the name without it.
  if (auto published = instance->publish(bus); !published) return core::fail(published.error());

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto owned = request_name(bus, app_id);
    if (!owned) return core::fail(owned.error());
    if (*owned == NameRequest::Owned) {
      instance->owner_ = true;
      return instance;
    }
    if (activate_owner(bus, app_id, error)) {
      core::log::info(kTarget, "Another instance runs in this session; it was asked to show its main window",
                      {{"app_id", app_id}});
      return std::unique_ptr<AppInstance>();
    }
    if (!owner_gone(error)) break;
  }
  return core::fail(failure("another instance holds " + app_id + " on the session bus but does not answer", error));
}

AppInstance::~AppInstance() {
  if (!bus_) return;
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  if (owner_) release_name(bus_.get(), app_id_);
}

core::TextResult<void> AppInstance::publish(GDBusConnection* bus) {
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  auto exported =
      export_interface(bus, {app_object_path(app_id_), kIntrospection, kInterface, &vtable, this,
                             "the application interface does not parse", "cannot export the application interface"});
  if (!exported) return core::fail(exported.error());
  object_id_ = *exported;
  return {};
}

void AppInstance::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer self) {
  // Activate is the interface's one method. Answered first: the later start ends on the answer
  // and need not wait for the window.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const auto* instance = static_cast<const AppInstance*>(self);
  core::log::info(kTarget, "Another start asked for the main window", {{"app_id", instance->app_id_}});
  if (instance->on_activate_) instance->on_activate_();
}

}  // namespace tarnwick::gui::gtk
