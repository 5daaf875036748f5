#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/gtk/object.h"
#include "gui/shell.h"

namespace tarnwick::gui::gtk {

// One instance of the application per user session, kept as GApplication keeps it: the first
// start owns the application's id as a name on the session bus and serves the
// org.freedesktop.Application interface under it; a later start finds the name owned, asks its
// owner to `Activate` (bring its main window forward) and ends. Main thread only.
class AppInstance {
 public:
  // This start's claim. `on_activate` runs on the main loop whenever a later start hands over.
  // Null when another instance holds the id and took the hand-over: this start is to end then.
  // Without a session bus the claim holds nothing and the start goes on (logged). Fails when
  // another instance holds the id but does not answer.
  static core::TextResult<std::unique_ptr<AppInstance>> claim(const std::string& app_id,
                                                              std::function<void()> on_activate);

  // Gives the name up and withdraws the interface.
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

 private:
  AppInstance(std::string app_id, std::function<void()> on_activate)
      : app_id_(std::move(app_id)), on_activate_(std::move(on_activate)) {}
  core::TextResult<void> publish(GDBusConnection* bus);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self);

  std::string app_id_;
  std::function<void()> on_activate_;
  Ref<GDBusConnection> bus_;  // null when there is no session bus
  guint object_id_ = 0;
  bool owner_ = false;
};

// The object path GApplication derives from an application id: "/" + the id with its dots as
// slashes and its dashes as underscores.
std::string app_object_path(const std::string& app_id);

}  // namespace tarnwick::gui::gtk
