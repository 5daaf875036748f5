#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "gui/bridged_shell.h"
#include "gui/gtk/instance.h"
#include "gui/gtk/object.h"
#include "gui/gtk/page_window.h"
#include "gui/gtk/scheme.h"
#include "gui/gtk/tray.h"

// The GTK back end: GTK windows with WebKitGTK views, pages on the tarnwick scheme, the bridge
// through the views' script-message handler. GTK runs on one thread, the one that opened the
// shell; calls from other threads are carried over to it and wait for its answer.
namespace tarnwick::gui::gtk {

struct GtkOptions {
  std::string version = "0.1.0";
  // Opens an address that passed the check; by default `xdg-open`, off the main thread.
  std::function<void(const std::string& address)> opener;
  // Where the pages come from: the embedded front end unless a test serves its own.
  PageSource pages = [](std::string_view path) { return assets::resolve(path); };
  // The application's id: `run` keeps one instance of it per session. Empty: no such check.
  std::string app_id;
};

class GtkShell final : public BridgedShell {
 public:
  // GTK must already be initialised on the calling thread.
  explicit GtkShell(GtkOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  core::TextResult<void> build_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::optional<WindowState> window_state(std::string_view label) const override;
  core::TextResult<void> show(std::string_view label) override;
  core::TextResult<void> hide(std::string_view label) override;
  core::TextResult<void> focus(std::string_view label) override;
  core::TextResult<void> close(std::string_view label) override;
  core::TextResult<void> set_position(std::string_view label, Position position) override;
  core::TextResult<void> set_size(std::string_view label, Size size) override;
  core::TextResult<void> set_focusable(std::string_view label, bool focusable) override;
  core::TextResult<void> set_always_on_top(std::string_view label, bool on_top) override;
  core::TextResult<void> set_visible_on_all_workspaces(std::string_view label, bool all) override;

  core::TextResult<void> emit(std::string_view event, std::string_view payload_json) override;

  core::TextResult<void> build_tray(TrayConfig config) override;
  core::TextResult<void> set_tray_item_checked(std::string_view item_id, bool checked) override;
  std::vector<Monitor> monitors() const override;

  void run_on_main_thread(std::function<void()> work) override;
  void run_later(std::chrono::milliseconds delay, std::function<void()> work) override;
  void quit(int code) override;
  // With an application id: when another instance of it runs in this session, asks it to come
  // forward and returns 0 without building anything.
  core::TextResult<int> run(const std::vector<WindowConfig>& windows,
                            const std::function<core::TextResult<void>(Shell&)>& setup) override;

  // The GTK window of a label, for tests that act on it as a user would; main thread only.
  GtkWindow* gtk_window(std::string_view label) const;
  // The tray, for tests that play its host; main thread only.
  Tray* tray() const { return tray_.get(); }

 private:
  // Runs `work` on the main thread and returns its result; `ended` when the loop has ended.
  template <typename T>
  T on_main(const std::function<T()>& work, T ended) const;
  // Runs `edit` on the window of `label` on the main thread.
  core::TextResult<void> with_window(std::string_view label, const std::function<void(PageWindow&)>& edit);
  PageWindow* find(std::string_view label) const;

  void window_event(const std::string& label, WindowEventKind kind);
  void window_destroyed(const std::string& label);
  void page_message(const std::string& label, const std::string& text);
  void set_window_icon(const TrayIcon& icon);
  core::TextResult<void> window_operation(const WindowCall& call) override;
  // Queues `work` on the main loop to run only while this shell lives; safe from any thread
  // while it does. The main context outlives a shell, and a source queued by one that is gone
  // then does nothing instead of reaching its freed members.
  void post_while_alive(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  GtkOptions options_;
  std::thread::id main_thread_;
  Ref<WebKitWebContext> context_;
  GMainLoop* loop_;
  std::atomic<bool> ended_{false};
  std::atomic<int> exit_code_{0};

  // Main thread only.
  std::map<std::string, std::unique_ptr<PageWindow>, std::less<>> windows_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<AppInstance> instance_;
  // Expires first when the shell goes (on the main thread, where queued work checks it).
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace tarnwick::gui::gtk
