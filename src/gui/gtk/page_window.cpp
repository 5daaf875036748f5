#include "gui/gtk/page_window.h"

#include <cmath>

#include "core/base/log.h"
#include "gui/gtk/page_protocol.h"
#include "gui/gtk/scheme.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "tarnwick_gui::gtk::window";
constexpr const char* kHandler = "tarnwick";
// The pages' dark ground (--bg-app), shown until their first paint instead of white.
constexpr GdkRGBA kPageGround{10 / 255.0, 10 / 255.0, 10 / 255.0, 1};

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

// A file a page built in memory (blob:tarnwick://app/<id>), such as a download it offers.
bool page_blob(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && own_uri(uri.substr(kBlob.size()));
}

// The label goes with the call so that a failure names its window.
struct ScriptRun {
  std::string label;
  bool quiet;
};

void script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptRun> run(static_cast<ScriptRun*>(data));
  GError* failed = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failed);
  if (value != nullptr) g_object_unref(value);
  if (failed == nullptr) return;
  const std::string message = failed->message;
  g_error_free(failed);
  const core::log::Level level = run->quiet ? core::log::Level::Debug : core::log::Level::Error;
  core::log::emit(level, kTarget, "A script did not run in the page", {{"window", run->label}, {"error", message}});
}

}  // namespace

PageWindow::PageWindow(const WindowConfig& config, WebKitWebContext* context, PageCallbacks callbacks)
    : label_(config.label), url_(config.url), title_(config.title), callbacks_(std::move(callbacks)) {
  content_ = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserScript* label = webkit_user_script_new(label_script(label_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), label);
  webkit_user_script_unref(label);
  // Connected before the handler exists, so that no early message is lost.
  g_signal_connect(content_.get(), "script-message-received::tarnwick", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), kHandler);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(), nullptr));
  // The pages are flat panels that draw as fast without compositing; with it, a machine without
  // a GPU (a virtual machine, a remote desktop) spends a core on software GL for an idle page.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_default_size(window, static_cast<gint>(config.size.width), static_cast<gint>(config.size.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.always_on_top) set_always_on_top(true);
  if (config.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
  if (config.decorations && (config.title_bar_overlay || config.hidden_title)) {
    // The nearest form of a title bar without its text: a header bar that carries only the
    // window buttons.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(nullptr));
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(window, bar);
  }
  // After the title bar: a header bar set later would take the title's place.
  gtk_window_set_title(window, config.title.c_str());
  // The least size is the page's: on the view, so that GTK adds the title bar (and any frame it
  // draws) to the window's own least size.
  if (config.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<gint>(config.min_size->width),
                                static_cast<gint>(config.min_size->height));
  }
  if (config.transparent) {
    // An RGBA visual and a view without a background of its own: only what the page paints shows.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    } else {
      core::log::warn(kTarget, "The screen has no RGBA visual; the window is not transparent", {{"window", label_}});
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else {
    // Until its first frame the view shows what lies behind it: the window's ground, so that
    // is dark too.
    webkit_web_view_set_background_color(view_, &kPageGround);
    GtkCssProvider* ground = gtk_css_provider_new();
    gtk_css_provider_load_from_data(ground, "window, window.background { background-color: #0a0a0a; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(ground),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(ground);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);

  size_ = config.size;
  webkit_web_view_load_uri(view_, page_uri(config.url).c_str());
  if (config.visible) {
    if (config.focus && config.focusable) {
      gtk_window_present(window);
    } else {
      gtk_window_set_focus_on_map(window, FALSE);
      gtk_widget_show(window_);
    }
  }
}

PageWindow::~PageWindow() {
  if (window_ == nullptr) return;
  disconnect();
  gtk_widget_destroy(window_);
}

void PageWindow::disconnect() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), kHandler);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
}

WindowState PageWindow::state() const {
  WindowState state;
  state.label = label_;
  state.url = url_;
  state.title = title_;
  GtkWindow* window = GTK_WINDOW(window_);
  gint x = 0;
  gint y = 0;
  gtk_window_get_position(window, &x, &y);
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(window, &width, &height);
  // GTK measures in logical units; the shell's window state is in physical pixels, as the
  // monitors and the popover's placement are.
  const double scale = gtk_widget_get_scale_factor(window_);
  state.position = {x * scale, y * scale};
  state.size = {width * scale, height * scale};
  state.visible = gtk_widget_get_visible(window_);
  state.focused = focused_;
  state.focusable = gtk_window_get_accept_focus(window);
  state.always_on_top = always_on_top_;
  state.all_workspaces = all_workspaces_;
  state.maximized = gtk_window_is_maximized(window);
  return state;
}

void PageWindow::show() { gtk_widget_show(window_); }

void PageWindow::hide() { gtk_widget_hide(window_); }

void PageWindow::focus() {
  // A window that may not take focus, or is not shown, leaves the focus where it is.
  if (!gtk_window_get_accept_focus(GTK_WINDOW(window_)) || !gtk_widget_get_visible(window_)) return;
  gtk_window_present(GTK_WINDOW(window_));
  // The keys go to the page, not to a window button that a click left focused.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void PageWindow::destroy() { gtk_widget_destroy(window_); }

void PageWindow::move(Position position) {
  // The position is in physical pixels; GTK places windows in logical units.
  const double scale = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), static_cast<gint>(std::lround(position.x / scale)),
                  static_cast<gint>(std::lround(position.y / scale)));
}

void PageWindow::resize(Size size) {
  const auto width = static_cast<gint>(size.width);
  const auto height = static_cast<gint>(size.height);
  // A window the user may not resize takes its size from the default size.
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void PageWindow::set_focusable(bool focusable) { gtk_window_set_accept_focus(GTK_WINDOW(window_), focusable); }

void PageWindow::set_always_on_top(bool on_top) {
  always_on_top_ = on_top;
  gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
}

void PageWindow::set_all_workspaces(bool all) {
  all_workspaces_ = all;
  if (all) {
    gtk_window_stick(GTK_WINDOW(window_));
  } else {
    gtk_window_unstick(GTK_WINDOW(window_));
  }
}

void PageWindow::center() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                           : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gint width = 0;
  gint height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void PageWindow::maximize() { gtk_window_maximize(GTK_WINDOW(window_)); }

void PageWindow::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void PageWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void PageWindow::start_dragging() {
  // The page asks while its primary button is down; the drag starts from where the pointer is.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void PageWindow::run(const PageCall& call, bool quiet) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : call.arguments) {
    GVariant* item = nullptr;
    if (const auto* text = std::get_if<std::string>(&value)) {
      // A GVariant text must be UTF-8; a stray byte becomes U+FFFD rather than losing the call.
      if (g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
        item = g_variant_new_string(text->c_str());
      } else {
        item = g_variant_new_take_string(g_utf8_make_valid(text->data(), static_cast<gssize>(text->size())));
      }
    } else {
      item = g_variant_new_int64(std::get<std::int64_t>(value));
    }
    g_variant_builder_add(&arguments, "{sv}", name.c_str(), item);
  }
  // WebKit only reads the values during the call and takes no reference to them, floating or
  // not: sunk here and let go after it, or every call would leave its values behind (a whole
  // port list for each answer and each event).
  GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(view_, call.body.data(), static_cast<gssize>(call.body.size()), values,
                                                 nullptr, nullptr, nullptr, script_done, new ScriptRun{label_, quiet});
  g_variant_unref(values);
}

gboolean PageWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  if (!page->focused_) {
    page->focused_ = true;
    page->callbacks_.event(page->label_, WindowEventKind::Focused);
  }
  return FALSE;
}

gboolean PageWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  if (page->focused_) {
    page->focused_ = false;
    page->callbacks_.event(page->label_, WindowEventKind::Unfocused);
  }
  return FALSE;
}

gboolean PageWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  const GdkEventConfigure& configure = event->configure;
  const Position position{static_cast<double>(configure.x), static_cast<double>(configure.y)};
  const Size size{static_cast<double>(configure.width), static_cast<double>(configure.height)};
  if (position != page->position_) {
    page->position_ = position;
    page->callbacks_.event(page->label_, WindowEventKind::Moved);
  }
  if (size != page->size_) {
    page->size_ = size;
    page->callbacks_.event(page->label_, WindowEventKind::Resized);
  }
  return FALSE;
}

void PageWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  page->disconnect();
  page->window_ = nullptr;
  const std::string label = page->label_;
  const auto destroyed = page->callbacks_.destroyed;
  destroyed(label);  // may delete the page
}

void PageWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  // Only the pages' own origin may use the bridge; navigation elsewhere is refused, and this
  // holds even if a foreign document were loaded.
  const char* uri = webkit_web_view_get_uri(page->view_);
  if (uri == nullptr || !own_uri(uri)) {
    core::log::error(kTarget, "Refused a bridge message from a foreign page",
                     {{"window", page->label_}, {"uri", uri != nullptr ? uri : ""}});
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    core::log::error(kTarget, "A bridge message is not a text", {{"window", page->label_}});
    return;
  }
  char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  page->callbacks_.message(page->label_, message);
}

gboolean PageWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A file the page made itself is saved, never shown in place of the page.
    const char* uri = webkit_uri_request_get_uri(
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
    if (uri == nullptr || !page_blob(uri)) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* page = static_cast<PageWindow*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // The windows hold only the front end's own pages, which alone may reach the bridge; other
  // addresses open with the system through the bridge's "open".
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own_uri(target) || page_blob(target))) return FALSE;
  core::log::warn(kTarget, "Not leaving the application's pages", {{"window", page->label_}, {"uri", target}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void PageWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* page = static_cast<PageWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  core::log::info(kTarget, "Page loaded", {{"window", page->label_}, {"uri", uri != nullptr ? uri : ""}});
}

gboolean PageWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  // A navigation that the policy refused ends its load this way too; that was logged there.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  core::log::error(kTarget, "The page did not load",
                   {{"window", page->label_}, {"uri", uri != nullptr ? uri : ""}, {"error", error->message}});
  return FALSE;
}

void PageWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  core::log::error(kTarget,
                   std::string("The page's web process ") + termination_text(reason) + ", loading the page again",
                   {{"window", page->label_}, {"url", page->url_}});
  // A view whose process is gone keeps its last frame and takes no input; a new load starts a
  // new process.
  webkit_web_view_load_uri(page->view_, page_uri(page->url_).c_str());
}

gboolean PageWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* page = static_cast<PageWindow*>(self);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // The pages ask no questions that need typing; WebKit keeps the prompt.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(page->window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  // The window's own title (the product's name), where WebKit's own dialog shows the address.
  gtk_window_set_title(GTK_WINDOW(box), page->title_.c_str());
  // Answered when the user responds; the page's script waits until then.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* script = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_ALERT) {
                       webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(script);
                     webkit_script_dialog_unref(script);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace tarnwick::gui::gtk
