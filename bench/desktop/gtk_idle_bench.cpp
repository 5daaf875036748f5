// velmora's idle cost on the GTK back end, on a private Xvfb (no GPU behind it) and session bus,
// with a helper child holding 50 listening sockets: the CPU share of the whole velmora tree
// (velmora, its WebKit processes and the scans' short runs, from /proc) over 20 s with the main
// window shown, against the same after the main window was closed as a window manager closes
// it. Prints both, their ratio, what each kind of process took, and whether the shown figure
// meets the goal; asserts nothing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/system/subprocess.h"
#include "private_desktop.h"
#include "process_tree.h"
#include "smoke.h"
#include "testing/child.h"
#include "testing/patience.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnwick;

constexpr const char* kSockets = "50";
const auto kSettle = bench::full_or_brief<std::chrono::seconds>(30s, 8s);  // the pages load and settle
const auto kSpan = bench::full_or_brief<std::chrono::seconds>(20s, 2s);
constexpr double kGoal = 0.10;  // of one core, with the main window shown

// The tree's CPU shares of one core over a span, by process name; the children that ran and
// ended meanwhile (the scans' lsof and ps runs) under their own key. A process of the tree
// that ended meanwhile counts no more.
struct Shares {
  std::map<std::string, double> by_name;
  double total() const {
    double sum = 0;
    for (const auto& [name, share] : by_name) sum += share;
    return sum;
  }
};

constexpr const char* kEndedChildren = "short runs (lsof, ps)";

Shares idle_shares(int root, std::chrono::seconds span) {
  const auto before = bench::tree_of(root);
  std::this_thread::sleep_for(span);
  Shares shares;
  for (const auto& [process, stat] : bench::tree_of(root)) {
    const auto earlier = before.find(process);
    const bool known = earlier != before.end();
    shares.by_name[stat.name] += (stat.own_seconds - (known ? earlier->second.own_seconds : 0.0)) / span.count();
    shares.by_name[kEndedChildren] +=
        (stat.ended_children_seconds - (known ? earlier->second.ended_children_seconds : 0.0)) / span.count();
  }
  return shares;
}

void print_shares(const char* phase, const Shares& shares) {
  std::printf("  %s:", phase);
  for (const auto& [name, share] : shares.by_name) std::printf(" %s %.1f%%,", name.c_str(), share * 100);
  std::printf(" together %.1f%%\n", shares.total() * 100);
}

// Asks the window titled `title` to close, as a window manager does (WM_DELETE_WINDOW).
bool close_window(const std::string& display_name, const std::string& title) {
  ::Display* x = XOpenDisplay(display_name.c_str());
  if (x == nullptr) return false;
  const Atom name_atom = XInternAtom(x, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool sent = false;
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count && !sent; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long length = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(x, children[i], name_atom, 0, 64, False, utf8, &type, &format, &length, &after, &value) !=
            Success ||
        value == nullptr) {
      continue;
    }
    const bool match = std::string(reinterpret_cast<char*>(value), length) == title;
    XFree(value);
    if (!match) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = children[i];
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(x, children[i], False, NoEventMask, &event) != 0;
  }
  if (children != nullptr) XFree(children);
  XSync(x, False);
  XCloseDisplay(x);
  return sent;
}

}  // namespace

int main() {
  const auto desktop = bench::PrivateDesktop::start();
  if (!desktop) return 1;
  // Only errors are logged: nothing fills the output pipe, which nobody reads.
  desktop->home().unset("TARNWICK_LOG");
  auto sockets = testing::start_helper("listen-many", kSockets);
  if (!sockets) return 1;
  core::subprocess::Options options;
  // The drawing mode is velmora's own choice: no WEBKIT_DISABLE_COMPOSITING_MODE here.
  options.extra_env = {"DISPLAY=" + desktop->display(), "NO_AT_BRIDGE=1"};
  auto velmora = core::subprocess::Child::spawn(VELMORA_PATH, {}, options);
  if (!velmora) {
    std::printf("velmora did not start: %s\n", velmora.error().to_string().c_str());
    return 1;
  }
  std::this_thread::sleep_for(kSettle);
  const Shares shown = idle_shares(velmora->pid(), kSpan);
  if (!close_window(desktop->display(), "Velmora")) {
    std::printf("no window titled Velmora to close\n");
    return 1;
  }
  std::this_thread::sleep_for(3s);
  const Shares closed = idle_shares(velmora->pid(), kSpan);
  std::printf(
      "velmora tree idle, %s sockets, %lld s each: main window shown %.1f%% of one core, closed %.1f%%, "
      "shown/closed %.2f\n",
      kSockets, static_cast<long long>(kSpan.count()), shown.total() * 100, closed.total() * 100,
      closed.total() > 0 ? shown.total() / closed.total() : 0.0);
  print_shares("shown", shown);
  print_shares("closed", closed);
  bench::print_verdict(shown.total() <= kGoal, "at most %.0f%% of one core shown", kGoal * 100);
  velmora->signal(SIGTERM);
  velmora->wait(testing::patient(10s));
  return 0;
}
