/*
 * Runs the GTK shell: windows, tray and page bridge are handled on the thread that built it, and
 * calls from other threads reach it through the default main context. Some calls queue their work
 * and wait for its result, others queue it and return at once, and such work is dropped once the
 * shell is destroyed. A page's message goes to the bridge, and the answer is queued back to the
 * window with that label. GTK has to be started before the shell is built; running it then claims
 * the application id, builds the windows, calls the setup function and turns the loop until a
 * quit.
 */
#include "gui/gtk/shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>

#include "core/base/log.h"
#include "gui/gtk/downloads.h"
#include "gui/gtk/open.h"
#include "gui/gtk/page_protocol.h"
#include "gui/gtk/pixbuf.h"
#include "gui/gtk/scheme.h"
#include "gui/gtk/struts.h"

namespace tarnwick::gui::gtk {

namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "tarnwick_gui::gtk";

// Queues `work` on the default main context, after `delay`; safe from any thread.
void post(std::function<void()> work, std::chrono::milliseconds delay = 0ms) {
  // GLib passes callbacks a single pointer, so the function is boxed. The run callback only
  // borrows the box; the drop callback deletes it when GLib destroys the source, whether or not
  // the work ran.
  auto* boxed = new std::function<void()>(std::move(work));
  const auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  const auto drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (delay <= 0ms) {
    // Default priority instead of the usual idle one keeps queued work from waiting behind GTK's
    // redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, run, boxed, drop);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run, boxed, drop);
  }
}

}  // namespace

// The constructing thread becomes the main thread for later checks. The base class reads its
// options before options_ takes them by move, since bases are initialised first. The loop's null
// context is the default one, where post queues its work.
GtkShell::GtkShell(GtkOptions options)
    : BridgedShell(options.version, options.opener),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      context_(Ref<WebKitWebContext>::adopt(webkit_web_context_new())),
      loop_(g_main_loop_new(nullptr, FALSE)) {
  // WebKit keeps this pointer, so it must name the member and not the parameter, which has been
  // moved from.
  register_scheme(context_.get(), &options_.pages);
  handle_downloads(context_.get());
  // The pages are dark: GTK's own parts of them (the lists of a select, dialogs) follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

GtkShell::~GtkShell() {
  instance_.reset();
  // Goes before the windows and the tray, so that work still queued finds its weak pointer expired
  // and touches none of them. This also covers the work queued by quit, which holds loop_ as a
  // plain pointer.
  alive_.reset();
  windows_.clear();
  tray_.reset();
  g_main_loop_unref(loop_);
}

// The weak pointer is tested when the work runs, not when it is queued, so work whose shell has
// gone in the meantime does nothing.
void GtkShell::post_while_alive(std::function<void()> work, std::chrono::milliseconds delay) {
  post(
      [alive = std::weak_ptr<const bool>(alive_), work = std::move(work)] {
        if (alive.lock()) work();
      },
      delay);
}

// Gives back the result of the work to a caller on any thread. On the main thread it runs
// directly, because waiting there would block the loop that has to run it. Other threads wait
// until the loop gets to the task, or receive `ended` once the loop has finished.
template <typename T>
T GtkShell::on_main(const std::function<T()>& work, T ended) const {
  if (std::this_thread::get_id() == main_thread_) return work();
  if (ended_) return ended;
  // A packaged_task cannot be copied but std::function requires it, hence the shared pointer. An
  // exception thrown by the work is rethrown to the caller by future.get().
  auto task = std::make_shared<std::packaged_task<T()>>(work);
  std::future<T> future = task->get_future();
  post([task] { (*task)(); });
  // The wait goes in steps of 100 ms to notice ended_: a task queued just as the loop stops may
  // never run, and an open-ended wait would hang the caller.
  while (future.wait_for(100ms) != std::future_status::ready) {
    if (ended_) return ended;
  }
  return future.get();
}

// Reads windows_ without changing threads, so the caller must already be on the main thread. The
// pointer is borrowed and is valid only while the window stays in the map.
PageWindow* GtkShell::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

core::TextResult<void> GtkShell::with_window(std::string_view label, const std::function<void(PageWindow&)>& edit) {
  return on_main<core::TextResult<void>>(
      [&]() -> core::TextResult<void> {
        PageWindow* page = find(label);
        if (page == nullptr) return core::fail(window_not_found(label));
        // Lookup and edit share one task, so no other queued work can remove the window between
        // them. The edit may itself end the page, as close does, so nothing uses it afterwards.
        edit(*page);
        return {};
      },
      core::fail(std::string(kEndingText)));
}

core::TextResult<void> GtkShell::build_window(const WindowConfig& config) {
  return on_main<core::TextResult<void>>(
      [&]() -> core::TextResult<void> {
        // Checked before building, since emplace on a taken label would keep the old entry and
        // throw away a window already built.
        if (find(config.label) != nullptr) return core::fail("a window labelled " + config.label + " already exists");
        PageCallbacks callbacks{
            [this](const std::string& label, WindowEventKind kind) { window_event(label, kind); },
            [this](const std::string& label, const std::string& text) { page_message(label, text); },
            [this](const std::string& label) { window_destroyed(label); }};
        windows_.emplace(config.label, std::make_unique<PageWindow>(config, context_.get(), std::move(callbacks)));
        return {};
      },
      core::fail(std::string(kEndingText)));
}

bool GtkShell::has_window(std::string_view label) const {
  return on_main<bool>([&] { return find(label) != nullptr; }, false);
}

// Nothing is returned for an unknown label, and also to another thread once the loop has ended;
// the caller cannot tell the two apart.
std::optional<WindowState> GtkShell::window_state(std::string_view label) const {
  return on_main<std::optional<WindowState>>(
      [&]() -> std::optional<WindowState> {
        const PageWindow* page = find(label);
        if (page == nullptr) return std::nullopt;
        return page->state();
      },
      std::nullopt);
}

// Does not go through on_main, so it is for the main thread only; the result is null for an
// unknown label.
GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  const PageWindow* page = find(label);
  return page != nullptr ? page->window() : nullptr;
}

core::TextResult<void> GtkShell::show(std::string_view label) {
  return with_window(label, [](PageWindow& page) { page.show(); });
}

core::TextResult<void> GtkShell::hide(std::string_view label) {
  return with_window(label, [](PageWindow& page) { page.hide(); });
}

core::TextResult<void> GtkShell::focus(std::string_view label) {
  return with_window(label, [](PageWindow& page) { page.focus(); });
}

core::TextResult<void> GtkShell::close(std::string_view label) {
  return with_window(label, [](PageWindow& page) { page.destroy(); });
}

core::TextResult<void> GtkShell::set_position(std::string_view label, Position position) {
  return with_window(label, [&](PageWindow& page) { page.move(position); });
}

core::TextResult<void> GtkShell::set_size(std::string_view label, Size size) {
  return with_window(label, [&](PageWindow& page) { page.resize(size); });
}

core::TextResult<void> GtkShell::set_focusable(std::string_view label, bool focusable) {
  return with_window(label, [&](PageWindow& page) { page.set_focusable(focusable); });
}

core::TextResult<void> GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return with_window(label, [&](PageWindow& page) { page.set_always_on_top(on_top); });
}

core::TextResult<void> GtkShell::set_visible_on_all_workspaces(std::string_view label, bool all) {
  return with_window(label, [&](PageWindow& page) { page.set_all_workspaces(all); });
}

core::TextResult<void> GtkShell::emit(std::string_view event, std::string_view payload_json) {
  // The call is built before queueing because the two views may not outlive this function. The
  // pages that get it are those open when the work runs, and the success returned says only that
  // it was queued.
  post_while_alive([this, call = event_call(event, payload_json)] {
    for (auto& [label, page] : windows_) page->run(call, true);
  });
  return {};
}

core::TextResult<void> GtkShell::build_tray(TrayConfig config) {
  return on_main<core::TextResult<void>>(
      [&]() -> core::TextResult<void> {
        // Has to come before config is moved into the tray on the next line.
        set_window_icon(config.icon);
        auto built = gtk::build_tray(std::move(config));
        if (!built) return core::fail(built.error());
        // Assigned only after a successful build, so a failure leaves the earlier tray_ in place,
        // though the window icon has already changed.
        tray_ = std::move(*built);
        return {};
      },
      core::fail(std::string(kEndingText)));
}

void GtkShell::set_window_icon(const TrayIcon& icon) {
  // The tray's image is the product's image: task bars and window switchers show it too, at the
  // usual sizes. Not the large image itself: GDK leaves out what would not fit one X request
  // (256 KiB without big requests), and a 512-pixel image alone does not.
  GdkPixbuf* image = pixbuf_of(icon);
  // An image whose pixels do not match its size leaves the present icons as they are.
  if (image == nullptr) return;
  // A 512 by 512 image gives all six copies and is itself left out. A 48 by 48 one gives 16, 24
  // and 32, and is then added whole because its larger side is within 128.
  std::vector<Ref<GdkPixbuf>> sizes = smaller_copies(image, {16, 24, 32, 48, 64, 128});
  if (std::max(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)) <= 128) {
    sizes.push_back(Ref<GdkPixbuf>::share(image));
  }
  g_object_unref(image);
  GList* list = nullptr;
  // The list borrows its pixbufs from `sizes`, so g_list_free below frees the nodes alone.
  for (const Ref<GdkPixbuf>& size : sizes) list = g_list_append(list, size.get());
  // The default serves windows built later; the loop sets the icons on those already open.
  gtk_window_set_default_icon_list(list);
  for (auto& [label, page] : windows_) gtk_window_set_icon_list(page->window(), list);
  g_list_free(list);
}

core::TextResult<void> GtkShell::set_tray_item_checked(std::string_view item_id, bool checked) {
  return on_main<core::TextResult<void>>(
      [&]() -> core::TextResult<void> {
        if (!tray_) return core::fail("there is no tray icon");
        tray_->set_checked(std::string(item_id), checked);
        return {};
      },
      core::fail(std::string(kEndingText)));
}

std::vector<Monitor> GtkShell::monitors() const {
  return on_main<std::vector<Monitor>>(
      [] {
        std::vector<Monitor> found;
        // GDK's work area of any monitor but the primary is its bounds, panels included.
        const std::vector<ReservedBand> panels = panel_bands();
        GdkDisplay* display = gdk_display_get_default();
        // Without a display the count is 0 and the result is an empty list.
        const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < count; ++i) {
          GdkMonitor* monitor = gdk_display_get_monitor(display, i);
          GdkRectangle area;
          GdkRectangle work;
          gdk_monitor_get_geometry(monitor, &area);
          gdk_monitor_get_workarea(monitor, &work);
          // GDK gives logical pixels; the shell's monitors are physical.
          const double scale = gdk_monitor_get_scale_factor(monitor);
          const char* model = gdk_monitor_get_model(monitor);
          // Origins are scaled as well as sizes: at scale 2, a 1920 by 1080 monitor at x 1920
          // becomes 3840 by 2160 at x 3840. A monitor without a model name is called by its index,
          // counted from 0.
          found.push_back(without_reserved({model != nullptr ? model : "monitor " + std::to_string(i),
                                            {area.x * scale, area.y * scale},
                                            {area.width * scale, area.height * scale},
                                            {work.x * scale, work.y * scale},
                                            {work.width * scale, work.height * scale},
                                            scale},
                                           panels));
        }
        return found;
      },
      {});
}

// The application's work goes with the shell it was queued on.
void GtkShell::run_on_main_thread(std::function<void()> work) { post_while_alive(std::move(work)); }

void GtkShell::run_later(std::chrono::milliseconds delay, std::function<void()> work) {
  post_while_alive(std::move(work), delay);
}

void GtkShell::quit(int code) {
  // Stored before the stop is queued, so that run finds the code when the loop returns.
  exit_code_ = code;
  // Queued, so that a quit asked before the loop runs still ends it once it does.
  post_while_alive([loop = loop_] { g_main_loop_quit(loop); });
}

// Claim, windows and setup come in this order, and a failure in one of them returns before the
// loop starts. Setup can therefore count on the listed windows being there.
core::TextResult<int> GtkShell::run(const std::vector<WindowConfig>& windows,
                                    const std::function<core::TextResult<void>(Shell&)>& setup) {
  if (std::this_thread::get_id() != main_thread_) {
    return core::fail("the GTK shell must run on the thread that opened it");
  }
  if (!options_.app_id.empty()) {
    // The handler is looked up at each activation, so one that is set later, during setup for
    // instance, is still found.
    auto claimed = AppInstance::claim(options_.app_id, [this] {
      if (const ActivationHandler handler = activation_handler()) handler();
    });
    if (!claimed) return core::fail(claimed.error());
    // A claim that succeeds but holds nothing ends the run with code 0 before any window is built.
    if (!*claimed) return 0;
    instance_ = std::move(*claimed);
  }
  for (const WindowConfig& window : windows) {
    if (auto built = build_window(window); !built) return core::fail(built.error());
  }
  if (setup) {
    // The loop is not turning yet, but on this thread on_main runs setup's calls directly.
    // Anything setup queues waits for the loop.
    if (auto done = setup(*this); !done) return core::fail(done.error());
  }
  g_main_loop_run(loop_);
  // Releases threads waiting in on_main with their fallback value, as this loop will run no more
  // tasks.
  ended_ = true;
  return exit_code_.load();
}

void GtkShell::window_event(const std::string& label, WindowEventKind kind) {
  // Delivered from the loop, not from inside GTK's signal, so a handler may change the window.
  post_while_alive([this, label, kind] {
    // Looked up at delivery, so the event goes to the handler set at that moment.
    if (const WindowEventHandler handler = window_event_handler()) handler(label, kind);
  });
}

void GtkShell::window_destroyed(const std::string& label) {
  // The entry goes before the event is queued, so a handler told of Destroyed finds the label free
  // to use again.
  const auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
  core::log::debug(kTarget, "Window destroyed", {{"window", label}});
  window_event(label, WindowEventKind::Destroyed);
}

void GtkShell::page_message(const std::string& label, const std::string& text) {
  // A text that does not parse yields no id to answer to, so it is logged and the page gets no
  // reply.
  auto message = parse_page_message(text);
  if (!message) {
    core::log::error(kTarget, "Dropped a bridge message", {{"window", label}, {"error", message.error()}});
    return;
  }
  // The id goes back with the answer through reply_call. The route is copied because the log lines
  // in the callback need it later.
  const std::uint64_t id = message->id;
  const std::string route = message->route;
  // Command handlers answer from their own threads; the reply goes back through the loop.
  // The answer may come after the shell is gone: it then finds neither shell nor window.
  answer_bridge(bridge_host(), {route, std::move(message->body), label},
                [this, alive = std::weak_ptr<const bool>(alive_), label, route, id](BridgeAnswer answer) {
                  // Uses the free post, not post_while_alive: this may run on a handler's thread
                  // after the shell has gone, and the member function would read alive_ from it.
                  // The check therefore waits until the main thread.
                  post([this, alive, label, route, id, answer = std::move(answer)] {
                    if (!alive.lock()) return;
                    // Looked up afresh by label, since a pointer kept from the time of the call
                    // could outlive its window.
                    PageWindow* page = find(label);
                    core::log::debug(kTarget, "Bridge call answered",
                                     {{"window", label}, {"route", route}, {"id", id}, {"status", answer.status}});
                    if (page == nullptr) {
                      core::log::warn(kTarget, "The window that made a bridge call is gone",
                                      {{"window", label}, {"route", route}});
                      return;
                    }
                    page->run(reply_call(id, answer));
                  });
                });
}

// Works on the page directly through find, without on_main, so it must be called on the main
// thread.
core::TextResult<void> GtkShell::window_operation(const WindowCall& call) {
  PageWindow* page = find(call.label);
  if (page == nullptr) return core::fail(window_not_found(call.label));
  switch (call.operation) {
    case WindowOperation::Close:
      // After the answer: the calling page may be the one that goes.
      post_while_alive([this, label = call.label] { (void)close(label); });
      break;
    case WindowOperation::Hide:
      page->hide();
      break;
    case WindowOperation::Minimize:
      page->minimize();
      break;
    case WindowOperation::SetFocus:
      page->focus();
      break;
    case WindowOperation::SetSize:
      page->resize(call.size);
      break;
    case WindowOperation::Center:
      page->center();
      break;
    case WindowOperation::Maximize:
      page->maximize();
      break;
    case WindowOperation::ToggleMaximize:
      page->toggle_maximize();
      break;
    case WindowOperation::StartDragging:
      page->start_dragging();
      break;
  }
  return {};
}

core::TextResult<std::unique_ptr<Shell>> open_gtk_shell(const AppIdentity& app) {
  // The windows' class (WM_CLASS): the executable's name, as GTK takes it from the command line,
  // and the application's name, which its desktop entry names as StartupWMClass.
  if (g_get_prgname() == nullptr) g_set_prgname(program_invocation_short_name);
  gdk_set_program_class(app.name.c_str());
  // Comes after the class names, which windows take up when they are created, and before the
  // shell, whose constructor needs GTK's default settings. Unlike gtk_init, this returns false
  // when the display cannot be opened, so the caller gets an error and the process goes on.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return core::fail("GTK cannot open the display " +
                      std::string(display != nullptr ? display : "(DISPLAY is not set)"));
  }
  // Only the version and the id come from the application; the other options keep the defaults of
  // GtkOptions.
  GtkOptions options;
  options.version = app.version;
  options.app_id = app.id;
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(options)));
}

}  // namespace tarnwick::gui::gtk
