#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/bridged_shell.h"
#include "gui/browser/access.h"
#include "gui/browser/event_stream.h"
#include "gui/browser/http_server.h"

// The browser back end: the pages and the bridge served over HTTP on 127.0.0.1, windows kept as
// state, a tray stand-in driven by requests. Used without a display and by the browser tests.
namespace tarnwick::gui::browser {

struct BrowserOptions {
  std::optional<std::uint16_t> port;  // none: a free port
  std::optional<std::string> token;   // none: 32 random bytes in hex
  std::string version = "0.1.0";
  // Opens an address that passed the check; by default `xdg-open`, off the serving threads.
  std::function<void(const std::string& address)> opener;
};

class BrowserShell final : public BridgedShell {
 public:
  // Binds the server and starts serving; the pages' bridge calls wait for `run` to start the
  // handlers' work. Fails when the port cannot be bound or no token can be made.
  static core::TextResult<std::unique_ptr<BrowserShell>> start(BrowserOptions options);
  ~BrowserShell() override;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return access_.token(); }
  // The address to open: "http://127.0.0.1:PORT/?token=TOKEN".
  std::string address() const;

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
  core::TextResult<int> run(const std::vector<WindowConfig>& windows,
                            const std::function<core::TextResult<void>(Shell&)>& setup) override;

  // Stops serving: open streams end, calls still waiting for `run` answer 503, and calls in
  // progress have a few seconds to be answered before they do.
  void stop();

 private:
  BrowserShell(BrowserOptions options, std::string token, std::uint16_t port, std::unique_ptr<HttpServer> server);

  void install_routes();
  // A refusal (403) for a request that may not go on, before its body is read.
  std::optional<HttpResponse> admit(const HttpRequest& request) const;
  void handle(HttpRequest request, Respond respond);
  void serve_asset(const HttpRequest& request, Respond respond);
  void answer_bridge_request(HttpRequest request, Respond respond);
  core::TextResult<void> window_operation(const WindowCall& call) override;
  HttpResponse tray_request(const std::string& item, const std::string& body);
  HttpResponse events();

  // Changes one window under the lock; events it causes go to the handler on the main thread.
  core::TextResult<void> change(std::string_view label, const std::function<void(WindowState&)>& edit);
  void focus_locked(const std::string& label, std::vector<std::pair<std::string, WindowEventKind>>& events);
  void dispatch(std::vector<std::pair<std::string, WindowEventKind>> events);

  BrowserOptions options_;
  Access access_;
  std::uint16_t port_;
  std::unique_ptr<HttpServer> server_;
  EventStreams streams_;
  std::atomic<bool> stopping_{false};
  // Set once `run` starts: the application installs its handlers before that. Bridge calls that
  // come earlier wait here.
  std::atomic<bool> running_{false};
  std::vector<std::pair<HttpRequest, Respond>> early_;

  mutable std::mutex lock_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::optional<TrayConfig> tray_;

  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> main_work_;
  std::atomic<int> exit_code_{0};
  // Parses the bodies of bridge requests and answers them, off the thread that serves the
  // connections; last, so that it ends before what its work uses.
  asio::thread_pool parsers_{2};
};

}  // namespace tarnwick::gui::browser
