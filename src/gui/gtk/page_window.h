#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "gui/gtk/object.h"
#include "gui/gtk/page_protocol.h"
#include "gui/shell.h"

// One window of the GTK back end: a GTK window holding a web view that shows one page of the
// front end, with the page's bridge handler. Lives on the GTK main thread.
namespace tarnwick::gui::gtk {

struct PageCallbacks {
  // A focus change, move or resize of the window.
  std::function<void(const std::string& label, WindowEventKind kind)> event;
  // A text the page posted to the "tarnwick" handler.
  std::function<void(const std::string& label, const std::string& text)> message;
  // The window is gone (closed by the user or the window manager, or destroyed); the callback
  // may delete the PageWindow, which touches nothing after it.
  std::function<void(const std::string& label)> destroyed;
};

class PageWindow {
 public:
  // Builds the window and starts loading its page; shown at once when the config says so.
  PageWindow(const WindowConfig& config, WebKitWebContext* context, PageCallbacks callbacks);
  // Destroys the window without reporting it.
  ~PageWindow();
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  const std::string& label() const { return label_; }
  WindowState state() const;
  GtkWindow* window() const { return GTK_WINDOW(window_); }

  void show();
  void hide();
  void focus();
  void destroy();
  void move(Position position);
  void resize(Size size);
  void set_focusable(bool focusable);
  void set_always_on_top(bool on_top);
  void set_all_workspaces(bool all);
  void center();
  void maximize();
  void toggle_maximize();
  void minimize();
  void start_dragging();

  // Runs a call in the page; a failure is logged at error level, or at debug level when `quiet`
  // (events that reach a page before it listens).
  void run(const PageCall& call, bool quiet = false);

 private:
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

  void disconnect();

  std::string label_;
  std::string url_;
  std::string title_;
  PageCallbacks callbacks_;
  GtkWidget* window_ = nullptr;  // a toplevel: GTK owns it until it is destroyed
  WebKitWebView* view_ = nullptr;
  Ref<WebKitUserContentManager> content_;
  bool focused_ = false;
  bool always_on_top_ = false;
  bool all_workspaces_ = false;
  Position position_;
  Size size_;
};

}  // namespace tarnwick::gui::gtk
