/*
 * Plays the StatusNotifierWatcher on a test's bus and drives the tray items that register with it.
 * One thread owns the connection and its main loop: calls from items arrive there, and calls to
 * items are queued onto it, their answers completing futures that the test waits for. The item
 * list is shared between the threads, so it is read and changed under `lock_`, and `changed_`
 * wakes those who wait for an item. Waiting for such a future on the loop's own thread would
 * block, since the answer is delivered there.
 */
#include "testing/sni_watcher.h"

#include <algorithm>
#include <iostream>

#include "testing/patience.h"

namespace tarnwick::testing {

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
// How long a call to an item may take, scaled for this machine.
int call_timeout_ms() { return static_cast<int>(patient(std::chrono::seconds(10)).count()); }

// GLib checks incoming calls against this description, so the handlers see only the members
// declared here, with arguments of the declared types.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Runs `work` once on `context`'s thread.
void invoke(GMainContext* context, std::function<void()> work) {
  // The function is moved to the heap because it runs after this call has returned. GLib calls the
  // last callback when the source is destroyed, which frees it.
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Unpacks a GetLayout reply: a revision, then the root as id, properties and children. Only the
// root's direct children become entries, and a null reply gives an empty list.
std::vector<MenuEntry> top_level(GVariant* layout) {
  std::vector<MenuEntry> entries;
  if (layout == nullptr) return entries;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant of its own, so it takes two steps to reach, and both
    // references are released below.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    // The null skips the child's own children. The strings looked up with "&s" below point into
    // `properties`, which must therefore be released last.
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    // A menu leaves out properties that have their default value, so a missing "enabled" means an
    // enabled entry.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    const gchar* toggle = nullptr;
    if (g_variant_lookup(properties, "toggle-type", "&s", &toggle)) entry.toggle_type = toggle;
    gint32 state = -1;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) entry.toggle_state = state;
    const gchar* type = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &type)) entry.type = type;
    entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

}  // namespace

std::unique_ptr<SniWatcher> SniWatcher::start(const std::string& address) {
  std::unique_ptr<SniWatcher> watcher(new SniWatcher());
  std::promise<bool> ready;
  auto started = ready.get_future();
  // The thread keeps a raw pointer, which stays valid when the `unique_ptr` is returned, as the
  // object itself does not move. The promise can only be moved, hence the mutable lambda.
  watcher->thread_ = std::thread(
      [raw = watcher.get(), address, ready = std::move(ready)]() mutable { raw->run(std::move(ready), address); });
  if (!started.get()) {
    watcher->thread_.join();
    return nullptr;
  }
  return watcher;
}

void SniWatcher::run(std::promise<bool> ready, const std::string& address) {
  context_ = g_main_context_new();
  // GLib delivers calls to a registered object on the context that was the thread's default at
  // registration, so this must come before the object is registered.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  bool started = bus_ != nullptr;
  if (started) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, kPath, node->interfaces[0], &vtable, this, nullptr, &error);
    // The registration holds its own reference to the interface description, so the node can go
    // already.
    g_dbus_node_info_unref(node);
    // The object is registered before the name is requested, so an item that sees the name appear
    // finds the object answering.
    GVariant* reply =
        object_id_ == 0
            ? nullptr
            : g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
                                          G_DBUS_CALL_FLAGS_NONE, call_timeout_ms(), nullptr, &error);
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    started = answer == 1;
  }
  // `error` stays null when the bus did answer but with something other than 1, which is reported
  // as a taken name.
  if (!started)
    std::cerr << "the test's StatusNotifierWatcher did not start: " << (error ? error->message : "its name is taken")
              << "\n";
  if (error != nullptr) g_error_free(error);
  // Fulfilled only after `context_`, `loop_` and `bus_` are set, so the thread that waited for it
  // may use them. Work queued before the loop runs stays in the context until it does.
  ready.set_value(started);
  if (started) g_main_loop_run(loop_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// The quit is queued rather than called directly: a quit that came before `g_main_loop_run` would
// be lost, whereas a queued one runs once the loop does. The join then waits until `run` has
// closed the connection.
SniWatcher::~SniWatcher() {
  invoke(context_, [this] { g_main_loop_quit(loop_); });
  thread_.join();
}

void SniWatcher::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* watcher = static_cast<SniWatcher*>(self);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // A service given as an object path lives on the caller's own connection.
    const std::string name = service[0] == '/' ? sender : service;
    std::lock_guard<std::mutex> hold(watcher->lock_);
    // Compared by the resolved name: if ":1.7" registers "/a" and then "/b", it is listed once.
    if (std::find(watcher->items_.begin(), watcher->items_.end(), name) == watcher->items_.end()) {
      watcher->items_.push_back(name);
    }
    watcher->changed_.notify_all();
  }
  // Every invocation needs one reply, or the caller waits until its timeout. A host's registration
  // gets this empty reply and nothing else.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SniWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError**, gpointer self) {
  auto* watcher = static_cast<SniWatcher*>(self);
  const std::string_view name(property);
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // The one declared property left is the list of registered items.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard<std::mutex> hold(watcher->lock_);
  for (const std::string& item : watcher->items_) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

std::vector<std::string> SniWatcher::items() const {
  std::lock_guard<std::mutex> hold(lock_);
  return items_;
}

std::optional<std::string> SniWatcher::wait_for_item(std::chrono::milliseconds patience) const {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition is tested before the first wait, so an item that registered earlier is returned
  // at once.
  if (!changed_.wait_for(hold, patient(patience), [this] { return !items_.empty(); })) return std::nullopt;
  return items_.front();
}

void SniWatcher::call(const std::string& item, const std::string& path, const std::string& interface,
                      const std::string& method, GVariant* parameters, std::function<void(GVariant*)> answer) {
  // Takes over the floating reference, so that the arguments last until the queued work runs on
  // the other thread.
  GVariant* owned = g_variant_ref_sink(parameters);
  invoke(context_, [this, item, path, interface, method, owned, answer = std::move(answer)] {
    g_dbus_connection_call(
        bus_, item.c_str(), path.c_str(), interface.c_str(), method.c_str(), owned, nullptr, G_DBUS_CALL_FLAGS_NONE,
        call_timeout_ms(), nullptr,
        [](GObject* bus, GAsyncResult* result, gpointer data) {
          // Takes back the function allocated for this call, so it is freed on success and error
          // alike.
          std::unique_ptr<std::function<void(GVariant*)>> done(static_cast<std::function<void(GVariant*)>*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
          if (error != nullptr) {
            std::cerr << "the tray item answered with an error: " << error->message << "\n";
            g_error_free(error);
          }
          (*done)(reply);
          // The reply is only lent to `answer`, which gets null after an error or timeout and must
          // copy or reference what it keeps.
          if (reply != nullptr) g_variant_unref(reply);
        },
        new std::function<void(GVariant*)>(answer));
    // The message holds its own reference by now, so the one taken above can be dropped.
    g_variant_unref(owned);
  });
}

std::future<bool> SniWatcher::activate(const std::string& item, int x, int y) {
  // `std::function` needs a copyable callable and a promise is not one, so the promise is shared.
  auto answered = std::make_shared<std::promise<bool>>();
  call(item, kItemPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
       [answered](GVariant* reply) { answered->set_value(reply != nullptr); });
  return answered->get_future();
}

std::future<bool> SniWatcher::context_menu(const std::string& item, int x, int y) {
  auto answered = std::make_shared<std::promise<bool>>();
  call(item, kItemPath, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", x, y),
       [answered](GVariant* reply) { answered->set_value(reply != nullptr); });
  return answered->get_future();
}

std::future<Variant> SniWatcher::property(const std::string& item, const std::string& name) {
  auto answered = std::make_shared<std::promise<Variant>>();
  call(item, kItemPath, "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), [answered](GVariant* reply) {
         GVariant* value = nullptr;
         // Unpacking with "v" yields a new reference, so the value outlives the reply. After an
         // error the future gets a `Variant` made from null.
         if (reply != nullptr) g_variant_get(reply, "(v)", &value);
         answered->set_value(Variant(value));
       });
  return answered->get_future();
}

std::future<std::vector<MenuEntry>> SniWatcher::menu(const std::string& item, const std::string& menu_path) {
  auto answered = std::make_shared<std::promise<std::vector<MenuEntry>>>();
  const char* no_properties[] = {nullptr};
  // Asks for the root, id 0, with one level below it, which is as deep as `top_level` reads. The
  // empty name list requests all properties.
  call(item, menu_path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, no_properties),
       [answered](GVariant* reply) { answered->set_value(top_level(reply)); });
  return answered->get_future();
}

std::future<bool> SniWatcher::click(const std::string& item, const std::string& menu_path, int id) {
  auto answered = std::make_shared<std::promise<bool>>();
  // True means that the item answered the event, not that the action behind the entry has
  // finished.
  call(item, menu_path, "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
       [answered](GVariant* reply) { answered->set_value(reply != nullptr); });
  return answered->get_future();
}

}  // namespace tarnwick::testing
