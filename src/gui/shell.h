#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

// The desktop shell as the application sees it: windows by label, events to every page, the
// command bridge, the tray, the monitors, the main thread and quitting. Application code depends
// on this interface only; each back end (browser, GTK) implements it.
namespace tarnwick::gui {

// What both back ends answer once the application has begun to quit.
inline constexpr std::string_view kEndingText = "the application is ending";
// What both back ends answer for a label that names no open window.
inline std::string window_not_found(std::string_view label) { return "window " + std::string(label) + " not found"; }

struct Position {
  double x = 0;
  double y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A window to build; sizes and positions in logical points.
struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded front end ("index.html", "/popover")
  std::string title;
  Size size{800, 600};
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool focusable = true;
  bool title_bar_overlay = false;  // transparent title bar, the page extends under it
  bool hidden_title = false;
  std::optional<Position> traffic_light_position;
  std::optional<Size> min_size;  // the smallest size the user may give the window's page
};

// What the shell tracks of one window; its position and size in physical pixels.
struct WindowState {
  std::string label;
  std::string url;
  std::string title;
  Position position;
  Size size;
  bool visible = false;
  bool focused = false;
  bool focusable = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool maximized = false;
};

enum class WindowEventKind { Focused, Unfocused, Moved, Resized, Destroyed };

// One monitor; its work area leaves out panels and docks. Physical pixels.
struct Monitor {
  std::string name;
  Position position;
  Size size;
  Position work_area_position;
  Size work_area_size;
  double scale_factor = 1.0;
};

// The answer to one command invocation: a JSON text, or the error text that rejects the call.
struct Reply {
  bool ok = true;
  std::string body;

  static Reply value(std::string json_text) { return {true, std::move(json_text)}; }
  static Reply rejection(std::string text) { return {false, std::move(text)}; }
};

// One call from a page: a command name with its argument object. `respond` answers it once.
struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  std::string window;   // the label of the calling window
  std::function<void(Reply)> respond;
};

// True when the handler took the invocation (it answers later); false leaves it to the shell,
// which rejects it as an unknown command.
using CommandHandler = std::function<bool(Invocation&)>;
using WindowEventHandler = std::function<void(const std::string& label, WindowEventKind kind)>;
// Another start of the application in this session asked this one to come forward.
using ActivationHandler = std::function<void()>;

// Who the application is to the desktop: its id (the name of its one instance on the session
// bus, and its desktop entry's), its name (the class of its windows, which the entry's
// StartupWMClass names) and its version.
struct AppIdentity {
  std::string id;
  std::string name;
  std::string version;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool checkable = false;  // drawn with a check mark that shows `checked`
  bool checked = false;
  bool separator = false;  // drawn as the menu's divider line; `text` stands in where none is drawn
};

// A left click on the tray icon: the pointer in physical pixels and the icon's rectangle, in
// physical pixels or, when `icon_logical`, in logical points of the monitor that holds it.
struct TrayClick {
  Position pointer;
  Position icon_position;
  Size icon_size;
  bool icon_logical = false;
};

// The tray icon's image: 8-bit RGBA rows, top to bottom, without padding.
struct TrayIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayClick& click)> on_click;
  TrayIcon icon{};      // the browser back end shows none
  std::string title{};  // the icon's name for the panel and screen readers; never drawn
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows by label.
  virtual core::TextResult<void> build_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
  virtual core::TextResult<void> show(std::string_view label) = 0;
  virtual core::TextResult<void> hide(std::string_view label) = 0;
  virtual core::TextResult<void> focus(std::string_view label) = 0;
  virtual core::TextResult<void> close(std::string_view label) = 0;
  // Physical pixels, as the monitors give them.
  virtual core::TextResult<void> set_position(std::string_view label, Position position) = 0;
  virtual core::TextResult<void> set_size(std::string_view label, Size size) = 0;
  virtual core::TextResult<void> set_focusable(std::string_view label, bool focusable) = 0;
  virtual core::TextResult<void> set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual core::TextResult<void> set_visible_on_all_workspaces(std::string_view label, bool all) = 0;

  // Sends an event with a payload (JSON text, kept as written) to every page.
  virtual core::TextResult<void> emit(std::string_view event, std::string_view payload_json) = 0;

  // Handlers; set before `run`.
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // Called on the main thread when a later start hands over to this one (the GTK back end
  // keeps one instance per session; the browser back end never calls it).
  virtual void set_activation_handler(ActivationHandler handler) = 0;

  virtual core::TextResult<void> build_tray(TrayConfig config) = 0;
  // Sets the check mark of a checkable menu item of the tray; safe from any thread.
  virtual core::TextResult<void> set_tray_item_checked(std::string_view item_id, bool checked) = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  // The application's own version ("0.1.0").
  virtual std::string version() const = 0;

  // Runs `work` on the thread that runs the event loop.
  virtual void run_on_main_thread(std::function<void()> work) = 0;
  // Runs `work` on the main thread after `delay`.
  virtual void run_later(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Ends the event loop; `run` then returns `code`.
  virtual void quit(int code) = 0;

  // Builds `windows`, calls `setup` and runs the event loop on the calling thread until
  // `quit`. A failed setup ends it at once with the setup's error.
  virtual core::TextResult<int> run(const std::vector<WindowConfig>& windows,
                                    const std::function<core::TextResult<void>(Shell&)>& setup) = 0;
};

}  // namespace tarnwick::gui
