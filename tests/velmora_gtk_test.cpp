// Cross-process tests of velmora with a display: the real executable on a private Xvfb and a
// private session bus, in a temporary home. It takes the GTK back end, loads both pages from the
// embedded table and answers the main page's bridge call; without a usable display it serves the
// browser back end instead. It runs once per session, and its windows carry its icon and the
// class its desktop entry names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/system/subprocess.h"
#include "testing/display.h"
#include "testing/patience.h"
#include "testing/programs.h"
#include "testing/quit_signals.h"
#include "testing/session_bus.h"
#include "testing/temp_home.h"
#include "testing/wait.h"
#include "testing/x_window.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using core::subprocess::Child;

// Windows map slowly on a loaded machine.
constexpr std::chrono::milliseconds kWindowPatience = 30s;

class VelmoraGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_);
    ASSERT_FALSE(bus_.address().empty()) << bus_.failure();
    home_.unset("WAYLAND_DISPLAY");
  }

  Child start(std::vector<std::string> env) {
    core::subprocess::Options options;
    options.extra_env = {"TARNWICK_LOG=info,tarnwick_gui::gtk=debug", "NO_AT_BRIDGE=1",
                         "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
    options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
    auto child = Child::spawn(VELMORA_PATH, {}, options);
    EXPECT_TRUE(child) << child.error().to_string();
    return std::move(*child);
  }

  // Reads lines until each pattern has matched one, or 60 s (scaled for this machine) pass; returns what was read.
  static std::string read_until(Child& child, const std::vector<std::regex>& patterns) {
    std::string seen;
    std::vector<bool> matched(patterns.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + testing::patient(60s);
    while (std::find(matched.begin(), matched.end(), false) != matched.end() &&
           std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_line(1s);
      if (!line) continue;
      seen += *line + "\n";
      for (std::size_t i = 0; i < patterns.size(); ++i)
        matched[i] = matched[i] || std::regex_search(*line, patterns[i]);
    }
    return seen;
  }

  testing::TempHome home_;
  std::optional<testing::Display> display_ = testing::Display::start();
  testing::SessionBus bus_{home_.root()};
};

TEST_F(VelmoraGtkTest, TakesTheGtkBackEndLoadsBothPagesAndAnswersTheMainPagesBridgeCall) {
  Child velmora = start({"DISPLAY=" + display_->name()});
  const std::string seen = read_until(
      velmora, {std::regex(R"(Page loaded window="main" uri="tarnwick://app/index\.html")"),
                std::regex(R"(Page loaded window="popover" uri="tarnwick://app/popover")"),
                std::regex(R"(Bridge call answered window="main" route="invoke/list_ports" id=\d+ status=200)"),
                std::regex("GUI setup complete")});
  EXPECT_NE(seen.find(R"(window="main" uri="tarnwick://app/index.html")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(window="popover" uri="tarnwick://app/popover")"), std::string::npos) << seen;
  // The main window lists the ports as it starts.
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(window="main" route="invoke/list_ports" id=\d+ status=200)")))
      << seen;
  // No browser address: the first line is the start-up log.
  EXPECT_EQ(seen.find("http://127.0.0.1:"), std::string::npos) << seen;

  // The screen as a person sees it, the main window alone on it, kept with the build; taken
  // again until the page has painted. The window's frame and title bar alone show some forty
  // colours, the page's text and icons thousands.
  constexpr std::size_t kPaintedColours = 256;
  const auto png = std::filesystem::path(TARNWICK_TEST_ARTIFACTS) / "velmora-main.png";
  bool taken = false;
  testing::eventually(
      [&] {
        taken = testing::screenshot(display_->name(), "root", png);
        return taken && testing::distinct_colours(png) >= kPaintedColours;
      },
      kWindowPatience);
  ASSERT_TRUE(taken);
  EXPECT_GE(testing::distinct_colours(png), kPaintedColours) << png;
}

// A session that logs out, a service manager and Ctrl-C end velmora as its own "quit_app" does.
TEST_F(VelmoraGtkTest, SigtermAndSigintEndItAsQuitAppDoesWithZero) {
  for (const auto& [number, received] : testing::kQuitSignals) {
    Child velmora = start({"DISPLAY=" + display_->name()});
    const std::string started =
        read_until(velmora, {std::regex("GUI setup complete"), std::regex(R"(Page loaded window="main")")});
    ASSERT_NE(started.find("GUI setup complete"), std::string::npos) << started;
    ASSERT_TRUE(velmora.signal(number));
    EXPECT_TRUE(testing::ended_as_quit_app(velmora.wait(testing::patient(30s)), received)) << received;
  }
}

TEST_F(VelmoraGtkTest, ServesTheBrowserBackEndWhenAskedOrWhenTheDisplayCannotBeOpened) {
  struct Case {
    std::vector<std::string> env;
    bool logs_fallback;
  };
  // A display number that no server here uses, next to the private one.
  const std::vector<Case> cases = {{{"DISPLAY=" + display_->name(), "VELMORA_SHELL=browser"}, false},
                                   {{"DISPLAY=:65001"}, true}};
  for (const Case& c : cases) {
    Child velmora = start(c.env);
    const auto first = velmora.read_line(testing::patient(30s));
    ASSERT_TRUE(first) << c.env.back();
    EXPECT_TRUE(std::regex_match(*first, std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})"))) << *first;
    const std::string seen = read_until(velmora, {std::regex("GUI setup complete")});
    EXPECT_EQ(seen.find("Cannot open the desktop windows, serving the pages for a browser instead: GTK cannot open "
                        "the display :65001") != std::string::npos,
              c.logs_fallback)
        << seen;
  }
}

TEST_F(VelmoraGtkTest, ASecondStartShowsTheFirstOnesMainWindowAndEndsWithZero) {
  const std::vector<std::string> env{"DISPLAY=" + display_->name()};
  Child first = start(env);
  read_until(first, {std::regex("GUI setup complete")});
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto main = testing::x_window(display_->name(), "Velmora");
        return main && main->viewable;
      },
      kWindowPatience));
  // The user closes the main window; the tray keeps velmora running.
  ASSERT_TRUE(testing::close_window(display_->name(), "Velmora"));
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto main = testing::x_window(display_->name(), "Velmora");
        return !main || !main->viewable;
      },
      kWindowPatience));

  Child second = start(env);
  const auto ended = second.wait(testing::patient(60s));
  ASSERT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.status.code, 0) << ended.stderr_text;
  EXPECT_NE(ended.stdout_text.find("Another instance runs in this session; it was asked to show its main window"),
            std::string::npos)
      << ended.stdout_text;
  EXPECT_EQ(ended.stdout_text.find("GUI setup complete"), std::string::npos) << ended.stdout_text;

  // The first one builds its main window anew, as the tray's "show" does: titled "Tarnwick".
  const std::string seen = read_until(first, {std::regex("Another start asked for the main window")});
  EXPECT_NE(seen.find("Another start asked for the main window"), std::string::npos) << seen;
  EXPECT_TRUE(testing::eventually(
      [&] {
        const auto main = testing::x_window(display_->name(), "Tarnwick");
        return main && main->viewable;
      },
      kWindowPatience));
}

// What a window list reads of the main window: its icon at the usual sizes (_NET_WM_ICON) and its
// class, which the desktop entry's StartupWMClass names, so the list finds the entry.
TEST_F(VelmoraGtkTest, TheMainWindowCarriesItsIconAtTheUsualSizesAndTheClassItsEntryNames) {
  Child velmora = start({"DISPLAY=" + display_->name()});
  read_until(velmora, {std::regex("GUI setup complete")});
  std::optional<testing::XWindowState> main;
  ASSERT_TRUE(testing::eventually(
      [&] {
        main = testing::x_window(display_->name(), "Velmora");
        return main && main->viewable;
      },
      kWindowPatience));
  auto read = core::subprocess::run(
      "xprop", {"-display", display_->name(), "-id", std::to_string(main->id), "WM_CLASS", "_NET_WM_ICON"}, {{}, 30s});
  ASSERT_TRUE(read && read->status.success());
  const std::string& props = read->stdout_text;

  std::set<int> sizes;
  const std::regex icon(R"(Icon \((\d+) x \1\):)");
  for (auto it = std::sregex_iterator(props.begin(), props.end(), icon); it != std::sregex_iterator(); ++it) {
    sizes.insert(std::stoi((*it)[1]));
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128})) << props.substr(0, 300);

  std::smatch wm_class;
  ASSERT_TRUE(std::regex_search(props, wm_class, std::regex(R"re(WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)")re")))
      << props;
  EXPECT_EQ(wm_class[1], "velmora");
  std::ifstream entry(TARNWICK_DESKTOP_ENTRY);
  std::string startup_class;
  for (std::string line; std::getline(entry, line);) {
    if (line.starts_with("StartupWMClass=")) startup_class = line.substr(std::string("StartupWMClass=").size());
  }
  EXPECT_EQ(startup_class, wm_class[2]);
  EXPECT_EQ(startup_class, "Velmora");
}

}  // namespace
}  // namespace tarnwick
