#include "gui/browser/shell.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "gui/assets/assets.h"
#include "gui/bridge_routes.h"
#include "gui/system_open.h"

namespace tarnwick::gui::browser {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The stand-in screen: one monitor without panels.
const Monitor kMonitor{"browser", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.0};

void answer_json(httplib::Response& response, int status, const std::string& json_text) {
  response.status = status;
  response.set_content(json_text, "application/json");
}

void answer_text(httplib::Response& response, int status, const std::string& text) {
  answer_json(response, status, json_string(text));
}

// The server copies every write twice to frame it as a chunk; slices keep those copies small
// and reused instead of fresh pages for a whole "port-update" on every tick.
bool write_in_slices(httplib::DataSink& sink, std::string_view frame) {
  constexpr std::size_t kSlice = 16 * 1024;
  for (std::size_t at = 0; at < frame.size(); at += kSlice) {
    const std::string_view slice = frame.substr(at, kSlice);
    if (!sink.write(slice.data(), slice.size())) return false;
  }
  return true;
}

}  // namespace

ShellResult<std::unique_ptr<BrowserShell>> BrowserShell::start(BrowserOptions options) {
  std::optional<std::string> token = options.token;
  if (!token) token = random_token();
  if (!token || token->empty()) return std::string("cannot make an access token: no system randomness");

  auto server = std::make_unique<httplib::Server>();
  // Each open event stream holds one serving thread, so the pool is larger than the default.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The library's default also sets SO_REUSEPORT, which would let a second process listen on the
  // same port and take part of the pages' requests; only address reuse is wanted.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  int port = 0;
  if (options.port) {
    if (!server->bind_to_port("127.0.0.1", *options.port)) {
      return "cannot listen on 127.0.0.1:" + std::to_string(*options.port);
    }
    port = *options.port;
  } else {
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::string("cannot listen on 127.0.0.1");
  }
  std::unique_ptr<BrowserShell> shell(
      new BrowserShell(std::move(options), std::move(*token), static_cast<std::uint16_t>(port), std::move(server), 0));
  shell->install_routes();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  shell->serving_ = std::thread([raw = shell->server_.get(), ended] {
    raw->listen_after_bind();
    ended->store(true);
  });
  // The server ignores a stop that comes before its loop runs, which would leave `stop`
  // joining a loop that never ends; so the shell is handed out only once the loop runs.
  while (!shell->server_->is_running()) {
    if (ended->load()) return std::string("the HTTP server on 127.0.0.1 did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return shell;
}

BrowserShell::BrowserShell(BrowserOptions options, std::string token, std::uint16_t port,
                           std::unique_ptr<httplib::Server> server, int)
    : options_(std::move(options)),
      access_(std::move(token), port),
      port_(port),
      server_(std::move(server)),
      main_work_(asio::make_work_guard(main_)) {
  if (!options_.opener) options_.opener = open_with_system;
}

BrowserShell::~BrowserShell() {
  stop();
  helpers_.join();
}

void BrowserShell::stop() {
  if (stopping_.exchange(true)) return;
  streams_.close_all();
  server_->stop();
  if (serving_.joinable()) serving_.join();
}

std::string BrowserShell::address() const { return access_.origin() + "/?token=" + access_.token(); }

bool BrowserShell::admit(const httplib::Request& request, httplib::Response& response) const {
  const bool host_ok = access_.host_allowed(request.get_header_value("Host"));
  const std::optional<std::string> origin =
      request.has_header("Origin") ? std::optional<std::string>(request.get_header_value("Origin")) : std::nullopt;
  // The header decides when present. Otherwise the address's token and the cookie each count:
  // a browser still holding the cookie of an earlier run is let in by the address this run
  // printed (and gets the new cookie), and a page whose address holds an old token still
  // works with the cookie.
  bool token_ok = false;
  if (request.has_header(std::string(kTokenHeader).c_str())) {
    token_ok = access_.token_allowed(request.get_header_value(std::string(kTokenHeader).c_str()));
  } else {
    token_ok = (request.method == "GET" && request.has_param("token") &&
                access_.token_allowed(request.get_param_value("token"))) ||
               access_.token_allowed(cookie_value(request.get_header_value("Cookie"), kTokenCookie));
  }
  if (host_ok && access_.origin_allowed(origin) && token_ok) return true;
  answer_text(response, 403, "forbidden");
  return false;
}

void BrowserShell::install_routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
  });
  // Every bridge route is answered by the shared routes; the URL's path after "/bridge/" names it.
  const auto bridge = [this](const httplib::Request& request, httplib::Response& response) {
    answer_bridge_request(request, response);
  };
  server_->Get("/bridge/version", bridge);
  server_->Get("/bridge/events", [this](const httplib::Request&, httplib::Response& response) { events(response); });
  server_->Post(R"(/bridge/invoke/([^/]+))", bridge);
  server_->Post(R"(/bridge/emit/([^/]+))", bridge);
  server_->Post(R"(/bridge/window/([^/]+)/([^/]+))", bridge);
  server_->Post("/bridge/open", bridge);
  server_->Post(R"(/bridge/tray/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
    tray_request(request, response);
  });
  server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    serve_asset(request, response);
  });
}

void BrowserShell::serve_asset(const httplib::Request& request, httplib::Response& response) const {
  if (request.has_param("token") && !request.has_header(std::string(kTokenHeader).c_str())) {
    response.set_header("Set-Cookie", token_cookie(access_.token()));
  }
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
#ifdef TARNWICK_DEV_SERVER
  // Development builds take the pages from the front end's development server.
  httplib::Client dev("127.0.0.1", 5173);
  if (auto fetched = dev.Get(request.path)) {
    response.status = fetched->status;
    response.set_content(fetched->body, fetched->get_header_value("Content-Type").c_str());
    return;
  }
  answer_text(response, 502, "the development server on 127.0.0.1:5173 does not answer");
#else
  auto asset = assets::resolve(request.path);
  if (!asset) return answer_text(response, 404, "not found: " + request.path);
  response.status = 200;
  response.set_content(std::move(asset->bytes), asset->content_type.c_str());
#endif
}

BridgeHost BrowserShell::bridge_host() {
  BridgeHost host;
  host.version = options_.version;
  {
    std::lock_guard<std::mutex> hold(lock_);
    host.commands = command_handler_;
  }
  host.has_window = [this](std::string_view label) { return has_window(label); };
  host.window_operation = [this](const WindowCall& call) { return window_operation(call); };
  host.emit = [this](std::string_view event, std::string_view payload) { (void)emit(event, payload); };
  host.open = [this](const std::string& address) {
    asio::post(helpers_, [opener = options_.opener, address] { opener(address); });
  };
  return host;
}

void BrowserShell::answer_bridge_request(const httplib::Request& request, httplib::Response& response) {
  constexpr std::string_view kPrefix = "/bridge/";
  // The address line goes out before the application has installed its command handler; a
  // request that comes that early waits for it rather than finding no command.
  while (!running_) {
    if (stopping_) return answer_text(response, 503, "the application is ending");
    std::this_thread::sleep_for(10ms);
  }
  auto promise = std::make_shared<std::promise<BridgeAnswer>>();
  std::future<BridgeAnswer> future = promise->get_future();
  // Pages of the browser back end all call as the main window.
  answer_bridge(bridge_host(), {request.path.substr(kPrefix.size()), request.body, "main"},
                [promise](BridgeAnswer answer) { promise->set_value(std::move(answer)); });
  while (future.wait_for(100ms) != std::future_status::ready) {
    if (stopping_) return answer_text(response, 503, "the application is ending");
  }
  const BridgeAnswer answer = future.get();
  answer_json(response, answer.status, answer.json);
}

ShellResult<void> BrowserShell::window_operation(const WindowCall& call) {
  const std::string& label = call.label;
  const std::string& operation = call.operation;
  if (operation == "hide" || operation == "minimize") return hide(label);
  if (operation == "set-focus") return focus(label);
  if (operation == "close") return close(label);
  if (operation == "set-size") return set_size(label, call.size);
  if (operation == "center") {
    return change(label, [](WindowState& w) {
      w.position = {(kMonitor.work_area_size.width - w.size.width) / 2, (kMonitor.work_area_size.height - w.size.height) / 2};
    });
  }
  if (operation == "maximize") return change(label, [](WindowState& w) { w.maximized = true; });
  if (operation == "toggle-maximize") return change(label, [](WindowState& w) { w.maximized = !w.maximized; });
  // start-dragging: the browser moves no windows of its own; accepted and done.
  return {};
}

void BrowserShell::tray_request(const httplib::Request& request, httplib::Response& response) {
  std::optional<TrayConfig> tray;
  {
    std::lock_guard<std::mutex> hold(lock_);
    tray = tray_;
  }
  if (!tray) return answer_text(response, 404, "no tray");
  const std::string item = request.matches[1].str();
  if (item == "click") {
    const Json body = Json::parse(request.body, nullptr, false);
    const auto x = number_member(body, "x");
    const auto y = number_member(body, "y");
    if (!x || !y) return answer_text(response, 400, "a click needs numbers x and y");
    // The stand-in icon is 24 points wide, at the top of the screen under the pointer.
    TrayClick click{{*x, *y}, {*x - 12, 0}, {24, 24}};
    if (tray->on_click) run_on_main_thread([handler = tray->on_click, click] { handler(click); });
    return answer_json(response, 200, "null");
  }
  for (const TrayMenuItem& entry : tray->menu) {
    if (entry.id != item) continue;
    if (!entry.enabled) return answer_text(response, 400, "menu item " + item + " is disabled");
    if (tray->on_menu) run_on_main_thread([handler = tray->on_menu, item] { handler(item); });
    return answer_json(response, 200, "null");
  }
  answer_text(response, 404, "menu item " + item + " not found");
}

void BrowserShell::events(httplib::Response& response) {
  auto subscriber = streams_.subscribe();
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, subscriber](std::size_t, httplib::DataSink& sink) {
        if (subscriber->closed() || stopping_) return false;
        // A comment line every 15 s finds streams whose page went away.
        static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
        const auto frame = subscriber->next(15s);
        if (subscriber->closed()) return false;
        return write_in_slices(sink, frame ? std::string_view(*frame) : kKeepAlive);
      },
      [this, subscriber](bool) { streams_.unsubscribe(subscriber); });
  response.status = 200;
}

ShellResult<void> BrowserShell::build_window(const WindowConfig& config) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (windows_.count(config.label) > 0) return "a window labelled " + config.label + " already exists";
    WindowState state;
    state.label = config.label;
    state.url = config.url;
    state.title = config.title;
    state.size = config.size;
    if (config.center) {
      state.position = {(kMonitor.work_area_size.width - config.size.width) / 2,
                        (kMonitor.work_area_size.height - config.size.height) / 2};
    }
    state.visible = config.visible;
    state.focusable = config.focusable;
    state.always_on_top = config.always_on_top;
    windows_.emplace(config.label, state);
    if (config.visible && config.focus && config.focusable) focus_locked(config.label, events);
  }
  dispatch(std::move(events));
  return {};
}

bool BrowserShell::has_window(std::string_view label) const {
  std::lock_guard<std::mutex> hold(lock_);
  return windows_.find(label) != windows_.end();
}

std::optional<WindowState> BrowserShell::window_state(std::string_view label) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

ShellResult<void> BrowserShell::change(std::string_view label, const std::function<void(WindowState&)>& edit) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return "window " + std::string(label) + " not found";
  edit(it->second);
  return {};
}

void BrowserShell::focus_locked(const std::string& label, std::vector<std::pair<std::string, WindowEventKind>>& events) {
  for (auto& [other, state] : windows_) {
    if (other != label && state.focused) {
      state.focused = false;
      events.emplace_back(other, WindowEventKind::Unfocused);
    }
  }
  WindowState& target = windows_.at(label);
  if (!target.focused) {
    target.focused = true;
    events.emplace_back(label, WindowEventKind::Focused);
  }
}

void BrowserShell::dispatch(std::vector<std::pair<std::string, WindowEventKind>> events) {
  if (events.empty()) return;
  run_on_main_thread([this, events = std::move(events)] {
    WindowEventHandler handler;
    {
      std::lock_guard<std::mutex> hold(lock_);
      handler = window_event_handler_;
    }
    if (!handler) return;
    for (const auto& [label, kind] : events) handler(label, kind);
  });
}

ShellResult<void> BrowserShell::show(std::string_view label) {
  return change(label, [](WindowState& w) { w.visible = true; });
}

ShellResult<void> BrowserShell::hide(std::string_view label) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  auto done = change(label, [&](WindowState& w) {
    w.visible = false;
    if (w.focused) {
      w.focused = false;
      events.emplace_back(w.label, WindowEventKind::Unfocused);
    }
  });
  dispatch(std::move(events));
  return done;
}

ShellResult<void> BrowserShell::focus(std::string_view label) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return "window " + std::string(label) + " not found";
    // A window that may not take focus, or is not shown, keeps the focus where it is.
    if (it->second.focusable && it->second.visible) focus_locked(it->first, events);
  }
  dispatch(std::move(events));
  return {};
}

ShellResult<void> BrowserShell::close(std::string_view label) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return "window " + std::string(label) + " not found";
    windows_.erase(it);
  }
  dispatch({{std::string(label), WindowEventKind::Destroyed}});
  return {};
}

ShellResult<void> BrowserShell::set_position(std::string_view label, Position position) {
  auto done = change(label, [&](WindowState& w) { w.position = position; });
  if (done) dispatch({{std::string(label), WindowEventKind::Moved}});
  return done;
}

ShellResult<void> BrowserShell::set_size(std::string_view label, Size size) {
  auto done = change(label, [&](WindowState& w) { w.size = size; });
  if (done) dispatch({{std::string(label), WindowEventKind::Resized}});
  return done;
}

ShellResult<void> BrowserShell::set_focusable(std::string_view label, bool focusable) {
  return change(label, [&](WindowState& w) { w.focusable = focusable; });
}

ShellResult<void> BrowserShell::set_always_on_top(std::string_view label, bool on_top) {
  return change(label, [&](WindowState& w) { w.always_on_top = on_top; });
}

ShellResult<void> BrowserShell::set_visible_on_all_workspaces(std::string_view label, bool all) {
  return change(label, [&](WindowState& w) { w.all_workspaces = all; });
}

ShellResult<void> BrowserShell::emit(std::string_view event, std::string_view payload_json) {
  streams_.publish(event, payload_json);
  return {};
}

void BrowserShell::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  command_handler_ = std::move(handler);
}

void BrowserShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard<std::mutex> hold(lock_);
  window_event_handler_ = std::move(handler);
}

ShellResult<void> BrowserShell::build_tray(TrayConfig config) {
  std::lock_guard<std::mutex> hold(lock_);
  tray_ = std::move(config);
  return {};
}

ShellResult<void> BrowserShell::set_tray_item_checked(std::string_view item_id, bool checked) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!tray_) return core::fail("no tray");
  for (TrayMenuItem& item : tray_->menu) {
    if (item.id == item_id) item.checked = checked;
  }
  return {};
}

std::vector<Monitor> BrowserShell::monitors() const { return {kMonitor}; }

void BrowserShell::run_on_main_thread(std::function<void()> work) { asio::post(main_, std::move(work)); }

void BrowserShell::run_later(std::chrono::milliseconds delay, std::function<void()> work) {
  // The timer keeps itself alive through its own completion handler.
  auto timer = std::make_shared<asio::steady_timer>(main_, delay);
  timer->async_wait([timer, work = std::move(work)](const std::error_code& failed) {
    if (!failed) work();
  });
}

void BrowserShell::quit(int code) {
  exit_code_ = code;
  main_work_.reset();
  main_.stop();
}

ShellResult<int> BrowserShell::run(const std::vector<WindowConfig>& windows,
                                   const std::function<ShellResult<void>(Shell&)>& setup) {
  running_ = true;
  for (const WindowConfig& window : windows) {
    if (auto built = build_window(window); !built) return built.error();
  }
  if (setup) {
    if (auto done = setup(*this); !done) return done.error();
  }
  main_.run();
  // The caller may end the process at once; the answers in flight, the quit's own among them,
  // go out first.
  stop();
  return exit_code_.load();
}

}  // namespace tarnwick::gui::browser
