// The GTK back end on a private X server: the real embedded pages in real web views, their
// bridge, focus, closing, and pictures of the windows.
#include "gui/gtk/shell.h"

#include <gtest/gtest.h>
// After the test framework, whose names Xlib's macros would clash with.
#include <gdk/gdkx.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "gui/gtk/test_support.h"
#include "testing/display.h"
#include "testing/log_capture.h"
#include "testing/programs.h"

namespace tarnwick::gui::gtk {
namespace {

using namespace std::chrono_literals;
using test::evaluate;
using test::page_shows;
using test::pump_until;

constexpr const char* kStatus = "document.getElementById('status').textContent";

// Two windows like velmora's: a main window whose page extends under its title bar, and a
// popover that starts hidden, without decorations, transparent, above the others and out of the
// task bar.
std::vector<WindowConfig> windows() {
  WindowConfig main{.label = "main",
                    .url = "index.html",
                    .title = "Velmora",
                    .size = {1024, 768},
                    .center = true,
                    .title_bar_overlay = true,
                    .hidden_title = true,
                    .traffic_light_position = std::nullopt,
                    .min_size = std::nullopt};
  WindowConfig popover{.label = "popover",
                       .url = "/popover",
                       .title = "Velmora Popover",
                       .size = {340, 480},
                       .resizable = false,
                       .visible = false,
                       .decorations = false,
                       .transparent = true,
                       .always_on_top = true,
                       .skip_taskbar = true,
                       .focus = false,
                       .traffic_light_position = std::nullopt,
                       .min_size = std::nullopt};
  return {main, popover};
}

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkOptions options;
    options.pages = test::test_pages();
    options.opener = [this](const std::string& address) {
      std::lock_guard<std::mutex> hold(lock_);
      opened_.push_back(address);
    };
    shell_ = std::make_unique<GtkShell>(std::move(options));
    shell_->set_window_event_handler([this](const std::string& label, WindowEventKind kind) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.emplace_back(label, kind);
    });
    shell_->set_command_handler([](Invocation& call) {
      if (call.command == "get_config") {
        // Answered from another thread, as the application's commands are.
        std::thread([respond = call.respond, window = call.window] {
          respond(Reply::rejection("拒绝 " + window));
        }).detach();
        return true;
      }
      if (call.command == "echo") {
        call.respond(Reply::value(call.args.dump()));
        return true;
      }
      return false;
    });
    for (const WindowConfig& config : windows()) ASSERT_TRUE(shell_->build_window(config));
  }

  GtkWindow* window(const std::string& label) const { return shell_->gtk_window(label); }

  bool saw(const std::string& label, WindowEventKind kind) {
    return pump_until([&] {
      std::lock_guard<std::mutex> hold(lock_);
      return std::find(events_.begin(), events_.end(), std::make_pair(label, kind)) != events_.end();
    });
  }

  void forget_events() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

  std::unique_ptr<GtkShell> shell_;
  std::mutex lock_;
  std::vector<std::pair<std::string, WindowEventKind>> events_;
  std::vector<std::string> opened_;
};

TEST_F(GtkShellTest, BothPagesLoadFromTheTableAndTheirBridgeCallsAreAnsweredInTheirWindow) {
  // Each page asks for "get_config" as it starts; the rejection names the calling window.
  EXPECT_TRUE(page_shows(window("main"), kStatus, "拒绝 main")) << evaluate(window("main"), kStatus).value_or("?");
  EXPECT_TRUE(page_shows(window("popover"), kStatus, "拒绝 popover"));
  EXPECT_EQ(evaluate(window("main"), "window.__TARNWICK__.label"), "main");
  EXPECT_EQ(evaluate(window("popover"), "window.__TARNWICK__.label"), "popover");
  EXPECT_EQ(evaluate(window("main"), "location.href"), "tarnwick://app/index.html");
  // The module script and the stylesheet came through the scheme too.
  EXPECT_EQ(evaluate(window("main"), "getComputedStyle(document.body).backgroundColor"), "rgb(17, 20, 24)");

  // Events reach every page.
  ASSERT_TRUE(
      shell_->emit("port-update", R"({"ports":[{"port":80,"protocol":"tcp","process":{"pid":1,"name":"x"}}]})"));
  EXPECT_TRUE(page_shows(window("main"), kStatus, "1 个端口"));
  EXPECT_TRUE(page_shows(window("popover"), kStatus, "1 个端口"));
}

TEST_F(GtkShellTest, BridgeRoutesAnswerWithTheBrowserBackEndsStatusesAndPermissions) {
  ASSERT_TRUE(page_shows(window("main"), kStatus, "拒绝 main"));
  // The page's replies are collected by id instead of going to its bridge.
  ASSERT_TRUE(evaluate(window("main"),
                       "window.__seen = {}; window.__TARNWICK__.reply = (id, status, value) => {"
                       " window.__seen[id] = [status, value]; }; 'ok'"));
  struct Case {
    std::string route;
    std::string body;  // a JSON text
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"version", "null", R"([200,"0.1.0"])"},
      {"invoke/echo", R"({"a":1})", R"([200,{"a":1}])"},
      {"invoke/echo", "null", R"([200,{}])"},
      {"invoke/echo", "[1]", R"([400,"invalid args for command `echo`: the arguments are not a JSON object"])"},
      {"invoke/missing", "{}", R"([404,"command missing not found"])"},
      {"window/popover/hide", "null", R"([200,null])"},
      {"window/main/set-size", R"({"width":900,"height":700})", R"([200,null])"},
      {"window/main/set-size", R"({"width":-1,"height":700})",
       R"([400,"set-size needs a non-negative width and height"])"},
      {"window/main/show", "null", R"([403,"operation show is not permitted on window main"])"},
      {"window/main/set-position", R"({"x":0,"y":0})",
       R"([403,"operation set-position is not permitted on window main"])"},
      {"window/other/hide", "null", R"([403,"operation hide is not permitted on window other"])"},
      {"open", R"("file:///etc/passwd")", R"([403,"not permitted to open: file:///etc/passwd"])"},
      {"open", R"("https://example.com/docs")", R"([200,null])"},
      {"emit/toggle-pause", "null", R"([200,null])"},
      {"nowhere", "null", R"([404,"unknown bridge route: nowhere"])"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string message = "JSON.stringify({id: " + std::to_string(i + 1) +
                                ", route: " + nlohmann::json(cases[i].route).dump() + ", body: " + cases[i].body + "})";
    ASSERT_TRUE(
        evaluate(window("main"), "window.webkit.messageHandlers.tarnwick.postMessage(" + message + "); 'sent'"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    EXPECT_TRUE(page_shows(window("main"), "JSON.stringify(window.__seen[" + id + "])", cases[i].answer))
        << cases[i].route << " " << cases[i].body << ": "
        << evaluate(window("main"), "JSON.stringify(window.__seen[" + id + "])").value_or("?");
  }
  EXPECT_TRUE(pump_until([&] { return shell_->window_state("main")->size == (Size{900, 700}); }));
  EXPECT_TRUE(pump_until([&] {
    std::lock_guard<std::mutex> hold(lock_);
    return opened_ == std::vector<std::string>{"https://example.com/docs"};
  }));
}

TEST_F(GtkShellTest, MalformedMessagesAreLoggedAndDropped) {
  testing::LogCapture log;
  ASSERT_TRUE(page_shows(window("main"), kStatus, "拒绝 main"));
  for (const char* message : {"'not json'", "JSON.stringify({route: 'version'})",
                              "JSON.stringify({id: 0, route: 'version'})", "JSON.stringify({id: 1})", "42"}) {
    ASSERT_TRUE(evaluate(window("main"),
                         std::string("window.webkit.messageHandlers.tarnwick.postMessage(") + message + "); 'sent'"));
  }
  const auto errors = [&](const char* target) { return log.messages(core::log::Level::Error, target); };
  EXPECT_TRUE(pump_until([&] { return errors("tarnwick_gui::gtk").size() == 4; }));
  EXPECT_EQ(errors("tarnwick_gui::gtk"), std::vector<std::string>(4, "Dropped a bridge message"));
  EXPECT_EQ(errors("tarnwick_gui::gtk::window"), std::vector<std::string>{"A bridge message is not a text"});
}

TEST_F(GtkShellTest, APageCannotLeaveTheApplicationsOrigin) {
  testing::LogCapture log;
  ASSERT_TRUE(page_shows(window("main"), kStatus, "拒绝 main"));
  // Another host of the scheme, and a link to the web (loopback by IP, so that even a failing
  // refusal resolves no name).
  ASSERT_TRUE(evaluate(window("main"), "location.href = 'tarnwick://other/page'; 'went'"));
  ASSERT_TRUE(evaluate(window("main"),
                       "const a = document.createElement('a'); a.href = 'http://127.0.0.1:9/';"
                       " document.body.append(a); a.click(); 'clicked'"));
  const auto refused = [&] { return log.messages(core::log::Level::Warn, "tarnwick_gui::gtk::window"); };
  EXPECT_TRUE(pump_until([&] { return !refused().empty(); }));
  // The web page is never loaded either (WebKit may refuse it before asking).
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(refused()[0], "Not leaving the application's pages");
  EXPECT_EQ(evaluate(window("main"), "location.href"), "tarnwick://app/index.html");
  EXPECT_EQ(evaluate(window("main"), "String(window.__TARNWICK__.label)"), "main");
}

TEST_F(GtkShellTest, FocusChangesBetweenWindowsAreReported) {
  ASSERT_TRUE(saw("main", WindowEventKind::Focused));
  ASSERT_TRUE(shell_->show("popover"));
  ASSERT_TRUE(shell_->focus("popover"));
  EXPECT_TRUE(saw("popover", WindowEventKind::Focused));
  EXPECT_TRUE(saw("main", WindowEventKind::Unfocused));
  EXPECT_TRUE(shell_->window_state("popover")->focused);

  forget_events();
  ASSERT_TRUE(shell_->focus("main"));
  EXPECT_TRUE(saw("popover", WindowEventKind::Unfocused));
  EXPECT_FALSE(shell_->window_state("popover")->focused);
}

TEST_F(GtkShellTest, ClosingAWindowAsTheWindowManagerDoesDestroysItAndFreesItsLabel) {
  ASSERT_TRUE(page_shows(window("main"), kStatus, "拒绝 main"));
  gtk_window_close(window("main"));
  EXPECT_TRUE(saw("main", WindowEventKind::Destroyed));
  EXPECT_FALSE(shell_->has_window("main"));
  EXPECT_EQ(shell_->show("main").error(), "window main not found");

  ASSERT_TRUE(shell_->build_window(windows()[0]));
  EXPECT_FALSE(shell_->build_window(windows()[0]));
  EXPECT_TRUE(page_shows(window("main"), kStatus, "拒绝 main"));
}

TEST_F(GtkShellTest, CallsFromOtherThreadsRunOnTheMainLoop) {
  std::optional<WindowState> state;
  bool later = false;
  std::thread caller([&] {
    state = shell_->window_state("popover");
    shell_->run_later(20ms, [&] { later = true; });
  });
  ASSERT_TRUE(pump_until([&] { return later; }));
  caller.join();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size, (Size{340, 480}));
  EXPECT_FALSE(state->visible);
  EXPECT_EQ(shell_->monitors().size(), 1u);
  EXPECT_EQ(shell_->monitors()[0].size, (Size{1280, 800}));
}

// The main loop outlives a shell: what the shell queued on it before it went (a window event, an
// event for the pages, a quit, the application's work) and a bridge answer that comes after it
// must then do nothing, and reach none of its freed parts.
TEST(GtkShellLifetime, WorkLeftOnTheMainLoopByAShellThatWentDoesNothing) {
  std::atomic<int> reached{0};
  std::function<void(Reply)> late_answer;
  {
    GtkOptions options;
    options.pages = test::test_pages();
    GtkShell shell(std::move(options));
    shell.set_window_event_handler([&](const std::string&, WindowEventKind) { ++reached; });
    shell.set_command_handler([&](Invocation& call) {
      if (call.command != "get_config") return false;
      late_answer = call.respond;
      return true;
    });
    ASSERT_TRUE(shell.build_window(windows().front()));
    ASSERT_TRUE(pump_until([&] { return late_answer != nullptr && shell.window_state("main")->visible; }));
    pump_until([] { return false; }, 300ms);

    // A focus change queues its event for the loop; the shell goes before the loop turns.
    GtkWidget* window = GTK_WIDGET(shell.gtk_window("main"));
    const bool focused = shell.window_state("main")->focused;
    reached = 0;
    GdkEvent* change = gdk_event_new(GDK_FOCUS_CHANGE);
    change->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    change->focus_change.in = focused ? FALSE : TRUE;
    gtk_widget_send_focus_change(window, change);
    gdk_event_free(change);
    EXPECT_TRUE(shell.emit("port-update", "null"));
    shell.run_on_main_thread([&] { reached += 100; });
    shell.run_later(1ms, [&] { reached += 100; });
    shell.quit(3);
  }
  late_answer(Reply::value("null"));
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(reached, 0);
}

TEST_F(GtkShellTest, RunEndsWithTheCodeOfAQuitAskedDuringSetup) {
  GtkShell shell{GtkOptions{}};
  auto ran = shell.run({}, [](Shell& s) -> core::TextResult<void> {
    s.run_later(10ms, [&s] { s.quit(3); });
    return {};
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 3);
}

// Pictures of both windows, kept under the build folder; neither may be blank. Each is taken
// alone on the screen: without a compositor a window's picture shows whatever covers it.
TEST_F(GtkShellTest, ScreenshotsOfBothWindowsAreNotBlank) {
  ASSERT_TRUE(page_shows(window("main"), kStatus, "拒绝 main"));
  ASSERT_TRUE(page_shows(window("popover"), kStatus, "拒绝 popover"));
  ASSERT_TRUE(
      shell_->emit("port-update", R"({"ports":[{"port":5173,"protocol":"tcp","process":{"pid":42,"name":"vite"}}]})"));
  const auto picture = [&](const char* label) {
    ASSERT_TRUE(page_shows(window(label), kStatus, "1 个端口"));
    // A few frames for the view to paint what it shows.
    pump_until([] { return false; }, 1500ms);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window(label))));
    const auto png = std::filesystem::path(TARNWICK_TEST_ARTIFACTS) / (std::string("gtk-") + label + ".png");
    ASSERT_TRUE(testing::screenshot(g_getenv("DISPLAY"), std::to_string(xid), png)) << label;
    EXPECT_GE(testing::distinct_colours(png), 8u) << label << " looks blank: " << png;
  };
  picture("main");
  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_TRUE(shell_->show("popover"));
  ASSERT_TRUE(shell_->set_position("popover", {900, 40}));
  picture("popover");
}

}  // namespace
}  // namespace tarnwick::gui::gtk
