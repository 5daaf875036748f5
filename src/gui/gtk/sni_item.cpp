#include "gui/gtk/sni_item.h"

#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/base/log.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "velmora::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr int kCallTimeoutMs = 5000;
constexpr int kMenuAttempts = 250;
constexpr guint kMenuRetryMs = 20;
// The click rectangle hosts do not tell: a square of this side centred on the pointer.
constexpr double kClickSquare = 24;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string failure(const char* what, const ErrorPtr& error) {
  return std::string(what) + ": " + (error ? error->message : "no reason given");
}

// The item's own bus name; several items of one process (tests) each get one.
std::string item_name() {
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// The icon as one ARGB32 pixmap in network byte order, the form the protocol carries.
GVariant* pixmap_of(const TrayIcon& icon) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    std::vector<guint8> argb(icon.rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      argb[i] = icon.rgba[i + 3];
      argb[i + 1] = icon.rgba[i];
      argb[i + 2] = icon.rgba[i + 1];
      argb[i + 3] = icon.rgba[i + 2];
    }
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

std::string name_owner(GDBusConnection* bus, const char* name) {
  ErrorPtr error;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

}  // namespace

bool SniItem::watcher_present(GDBusConnection* bus) { return !name_owner(bus, kWatcherName).empty(); }

SniItem::SniItem(GDBusConnection* bus, TrayConfig config, std::function<void(bool present)> on_watcher)
    : bus_(Ref<GDBusConnection>::share(bus)),
      config_(std::move(config)),
      on_watcher_(std::move(on_watcher)),
      name_(item_name()),
      pixmap_(pixmap_of(config_.icon)),
      cancellable_(Ref<GCancellable>::adopt(g_cancellable_new())),
      dbus_menu_(config_.menu, config_.on_menu) {}

ShellResult<std::unique_ptr<SniItem>> SniItem::start(GDBusConnection* bus, TrayConfig config,
                                                     std::function<void(bool present)> on_watcher) {
  std::unique_ptr<SniItem> item(new SniItem(bus, std::move(config), std::move(on_watcher)));
  if (auto done = item->publish(); !done) return core::fail(done.error());
  return item;
}

SniItem::~SniItem() {
  g_cancellable_cancel(cancellable_.get());
  if (retry_id_ != 0) g_source_remove(retry_id_);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

ShellResult<void> SniItem::publish() {
  GError* raw = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &raw);
  ErrorPtr error(raw);
  if (node == nullptr) return core::fail(failure("the StatusNotifierItem interface does not parse", error));
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  raw = nullptr;
  object_id_ = g_dbus_connection_register_object(
      bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, this, nullptr, &raw);
  g_dbus_node_info_unref(node);
  error.reset(raw);
  if (object_id_ == 0) return core::fail(failure("cannot export the StatusNotifierItem", error));

  // DBUS_NAME_FLAG_DO_NOT_QUEUE: the name is ours at once or not at all.
  raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) return core::fail(failure(("cannot own the bus name " + name_).c_str(), error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) return core::fail("cannot own the bus name " + name_ + ": it is taken");

  // The watch reports the watcher's owner once the main loop runs; the item registers from there.
  watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                             on_watcher_gone, this, nullptr);
  return {};
}

void SniItem::on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (owner == item->watcher_owner_) return;
  item->watcher_owner_ = owner;
  item->register_when_menu_ready(kMenuAttempts);
  if (item->on_watcher_) item->on_watcher_(true);
}

void SniItem::on_watcher_gone(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->watcher_owner_.clear();
  if (item->on_watcher_) item->on_watcher_(false);
}

void SniItem::set_checked(const std::string& id, bool checked) {
  for (TrayMenuItem& entry : config_.menu) {
    if (entry.id == id) entry.checked = checked;
  }
  dbus_menu_.set_checked(id, checked);
  if (popup_) popup_->set_checked(id, checked);
}

// The host reads the menu as soon as the item registers, but the menu server exports it only
// once it has a connection of its own, some turns of the loop later: so the item asks its own
// menu first and registers once that answers (or, failing that, after about 5 s).
void SniItem::register_when_menu_ready(int attempts_left) {
  g_dbus_connection_call(
      bus_.get(), g_dbus_connection_get_unique_name(bus_.get()), DbusMenu::kPath, "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, cancellable_.get(),
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        auto* attempt = static_cast<MenuAttempt*>(data);
        const std::unique_ptr<MenuAttempt> owned(attempt);
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
        ErrorPtr error(raw);
        if (reply != nullptr) g_variant_unref(reply);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (reply == nullptr && attempt->left > 1) {
          attempt->item->retry_id_ = g_timeout_add_full(
              G_PRIORITY_DEFAULT, kMenuRetryMs,
              [](gpointer data) -> gboolean {
                const auto* again = static_cast<const MenuAttempt*>(data);
                again->item->retry_id_ = 0;
                again->item->register_when_menu_ready(again->left - 1);
                return G_SOURCE_REMOVE;
              },
              new MenuAttempt{*attempt}, [](gpointer data) { delete static_cast<MenuAttempt*>(data); });
          return;
        }
        if (reply == nullptr) core::log::error(kTarget, failure("The tray menu is not on the session bus", error));
        attempt->item->register_item();
      },
      new MenuAttempt{this, attempts_left});
}

void SniItem::register_item() {
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
      [](GObject* bus, GAsyncResult* result, gpointer) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
        ErrorPtr error(raw);
        if (reply != nullptr) {
          g_variant_unref(reply);
        } else if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          core::log::error(kTarget, failure("The StatusNotifierWatcher refused the tray icon", error));
        }
      },
      nullptr);
}

GVariant* SniItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
  return static_cast<const SniItem*>(self)->property(property);
}

GVariant* SniItem::property(const gchar* name) const {
  const std::string_view wanted(name);
  if (wanted == "Category") return g_variant_new_string("ApplicationStatus");
  if (wanted == "Id") return g_variant_new_string(g_get_prgname() != nullptr ? g_get_prgname() : "velmora");
  if (wanted == "Title") return g_variant_new_string("");
  if (wanted == "Status") return g_variant_new_string("Active");
  if (wanted == "WindowId") return g_variant_new_int32(0);
  if (wanted == "IconName") return g_variant_new_string("");
  if (wanted == "IconPixmap") return g_variant_ref(pixmap_.get());
  if (wanted == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         config_.tooltip.c_str(), "");
  }
  if (wanted == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (wanted == "Menu") return g_variant_new_object_path(DbusMenu::kPath);
  return nullptr;
}

void SniItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<SniItem*>(self)->method(method, parameters, invocation);
}

void SniItem::method(const gchar* name, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string_view called(name);
  // Answered first: a handler may run a nested loop (a menu) or end the process.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (called == "Activate") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    const TrayClick click{{static_cast<double>(x), static_cast<double>(y)},
                          {x - kClickSquare / 2, y - kClickSquare / 2},
                          {kClickSquare, kClickSquare},
                          false};
    if (config_.on_click) config_.on_click(click);
  } else if (called == "ContextMenu") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (!popup_) popup_ = std::make_unique<PopupMenu>(config_.menu, config_.on_menu);
    popup_->popup_at(x, y);
  }
  // SecondaryActivate (a middle click) and Scroll do nothing.
}

}  // namespace tarnwick::gui::gtk
