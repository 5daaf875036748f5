// Cross-process tests of velmora's tray: the real executable with its GTK back end on a private
// X server and a private session bus, where the test plays the panel (a StatusNotifierWatcher
// and its host) and reads the popover's real X window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/system/subprocess.h"
#include "desktop/placement.h"
#include "testing/display.h"
#include "testing/programs.h"
#include "testing/session_bus.h"
#include "testing/sni_watcher.h"
#include "testing/temp_home.h"
#include "testing/wait.h"
#include "testing/x_window.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using core::subprocess::Child;
using testing::eventually;
using testing::patient;
using testing::XWindowState;

constexpr auto kPatience = 30s;

class VelmoraTrayTest : public ::testing::Test {
 protected:
  // One screen of `screen` pixels; `env` is added to velmora's environment.
  explicit VelmoraTrayTest(const std::string& screen = "1280x800", std::vector<std::string> env = {})
      : display_(testing::Display::start(screen)), env_(std::move(env)) {}

  void SetUp() override {
    ASSERT_TRUE(display_) << "no private X server";
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    watcher_ = testing::SniWatcher::start(bus_.address());
    ASSERT_NE(watcher_, nullptr);
    home_.unset("WAYLAND_DISPLAY");
    core::subprocess::Options options;
    // No accessibility bus, and WebKit's software drawing: Xvfb has no GPU behind it.
    options.extra_env = {"DISPLAY=" + display_->name(), "TARNWICK_LOG=velmora::tray=info", "NO_AT_BRIDGE=1",
                         "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
    options.extra_env.insert(options.extra_env.end(), env_.begin(), env_.end());
    auto velmora = Child::spawn(VELMORA_PATH, {}, options);
    ASSERT_TRUE(velmora) << velmora.error().to_string();
    velmora_.emplace(std::move(*velmora));
    auto item = watcher_->wait_for_item(kPatience);
    ASSERT_TRUE(item) << "velmora registered no tray item: " << velmora_->wait(1s).stdout_text;
    item_ = *item;
  }

  // Reads velmora's output until a line with `text`.
  bool logged(const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + patient(kPatience);
         std::chrono::steady_clock::now() < deadline;) {
      auto line = velmora_->read_line(1s);
      if (line && line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::optional<XWindowState> popover() { return testing::x_window(display_->name(), "Velmora Popover"); }

  // Waits until the popover is shown at `expected`; `seen` says where it was instead.
  bool popover_shown_at(desktop::PixelPoint expected, std::string& seen) {
    std::optional<XWindowState> shown;
    const bool there = eventually(
        [&] {
          shown = popover();
          return shown && shown->viewable && shown->x == expected.x && shown->y == expected.y;
        },
        kPatience);
    seen = "expected (" + std::to_string(expected.x) + ", " + std::to_string(expected.y) + "), the window is " +
           (shown ? "at (" + std::to_string(shown->x) + ", " + std::to_string(shown->y) + ")" +
                        (shown->viewable ? "" : ", unmapped")
                  : std::string("not there"));
    return there;
  }

  testing::TempHome home_;
  std::optional<testing::Display> display_;
  std::vector<std::string> env_;
  testing::SessionBus bus_{home_.root()};
  std::unique_ptr<testing::SniWatcher> watcher_;
  std::optional<Child> velmora_;
  std::string item_;
};

TEST_F(VelmoraTrayTest, ActivateShowsThePopoverWherePlacementSaysThenHidesIt) {
  ASSERT_TRUE(watcher_->activate(item_, 1000, 5).get());
  ASSERT_TRUE(logged("Tray: Left click at PhysicalPosition { x: 1000.0, y: 5.0 }"));
  // The private server's one 1280 × 800 screen has no panels; the popover is 340 × 480, and the
  // host gives no geometry, so the icon is a 24-pixel square around the click.
  const gui::Monitor screen{"screen", {0, 0}, {1280, 800}, {0, 0}, {1280, 800}, 1.0};
  const desktop::PixelPoint expected =
      desktop::place_popover({{1000, 5}, {988, -7}, {24, 24}, false}, desktop::PixelSize{340, 480}, &screen);
  std::string seen;
  EXPECT_TRUE(popover_shown_at(expected, seen)) << seen;

  ASSERT_TRUE(watcher_->activate(item_, 1000, 5).get());
  EXPECT_TRUE(eventually(
      [&] {
        const auto hidden = popover();
        return hidden && !hidden->viewable;
      },
      kPatience));
  EXPECT_TRUE(logged("Hiding popover"));
}

// A 2560 × 1600 screen at GDK_SCALE=2: the host sends the click in logical units, half the
// screen's pixels, and the popover still lands beside it.
class VelmoraTrayAtScale2Test : public VelmoraTrayTest {
 protected:
  VelmoraTrayAtScale2Test() : VelmoraTrayTest("2560x1600", {"GDK_SCALE=2"}) {}
};

TEST_F(VelmoraTrayAtScale2Test, ActivateInLogicalUnitsPutsThePopoverBesideTheIcon) {
  // Without a window manager the focus goes back to the window under the pointer (at the
  // screen's centre), and the popover hides when it loses it: the main window, which fills this
  // screen at scale 2, is closed first, and the popover opens away from the centre.
  ASSERT_TRUE(eventually(
      [&] {
        const auto main = testing::x_window(display_->name(), "Velmora");
        return main && main->viewable;
      },
      kPatience));
  ASSERT_TRUE(testing::close_window(display_->name(), "Velmora"));
  ASSERT_TRUE(eventually(
      [&] {
        const auto main = testing::x_window(display_->name(), "Velmora");
        return !main || !main->viewable;
      },
      kPatience));
  ASSERT_TRUE(watcher_->activate(item_, 300, 5).get());
  ASSERT_TRUE(logged("Tray: Left click at PhysicalPosition { x: 600.0, y: 10.0 }"));
  // In physical pixels: the 24-point square around the click is 48 pixels, the 340 × 480
  // popover 680 × 960, centred under the square.
  const gui::Monitor screen{"screen", {0, 0}, {2560, 1600}, {0, 0}, {2560, 1600}, 2.0};
  const desktop::PixelPoint expected =
      desktop::place_popover({{600, 10}, {576, -14}, {48, 48}, false}, desktop::PixelSize{680, 960}, &screen);
  EXPECT_EQ(expected, (desktop::PixelPoint{260, 42}));
  std::string seen;
  EXPECT_TRUE(popover_shown_at(expected, seen)) << seen;
}

TEST_F(VelmoraTrayTest, MenuItemsShowPauseAndQuit) {
  const auto entries = watcher_->menu(item_, "/MenuBar").get();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "显示主窗口");
  // The divider is the host's own line, not a greyed-out "---".
  EXPECT_EQ(entries[2].type, "separator");
  EXPECT_EQ(entries[2].label, "");
  EXPECT_FALSE(entries[2].enabled);

  ASSERT_TRUE(watcher_->click(item_, "/MenuBar", entries[0].id).get());
  EXPECT_TRUE(logged("Tray: Show main window"));

  ASSERT_TRUE(watcher_->click(item_, "/MenuBar", entries[1].id).get());
  EXPECT_TRUE(logged("Tray: Toggle pause"));

  // velmora may end before its answer leaves; the exit is what counts.
  (void)watcher_->click(item_, "/MenuBar", entries[3].id).get();
  const auto ended = velmora_->wait(patient(kPatience));
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.status.code, 0) << ended.stderr_text;
  EXPECT_NE(ended.stdout_text.find("Tray: Quit application"), std::string::npos) << ended.stdout_text;
}

}  // namespace
}  // namespace tarnwick
