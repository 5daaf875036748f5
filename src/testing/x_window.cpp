/*
 * Finds windows by title through Xlib, reports on one or asks it to close, and puts up a dock
 * window. The two lookups each open a connection of their own, search down from the root window
 * while errors are counted, and answer "not there" if one was. XDock instead keeps its connection
 * for as long as it lives, since the server destroys a client's windows when its connection
 * closes.
 */
#include "testing/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace tarnwick::testing {

namespace {

// A unique_ptr skips its deleter when it holds null, so a failed XOpenDisplay needs no care here.
struct Close {
  void operator()(Display* x) const { XCloseDisplay(x); }
};
using Connection = std::unique_ptr<Display, Close>;

// Windows come and go while a test looks at them (velmora builds and drops its own): a request
// about a window that is gone is an answer of "not there", where Xlib's default handler would end
// the test process. While one of these lives, the errors of its connection are counted instead.
int errors_seen = 0;
int count_error(Display*, XErrorEvent*) {
  ++errors_seen;
  return 0;
}

// The handler is set for the whole process and the count is a global that the constructor zeroes,
// so two of these must not overlap.
class CountedErrors {
 public:
  explicit CountedErrors(Display* x) : x_(x), previous_(XSetErrorHandler(count_error)) { errors_seen = 0; }
  ~CountedErrors() {
    // Errors arrive some time after their request. Waiting for them here keeps a late one from
    // reaching the restored handler.
    XSync(x_, False);
    XSetErrorHandler(previous_);
  }
  CountedErrors(const CountedErrors&) = delete;
  CountedErrors& operator=(const CountedErrors&) = delete;

  bool any() const {
    XSync(x_, False);
    return errors_seen != 0;
  }

 private:
  Display* x_;
  XErrorHandler previous_;
};

// Every window under `parent`, itself included, whose name is `title`.
void collect_named(Display* x, Window parent, const std::string& title, std::vector<Window>& found) {
  char* name = nullptr;
  if (XFetchName(x, parent, &name) != 0 && name != nullptr) {
    if (title == name) found.push_back(parent);
    // Xlib allocated the name, so it is freed whether or not it matched.
    XFree(name);
  }
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, parent, &root, &up, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i) collect_named(x, children[i], title, found);
  if (children != nullptr) XFree(children);
}

// IsViewable needs the window and its ancestors to be mapped; a mapped window under an unmapped
// parent does not count.
bool viewable(Display* x, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The window named `title`, a viewable one first (a toolkit may keep an unmapped window of the
// same name, such as a status icon's); 0 when none is.
Window named(Display* x, const std::string& title) {
  std::vector<Window> found;
  collect_named(x, DefaultRootWindow(x), title, found);
  for (const Window window : found) {
    if (viewable(x, window)) return window;
  }
  // With one unmapped match and one viewable match the loop returns the viewable one; an unmapped
  // match alone still comes back, so x_window can report it as not viewable.
  return found.empty() ? 0 : found.front();
}

}  // namespace

std::optional<XWindowState> x_window(const std::string& display, const std::string& title) {
  const Connection x(XOpenDisplay(display.c_str()));
  if (!x) return std::nullopt;
  // Declared after the connection and so destroyed before it, while the final XSync still has an
  // open display.
  const CountedErrors errors(x.get());
  const Window window = named(x.get(), title);
  if (window == 0) return std::nullopt;
  XWindowState state{window, viewable(x.get(), window)};
  Window child = 0;
  // A window's own position is relative to its parent, so its corner (0, 0) is translated to the
  // root's coordinates.
  XTranslateCoordinates(x.get(), window, DefaultRootWindow(x.get()), 0, 0, &state.x, &state.y, &child);
  if (errors.any()) return std::nullopt;  // gone while it was looked at
  return state;
}

bool close_window(const std::string& display, const std::string& title) {
  const Connection x(XOpenDisplay(display.c_str()));
  if (!x) return false;
  const CountedErrors errors(x.get());
  const Window window = named(x.get(), title);
  if (window == 0) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.get(), window, False, NoEventMask, &event);
  // True means that the request went out without an error, not that the window has closed; the
  // program decides that later.
  return !errors.any();
}

struct XDock::Parts {
  Connection x;
  Window window = 0;
};

std::unique_ptr<XDock> XDock::open(const std::string& display, int left, int width, int height) {
  Connection x(XOpenDisplay(display.c_str()));
  if (!x) return nullptr;
  Display* server = x.get();
  const Window root = DefaultRootWindow(server);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x2b3a55;
  const Window window =
      XCreateWindow(server, root, left, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
  XStoreName(server, window, "panel");
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, hence the type of
  // this and the next two values.
  const long dock = static_cast<long>(XInternAtom(server, "_NET_WM_WINDOW_TYPE_DOCK", False));
  XChangeProperty(server, window, XInternAtom(server, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // Index 2 is the height kept at the top, 8 and 9 its first and last column, both inclusive: left
  // 100, width 200 and height 30 give 30, 100 and 299.
  const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, left, left + width - 1, 0, 0};
  XChangeProperty(server, window, XInternAtom(server, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  const long client = static_cast<long>(window);
  XChangeProperty(server, root, XInternAtom(server, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&client), 1);
  // Mapped after the properties are set, so that whoever sees the window appear can already read
  // that it is a dock.
  XMapWindow(server, window);
  // Makes the server handle the requests before open returns, so other connections can find the
  // window at once.
  XSync(server, False);
  return std::unique_ptr<XDock>(new XDock(std::make_unique<Parts>(Parts{std::move(x), window})));
}

XDock::XDock(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

XDock::~XDock() {
  Display* server = parts_->x.get();
  // The list sits on the root window, which outlives this connection; left there, it would name a
  // destroyed window. The connection itself closes after this body, with parts_.
  XDeleteProperty(server, DefaultRootWindow(server), XInternAtom(server, "_NET_CLIENT_LIST", False));
  XDestroyWindow(server, parts_->window);
  XSync(server, False);
}

}  // namespace tarnwick::testing
