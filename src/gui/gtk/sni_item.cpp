/*
 * Puts a tray icon on D-Bus as a StatusNotifierItem and passes the host's clicks to the callbacks
 * of its configuration. `start` exports the object, claims a bus name and watches for the watcher;
 * each new watcher owner then triggers a probe of the item's own menu, followed by registration.
 * From there the host reads properties and calls methods, which GDBus delivers through the static
 * handlers with the item as user data. All of this runs from main loop callbacks holding a raw
 * pointer to the item, so the destructor has to stop them. Check marks live in the configuration,
 * the D-Bus menu and the popup, and are changed together.
 */
#include "gui/gtk/sni_item.h"

#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/base/log.h"
#include "gui/gtk/bus_name.h"
#include "gui/gtk/pixbuf.h"
#include "gui/gtk/screen_scale.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "velmora::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr int kCallTimeoutMs = 5000;
// Bounds the probing of the menu: 250 attempts leave 249 pauses of 20 ms, about 4.98 s, plus the
// time the calls themselves take.
constexpr int kMenuAttempts = 250;
constexpr guint kMenuRetryMs = 20;
// The click rectangle hosts do not tell: a square of this side (logical units) centred on the
// pointer.
constexpr double kClickSquare = 24;

// GDBus checks incoming calls against this text, so `method` can unpack "(ii)" without testing the
// types first. A property added here also needs a branch in `property`, and one whose access is
// not read needs a setter in the vtable.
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

// The item's own bus name; several items of one process (tests) each get one.
std::string item_name() {
  // Incremented before use and atomic, so numbers start at 1 and do not repeat across threads:
  // process 4242 gets names ending in -4242-1, then -4242-2.
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// One ARGB32 pixmap in network byte order, the form the protocol carries.
void add_pixmap(GVariantBuilder& pixmaps, GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(image);
  std::vector<guint8> argb(std::size_t(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Rows are found by the stride, not by width times channels, because a pixbuf may pad its
      // rows. The output has no padding.
      const guint8* in = pixels + std::ptrdiff_t(row) * stride + std::ptrdiff_t(column) * channels;
      guint8* out = argb.data() + (std::size_t(row) * width + column) * 4;
      // Alpha moves from last to first: RGBA 10, 20, 30, 255 is written as 255, 10, 20, 30. A
      // three-channel image has no fourth byte to read, so its pixels count as opaque.
      out[0] = alpha ? in[3] : 0xff;
      out[1] = in[0];
      out[2] = in[1];
      out[3] = in[2];
    }
  }
  // The array variant copies the bytes, so the local buffer may go when this returns; "@ay" hands
  // that new variant over to the tuple.
  g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(width), static_cast<gint32>(height),
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
}

// The icon at the sizes panels draw it (16 to 64 pixels) and at its own.
GVariant* pixmaps_of(const TrayIcon& icon) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // An icon that yields no pixbuf gives an empty array, still of type a(iiay), so the property
  // keeps its declared type.
  if (GdkPixbuf* image = pixbuf_of(icon)) {
    for (const Ref<GdkPixbuf>& small : smaller_copies(image, {16, 22, 24, 32, 48, 64})) {
      add_pixmap(pixmaps, small.get());
    }
    add_pixmap(pixmaps, image);
    g_object_unref(image);
  }
  // Sinks the floating reference, so the caller receives a full one that it must release.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

}  // namespace

bool SniItem::watcher_present(GDBusConnection* bus) { return !name_owner(bus, kWatcherName).empty(); }

// The parameter has been moved from by the time the later members are set, so they read `config_`
// instead. That holds only while `config_` is declared ahead of `pixmap_` and `dbus_menu_` in the
// class.
SniItem::SniItem(GDBusConnection* bus, TrayConfig config, std::function<void(bool present)> on_watcher)
    : bus_(Ref<GDBusConnection>::share(bus)),
      config_(std::move(config)),
      on_watcher_(std::move(on_watcher)),
      name_(item_name()),
      pixmap_(pixmaps_of(config_.icon)),
      cancellable_(Ref<GCancellable>::adopt(g_cancellable_new())),
      dbus_menu_(config_.menu, config_.on_menu) {}

// Returns an item that is exported and named but not yet registered, since registration waits for
// the main loop. When publishing fails halfway, destroying the item undoes the steps already
// taken.
core::TextResult<std::unique_ptr<SniItem>> SniItem::start(GDBusConnection* bus, TrayConfig config,
                                                          std::function<void(bool present)> on_watcher) {
  std::unique_ptr<SniItem> item(new SniItem(bus, std::move(config), std::move(on_watcher)));
  if (auto done = item->publish(); !done) return core::fail(done.error());
  return item;
}

SniItem::~SniItem() {
  // Pending calls still run their callbacks after this, but end as cancelled, and those callbacks
  // return before they touch the item. The timer and the name watch carry the raw pointer too, so
  // both are removed here; an id of 0 means there is nothing to remove.
  g_cancellable_cancel(cancellable_.get());
  if (retry_id_ != 0) g_source_remove(retry_id_);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  release_name(bus_.get(), name_);
}

core::TextResult<void> SniItem::publish() {
  // The null entry is the property setter, not needed while the introspection declares each
  // property read-only.
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  auto exported = export_interface(
      bus_.get(), {kItemPath, kIntrospection, kItemInterface, &vtable, this,
                   "the StatusNotifierItem interface does not parse", "cannot export the StatusNotifierItem"});
  if (!exported) return core::fail(exported.error());
  // Kept before the name is requested, so that a failure below still lets the destructor
  // unregister the object. Exporting first also means that whoever sees the name appear finds the
  // object behind it.
  object_id_ = *exported;

  auto owned = request_name(bus_.get(), name_);
  if (!owned) return core::fail(owned.error());
  if (*owned != NameRequest::Owned) return core::fail("cannot own the bus name " + name_ + ": it is taken");

  // The watch reports the watcher's owner once the main loop runs; the item registers from there.
  watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                             on_watcher_gone, this, nullptr);
  return {};
}

void SniItem::on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  // A repeated report of the same owner must not register the item twice. A restarted watcher
  // comes back under another unique name and does need a new registration.
  if (owner == item->watcher_owner_) return;
  item->watcher_owner_ = owner;
  item->register_when_menu_ready(kMenuAttempts);
  if (item->on_watcher_) item->on_watcher_(true);
}

// GDBus also calls this at the start when nobody owns the name, so the callback may hear false
// before it ever hears true. Clearing the owner makes the next appearance count as new.
void SniItem::on_watcher_gone(GDBusConnection*, const gchar*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->watcher_owner_.clear();
  if (item->on_watcher_) item->on_watcher_(false);
}

void SniItem::set_checked(const std::string& id, bool checked) {
  // The configuration is updated as well because the popup is built from it at the first
  // ContextMenu; a check changed before then would otherwise be lost.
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
  // Asynchronous on purpose: the menu server needs the same loop to turn before it can answer, so
  // a blocking wait would hold up what it waits for. Only the success of the reply counts; the
  // version itself is dropped.
  g_dbus_connection_call(
      bus_.get(), g_dbus_connection_get_unique_name(bus_.get()), DbusMenu::kPath, "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, cancellable_.get(),
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        auto* attempt = static_cast<MenuAttempt*>(data);
        // Frees the attempt on each way out of the callback, which is why the timer below gets a
        // copy of its own.
        const std::unique_ptr<MenuAttempt> owned(attempt);
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
        ErrorPtr error(raw);
        if (reply != nullptr) g_variant_unref(reply);
        // Must come before any use of `attempt->item`: a cancelled call means the item is being
        // destroyed or already gone.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (reply == nullptr && attempt->left > 1) {
          attempt->item->retry_id_ = g_timeout_add_full(
              G_PRIORITY_DEFAULT, kMenuRetryMs,
              [](gpointer data) -> gboolean {
                const auto* again = static_cast<const MenuAttempt*>(data);
                // This source ends when the callback returns, so its id is forgotten first; the
                // destructor would otherwise try to remove a source that no longer exists.
                again->item->retry_id_ = 0;
                again->item->register_when_menu_ready(again->left - 1);
                return G_SOURCE_REMOVE;
              },
              new MenuAttempt{*attempt}, [](gpointer data) { delete static_cast<MenuAttempt*>(data); });
          return;
        }
        // Attempts are used up: the item registers anyway, so the icon can appear even without a
        // working menu.
        if (reply == nullptr) core::log::error(kTarget, failure("The tray menu is not on the session bus", error));
        attempt->item->register_item();
      },
      new MenuAttempt{this, attempts_left});
}

void SniItem::register_item() {
  // Sends the item's own bus name, which `publish` must already have claimed. The callback gets no
  // item pointer, so it needs nothing from the item when the reply comes late; a refusal is logged
  // and not retried.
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
  if (wanted == "Title") return g_variant_new_string(config_.title.c_str());
  if (wanted == "Status") return g_variant_new_string("Active");
  if (wanted == "WindowId") return g_variant_new_int32(0);
  if (wanted == "IconName") return g_variant_new_string("");
  // GDBus takes over the reference it is given, so the item adds one and keeps its own for the
  // next read.
  if (wanted == "IconPixmap") return g_variant_ref(pixmap_.get());
  if (wanted == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         config_.tooltip.c_str(), "");
  }
  // False tells hosts that the item handles activation itself and is more than a menu.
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
    // Hosts give the point in their toolkit's logical units, as GDK's; the click goes out in
    // physical pixels, by the scale of the monitor the point falls on.
    const int scale = scale_at(x, y);
    const Position pointer{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
    const double side = kClickSquare * scale;
    const TrayClick click{pointer, {pointer.x - side / 2, pointer.y - side / 2}, {side, side}, false};
    if (config_.on_click) config_.on_click(click);
  } else if (called == "ContextMenu") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Built at the first request and kept, with later check changes reaching it through
    // `set_checked`. The point is passed on in logical units, unlike the scaled one of a click.
    if (!popup_) popup_ = std::make_unique<PopupMenu>(config_.menu, config_.on_menu);
    popup_->popup_at(x, y);
  }
  // SecondaryActivate (a middle click) and Scroll do nothing.
}

}  // namespace tarnwick::gui::gtk
