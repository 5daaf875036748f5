/*
 * Stands in for a desktop shell by answering HTTP requests and keeping windows and the tray as
 * plain state. The server passes a request through admit and then handle, which sends asset paths
 * to serve_asset and posts calls that need parsing to the parsers_ pool. Window and tray state is
 * shared under lock_; events caused by a change are collected under it and dispatched to main_
 * after it is released. start comes first, then run, which takes up the calls held in early_ and
 * blocks until quit; stop ends the serving.
 */
#include "gui/browser/shell.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

#ifdef TARNWICK_DEV_SERVER
#include <httplib.h>
#endif

#include "core/base/json.h"
#include "gui/assets/assets.h"
#include "gui/bridge_routes.h"
#include "gui/browser/page_policy.h"

namespace tarnwick::gui::browser {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Paths under this prefix are calls and need the token header; other paths name pages and their
// files.
constexpr std::string_view kBridgePrefix = "/bridge/";

// The stand-in screen: one monitor without panels.
const Monitor kMonitor{"browser", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.0};

HttpResponse json_answer(int status, std::string json_text) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(json_text);
  return response;
}

// Sent with every answer. The policy's inline style sources come from the embedded pages.
HttpHeaders common_headers() {
  std::vector<std::string> inline_styles;
#ifdef TARNWICK_DEV_SERVER
  // The development server inserts the styles of the modules it serves as inline blocks.
  inline_styles.push_back("'unsafe-inline'");
#else
  // The same policy goes out with each page, so the hashes of both pages are merged into one list.
  // A page that is not among the assets adds nothing.
  for (const char* page : {"/index.html", "/popover.html"}) {
    if (auto html = assets::get(page)) {
      for (std::string& source : inline_style_sources(*html)) inline_styles.push_back(std::move(source));
    }
  }
#endif
  return {{"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"},
          {"Content-Security-Policy", content_security_policy(inline_styles)},
          // The address that opened a page carries the token.
          {"Referrer-Policy", "no-referrer"}};
}

}  // namespace

core::TextResult<std::unique_ptr<BrowserShell>> BrowserShell::start(BrowserOptions options) {
  std::optional<std::string> token = options.token;
  if (!token) token = random_token();
  // An empty token fails the start whether it was given in the options or made here.
  if (!token || token->empty()) return core::fail("cannot make an access token: no system randomness");
  auto server = HttpServer::listen(options.port);
  if (!server) return core::fail(server.error());
  // The port is read before the constructor call because the order in which arguments are
  // evaluated is unspecified, and std::move(*server) may empty the pointer first.
  const std::uint16_t port = (*server)->port();
  std::unique_ptr<BrowserShell> shell(
      new BrowserShell(std::move(options), std::move(*token), port, std::move(*server)));
  // The handlers capture the shell's pointer, so they are installed once the object is complete.
  shell->install_routes();
  return shell;
}

// The base class reads version and opener before options is moved into options_, since bases are
// initialised first. main_work_ keeps main_.run() from returning while no work is queued.
BrowserShell::BrowserShell(BrowserOptions options, std::string token, std::uint16_t port,
                           std::unique_ptr<HttpServer> server)
    : BridgedShell(options.version, options.opener),
      options_(std::move(options)),
      access_(std::move(token), port),
      port_(port),
      server_(std::move(server)),
      main_work_(asio::make_work_guard(main_)) {}

BrowserShell::~BrowserShell() { stop(); }

void BrowserShell::stop() {
  // The first caller does the work; a later one, such as the destructor after run has already
  // stopped the shell, returns at once.
  if (stopping_.exchange(true)) return;
  streams_.close_all();
  std::vector<std::pair<HttpRequest, Respond>> early;
  {
    // stopping_ is set before this lock is taken, and answer_bridge_request checks it under the
    // same lock. A call is therefore either in early_ by now and answered below, or sees stopping_
    // and refuses itself.
    std::lock_guard<std::mutex> hold(lock_);
    early.swap(early_);
  }
  for (auto& [request, respond] : early) respond(text_answer(503, kEndingText));
  server_->stop();
  // Waits for the work already posted to the pool, which uses members of this object.
  parsers_.join();
}

std::string BrowserShell::address() const { return access_.origin() + "/?token=" + access_.token(); }

// Host, Origin and token must all pass; the answer is the same 403 whichever of them failed. A
// missing Host counts as an empty one.
std::optional<HttpResponse> BrowserShell::admit(const HttpRequest& request) const {
  const bool host_ok = access_.host_allowed(request.header("Host").value_or(""));
  // A token in the header decides wherever it is sent. The pages and their files are the
  // same for everyone and are served without one, so that a page opened from the address or
  // in a second window can start and find the token in its storage; a page address that
  // names a token must name the right one. Everything else needs the header.
  const auto header = request.header(kTokenHeader);
  const bool page = (request.method == "GET" || request.method == "HEAD") && !request.path.starts_with(kBridgePrefix);
  // Stays false for a bridge call, or a method other than GET and HEAD, that has no token header.
  bool token_ok = false;
  if (header) {
    // A header that is present settles the matter: a wrong one is not made good by the right token
    // in the address.
    token_ok = access_.token_allowed(header);
  } else if (page) {
    const auto in_address = request.query_value("token");
    // "/" passes without a token, "/?token=" followed by a wrong one does not.
    token_ok = !in_address || access_.token_allowed(in_address);
  }
  if (host_ok && access_.origin_allowed(request.header("Origin")) && token_ok) return std::nullopt;
  return text_answer(403, "forbidden");
}

void BrowserShell::install_routes() {
  HttpHandlers handlers;
  handlers.screen = [this](const HttpRequest& request) { return admit(request); };
  handlers.handle = [this](HttpRequest request, Respond respond) { handle(std::move(request), std::move(respond)); };
  // The headers are built once here, so the embedded pages are not hashed again for each answer.
  handlers.common_headers = common_headers();
  server_->serve(std::move(handlers));
}

// Sorts a request by path and method. The bridge prefix is cut off for the choice of route, so
// "/bridge/tray/show" becomes "tray/show".
void BrowserShell::handle(HttpRequest request, Respond respond) {
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (!request.path.starts_with(kBridgePrefix)) {
    if (!get) return respond(text_answer(404, "not found: " + request.path));
    return serve_asset(request, std::move(respond));
  }
  const std::string route = request.path.substr(kBridgePrefix.size());
  // Streams are opened here without the pool, as there is no body to parse. A HEAD request for
  // events falls through to the 404 at the end.
  if (route == "events" && request.method == "GET") return respond(events());
  // version takes GET or HEAD, the other routes take POST: a POST to version and a GET of
  // invoke/echo both end in the 404 below.
  if (route == "version" ? get : request.method == "POST") {
    // The server has read the body; parsing it may take a while (up to 16 MiB of JSON), and
    // that never holds up the connections.
    return asio::post(parsers_, [this, route, request = std::move(request), respond = std::move(respond)]() mutable {
      // Five is the length of "tray/", which leaves the menu item's id or "click".
      if (route.starts_with("tray/")) return respond(tray_request(route.substr(5), request.body));
      answer_bridge_request(std::move(request), std::move(respond));
    });
  }
  respond(text_answer(404, "unknown bridge route: " + route));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): development builds move it to a worker
void BrowserShell::serve_asset(const HttpRequest& request, Respond respond) {
#ifdef TARNWICK_DEV_SERVER
  // Development builds take the pages from the front end's development server, off the
  // serving thread.
  run_blocking([path = request.path, respond = std::move(respond)] {
    // This runs on a worker after serve_asset has returned, so the lambda owns its copy of the
    // path instead of using the request reference.
    httplib::Client dev("127.0.0.1", 5173);
    // An answer with an error status is passed on as it is; the 502 is for a fetch that brought no
    // answer.
    if (auto fetched = dev.Get(path)) {
      HttpResponse response;
      response.status = fetched->status;
      response.content_type = fetched->get_header_value("Content-Type");
      response.body = fetched->body;
      return respond(std::move(response));
    }
    respond(text_answer(502, "the development server on 127.0.0.1:5173 does not answer"));
  });
#else
  auto asset = assets::resolve(request.path);
  if (!asset) return respond(text_answer(404, "not found: " + request.path));
  HttpResponse response;
  response.content_type = std::move(asset->content_type);
  response.body = std::move(asset->bytes);
  respond(std::move(response));
#endif
}

void BrowserShell::answer_bridge_request(HttpRequest request, Respond respond) {
  // The address line goes out before the application has installed its command handler; a
  // request that comes that early waits for `run` rather than finding no command.
  if (!running_) {
    // The check before the lock spares calls the mutex once run has begun. It is repeated under
    // the lock because run may set running_ and empty early_ in between; a call queued after that
    // would wait until stop refuses it.
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return respond(text_answer(503, kEndingText));
    if (!running_) {
      early_.emplace_back(std::move(request), std::move(respond));
      return;
    }
  }
  // Pages of the browser back end all call as the main window.
  answer_bridge(bridge_host(), {request.path.substr(kBridgePrefix.size()), std::move(request.body), "main"},
                [respond = std::move(respond)](BridgeAnswer answer) {
                  // The callback owns respond, so the answer can come after this method has
                  // returned.
                  respond(json_answer(answer.status, std::move(answer.json)));
                });
}

core::TextResult<void> BrowserShell::window_operation(const WindowCall& call) {
  const std::string& label = call.label;
  switch (call.operation) {
    // There is no taskbar to minimize to, so a minimized window is hidden and loses its focus as
    // well.
    case WindowOperation::Hide:
    case WindowOperation::Minimize:
      return hide(label);
    case WindowOperation::SetFocus:
      return focus(label);
    case WindowOperation::Close:
      return close(label);
    case WindowOperation::SetSize:
      return set_size(label, call.size);
    case WindowOperation::Center:
      return change(label, [](WindowState& w) {
        // A 1024 x 768 window lands at (448, 156): half of 1920 - 1024 and half of 1080 - 768. The
        // work area starts at (0, 0), so no offset is added.
        w.position = {(kMonitor.work_area_size.width - w.size.width) / 2,
                      (kMonitor.work_area_size.height - w.size.height) / 2};
      });
    case WindowOperation::Maximize:
      return change(label, [](WindowState& w) { w.maximized = true; });
    case WindowOperation::ToggleMaximize:
      return change(label, [](WindowState& w) { w.maximized = !w.maximized; });
    case WindowOperation::StartDragging:
      // The browser moves no windows of its own; accepted and done.
      break;
  }
  return {};
}

HttpResponse BrowserShell::tray_request(const std::string& item, const std::string& body) {
  std::optional<TrayConfig> tray;
  {
    // The tray is copied so that the rest works without the lock, even if build_tray replaces it
    // meanwhile.
    std::lock_guard<std::mutex> hold(lock_);
    tray = tray_;
  }
  if (!tray) return text_answer(404, "no tray");
  if (item.empty() || item.find('/') != std::string::npos) return text_answer(404, "menu item " + item + " not found");
  // "click" is taken before the menu is searched, so a menu entry with that id cannot be chosen by
  // a request.
  if (item == "click") {
    // A body that does not parse becomes a null value, which has no x or y and ends in the 400
    // below.
    const Json parsed = core::parse_within(body).value_or(Json());
    const auto x = number_member(parsed, "x");
    const auto y = number_member(parsed, "y");
    if (!x || !y) return text_answer(400, "a click needs numbers x and y");
    // The stand-in icon is 24 points wide, at the top of the screen under the pointer.
    TrayClick click{{*x, *y}, {*x - 12, 0}, {24, 24}};
    // The handler is copied into the task, and the answer goes out without waiting for it to run.
    if (tray->on_click) run_on_main_thread([handler = tray->on_click, click] { handler(click); });
    return json_answer(200, "null");
  }
  for (const TrayMenuItem& entry : tray->menu) {
    if (entry.id != item) continue;
    // A disabled entry such as a separator exists but cannot be chosen, hence 400 and not 404.
    if (!entry.enabled) return text_answer(400, "menu item " + item + " is disabled");
    if (tray->on_menu) run_on_main_thread([handler = tray->on_menu, item] { handler(item); });
    return json_answer(200, "null");
  }
  return text_answer(404, "menu item " + item + " not found");
}

HttpResponse BrowserShell::events() {
  auto subscriber = streams_.subscribe();
  HttpResponse response;
  response.content_type = "text/event-stream";
  response.events = subscriber;
  // The callback holds the same subscriber as the response, so the end of the connection removes
  // exactly this stream.
  response.ended = [this, subscriber] { streams_.unsubscribe(subscriber); };
  return response;
}

core::TextResult<void> BrowserShell::build_window(const WindowConfig& config) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (windows_.count(config.label) > 0) return core::fail("a window labelled " + config.label + " already exists");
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
    // The window goes into the map before focus_locked, which looks it up there and would throw if
    // it were absent.
    windows_.emplace(config.label, state);
    if (config.visible && config.focus && config.focusable) focus_locked(config.label, events);
  }
  // Events are dispatched after the lock is released; the same pattern is used in hide, focus and
  // close.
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
  // Returns a copy, which later changes to the window do not reach.
  return it->second;
}

// edit runs with lock_ held, so it must not call a method that takes the lock again: the mutex is
// not recursive.
core::TextResult<void> BrowserShell::change(std::string_view label, const std::function<void(WindowState&)>& edit) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return core::fail(window_not_found(label));
  edit(it->second);
  return {};
}

// The caller holds lock_ and has made sure that label exists. The old window's Unfocused goes
// before the new one's Focused, and focusing the focused window adds no event.
void BrowserShell::focus_locked(const std::string& label,
                                std::vector<std::pair<std::string, WindowEventKind>>& events) {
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
  // One task carries the whole list, which keeps its order. The handler is looked up when the task
  // runs, not when the event arises, and is called without lock_, so it may call back into the
  // shell.
  run_on_main_thread([this, events = std::move(events)] {
    const WindowEventHandler handler = window_event_handler();
    if (!handler) return;
    for (const auto& [label, kind] : events) handler(label, kind);
  });
}

core::TextResult<void> BrowserShell::show(std::string_view label) {
  return change(label, [](WindowState& w) { w.visible = true; });
}

core::TextResult<void> BrowserShell::hide(std::string_view label) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  // Only a window that had the focus reports Unfocused. The focus passes to no other window, and
  // an unknown label leaves the list empty.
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

core::TextResult<void> BrowserShell::focus(std::string_view label) {
  std::vector<std::pair<std::string, WindowEventKind>> events;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return core::fail(window_not_found(label));
    // A window that may not take focus, or is not shown, keeps the focus where it is.
    if (it->second.focusable && it->second.visible) focus_locked(it->first, events);
  }
  dispatch(std::move(events));
  return {};
}

core::TextResult<void> BrowserShell::close(std::string_view label) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return core::fail(window_not_found(label));
    windows_.erase(it);
  }
  // A closed window reports Destroyed alone, even if it had the focus. Its label is free for
  // build_window again.
  dispatch({{std::string(label), WindowEventKind::Destroyed}});
  return {};
}

core::TextResult<void> BrowserShell::set_position(std::string_view label, Position position) {
  auto done = change(label, [&](WindowState& w) { w.position = position; });
  // Sent when the window exists, even if the position is the one it had.
  if (done) dispatch({{std::string(label), WindowEventKind::Moved}});
  return done;
}

core::TextResult<void> BrowserShell::set_size(std::string_view label, Size size) {
  auto done = change(label, [&](WindowState& w) { w.size = size; });
  if (done) dispatch({{std::string(label), WindowEventKind::Resized}});
  return done;
}

core::TextResult<void> BrowserShell::set_focusable(std::string_view label, bool focusable) {
  return change(label, [&](WindowState& w) { w.focusable = focusable; });
}

core::TextResult<void> BrowserShell::set_always_on_top(std::string_view label, bool on_top) {
  return change(label, [&](WindowState& w) { w.always_on_top = on_top; });
}

core::TextResult<void> BrowserShell::set_visible_on_all_workspaces(std::string_view label, bool all) {
  return change(label, [&](WindowState& w) { w.all_workspaces = all; });
}

core::TextResult<void> BrowserShell::emit(std::string_view event, std::string_view payload_json) {
  streams_.publish(event, payload_json);
  return {};
}

core::TextResult<void> BrowserShell::build_tray(TrayConfig config) {
  std::lock_guard<std::mutex> hold(lock_);
  tray_ = std::move(config);
  return {};
}

core::TextResult<void> BrowserShell::set_tray_item_checked(std::string_view item_id, bool checked) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!tray_) return core::fail("no tray");
  for (TrayMenuItem& item : tray_->menu) {
    // An unknown id changes nothing and is no error; a missing tray is.
    if (item.id == item_id) item.checked = checked;
  }
  return {};
}

std::vector<Monitor> BrowserShell::monitors() const { return {kMonitor}; }

// post never runs the work inside this call, even on the main thread. Work posted before run waits
// in the queue.
void BrowserShell::run_on_main_thread(std::function<void()> work) { asio::post(main_, std::move(work)); }

void BrowserShell::run_later(std::chrono::milliseconds delay, std::function<void()> work) {
  // The timer keeps itself alive through its own completion handler.
  auto timer = std::make_shared<asio::steady_timer>(main_, delay);
  timer->async_wait([timer, work = std::move(work)](const std::error_code& failed) {
    // A cancelled wait drops the work.
    if (!failed) work();
  });
}

void BrowserShell::quit(int code) {
  // The code is stored before main_ is stopped, because run reads it as soon as the loop returns.
  // Tasks still queued at that point are not run. A quit that comes before the loop starts makes
  // it return at once.
  exit_code_ = code;
  main_work_.reset();
  main_.stop();
}

core::TextResult<int> BrowserShell::run(const std::vector<WindowConfig>& windows,
                                        const std::function<core::TextResult<void>(Shell&)>& setup) {
  std::vector<std::pair<HttpRequest, Respond>> early;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock together with the swap, so that a call is either in the list taken here
    // or sees running_ and goes straight on.
    running_ = true;
    early.swap(early_);
  }
  // Done without the lock, since a window call takes it in change.
  for (auto& [request, respond] : early) answer_bridge_request(std::move(request), std::move(respond));
  for (const WindowConfig& window : windows) {
    // A window or setup that fails returns before the loop and without stop; serving then ends
    // with the destructor.
    if (auto built = build_window(window); !built) return core::fail(built.error());
  }
  if (setup) {
    if (auto done = setup(*this); !done) return core::fail(done.error());
  }
  // The thread that calls run is the main thread: events, tray handlers and delayed work run here
  // until quit.
  main_.run();
  // The caller may end the process at once; the answers in flight, the quit's own among them,
  // go out first.
  stop();
  return exit_code_.load();
}

}  // namespace tarnwick::gui::browser
