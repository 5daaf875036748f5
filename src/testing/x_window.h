#pragma once

#include <memory>
#include <optional>
#include <string>

// For tests of the desktop windows on a private X server: what the server says of a top-level
// window, and what a user does to one through a window manager, done by the test itself, since
// the server runs none.
namespace tarnwick::testing {

struct XWindowState {
  unsigned long id = 0;  // the X window, for tools that take one (xprop -id)
  bool viewable = false;
  int x = 0;  // its top-left corner on the screen, in the server's pixels
  int y = 0;
};

// The window titled `title`, a viewable one when there are several; nothing when no such
// window is there or the display cannot be opened.
std::optional<XWindowState> x_window(const std::string& display, const std::string& title);

// Asks the window titled `title` (as `x_window` finds it) to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when no such window is there or the display cannot be opened.
bool close_window(const std::string& display, const std::string& title);

// A panel's stand-in along the top of the screen, `height` pixels high over x in [left, left +
// width): a dock window that keeps that band (_NET_WM_STRUT_PARTIAL) and that the root lists in
// _NET_CLIENT_LIST, as a window manager lists the windows it manages. It goes with the object.
class XDock {
 public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<XDock> open(const std::string& display, int left, int width, int height);
  ~XDock();
  XDock(const XDock&) = delete;
  XDock& operator=(const XDock&) = delete;

 private:
  struct Parts;
  explicit XDock(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tarnwick::testing
