#include "gui/gtk/tray.h"

#include <gio/gio.h>

#include "core/base/log.h"
#include "gui/gtk/sni_item.h"
#include "gui/gtk/status_icon.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "velmora::tray";

// The item stays on the bus for the watchers that come and go (a panel started late or
// restarted); the status icon stands in while none is there, so the icon shows on either kind
// of tray and never twice.
class WatchedTray final : public Tray {
 public:
  explicit WatchedTray(TrayConfig config) : config_(std::move(config)) {}

  core::TextResult<void> start(GDBusConnection* bus) {
    if (!SniItem::watcher_present(bus)) fall_back();
    auto item = SniItem::start(bus, config_, [this](bool present) { watcher_changed(present); });
    if (!item) return core::fail("cannot show the tray icon: " + item.error());
    item_ = std::move(*item);
    return {};
  }

  void set_checked(const std::string& id, bool checked) override {
    for (TrayMenuItem& item : config_.menu) {
      if (item.id == id) item.checked = checked;
    }
    item_->set_checked(id, checked);
    if (fallback_) fallback_->set_checked(id, checked);
  }

  StatusIcon* status_icon() override { return fallback_.get(); }

 private:
  void fall_back() {
    if (fallback_) return;
    core::log::info(kTarget, "No StatusNotifierWatcher on the session bus, using GtkStatusIcon");
    fallback_ = std::make_unique<StatusIcon>(config_);
  }

  void watcher_changed(bool present) {
    if (!present) {
      fall_back();
    } else if (fallback_) {
      core::log::info(kTarget, "A StatusNotifierWatcher appeared, the tray icon moves to it");
      fallback_.reset();
    }
  }

  TrayConfig config_;  // the menu's check marks kept current, for a status icon made later
  std::unique_ptr<StatusIcon> fallback_;
  std::unique_ptr<SniItem> item_;
};

}  // namespace

core::TextResult<std::unique_ptr<Tray>> build_tray(TrayConfig config) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    core::log::info(kTarget, std::string("No session bus (") + error->message + "), using GtkStatusIcon");
    g_error_free(error);
    return std::unique_ptr<Tray>(std::make_unique<StatusIcon>(std::move(config)));
  }
  const Ref<GDBusConnection> session = Ref<GDBusConnection>::adopt(bus);
  auto tray = std::make_unique<WatchedTray>(std::move(config));
  if (auto started = tray->start(session.get()); !started) return core::fail(started.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace tarnwick::gui::gtk
