// The GTK back end's windows as a user meets them, on a private X server: a page whose web
// process dies comes back, the pages' script dialogs and downloads are the application's own,
// and the windows carry their title, icon, their page's least size and dark ground.
#include <gtest/gtest.h>

#include "gui/gtk/shell.h"
// After the test framework, whose names Xlib's macros would clash with.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/launch_config.h"
#include "gui/gtk/test_support.h"
#include "testing/display.h"
#include "testing/log_capture.h"
#include "testing/programs.h"

namespace tarnwick::gui::gtk {
namespace {

using test::evaluate;
using test::page_shows;
using test::pump_until;

constexpr const char* kStatus = "document.getElementById('status').textContent";

// The toplevel of a GTK type that is shown now, other than the application's own windows.
template <typename Check>
GtkWindow* shown_toplevel(Check is_kind) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    if (is_kind(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  return found;
}

GtkWindow* shown_message_dialog() {
  return shown_toplevel([](gpointer widget) { return GTK_IS_MESSAGE_DIALOG(widget); });
}

// The web processes this test process started: WebKit's children of it.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == "WebKitWebProces") {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The main window as velmora declares it, on the tests' own pages; every bridge call counted.
class GtkPageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkOptions options;
    options.pages = test::test_pages();
    shell_ = std::make_unique<GtkShell>(std::move(options));
    shell_->set_command_handler([this](Invocation& call) {
      if (call.command == "get_config") ++config_calls_;
      call.respond(Reply::rejection("answered"));
      return true;
    });
    ASSERT_TRUE(shell_->build_window(desktop::launch_config().windows.front()));
    ASSERT_TRUE(page_shows(window(), kStatus, "answered"));
  }

  GtkWindow* window() const { return shell_->gtk_window("main"); }

  std::unique_ptr<GtkShell> shell_;
  std::atomic<int> config_calls_{0};
};

TEST_F(GtkPageWindowTest, APageWhoseWebProcessDiesIsLoadedAgainAndCallsTheBridgeAgain) {
  testing::LogCapture logs;
  ASSERT_EQ(config_calls_, 1);
  const std::vector<pid_t> processes = web_processes();
  ASSERT_FALSE(processes.empty());
  for (const pid_t pid : processes) ASSERT_EQ(::kill(pid, SIGKILL), 0);

  EXPECT_TRUE(pump_until([&] { return config_calls_ == 2; }));
  EXPECT_TRUE(page_shows(window(), kStatus, "answered"));
  EXPECT_EQ(logs.messages(core::log::Level::Error, "tarnwick_gui::gtk::window"),
            std::vector<std::string>{"The page's web process crashed, loading the page again"});
}

TEST_F(GtkPageWindowTest, ScriptDialogsAreOurOwnTitledWithTheWindowsTitleAndAnswerThePage) {
  struct Case {
    const char* script;
    gint response;
    const char* answer;
  };
  const Case cases[] = {
      {"confirm('终止进程 node?')", GTK_RESPONSE_OK, "true"},
      {"confirm('终止进程 node?')", GTK_RESPONSE_CANCEL, "false"},
      {"alert('导出失败: x')", GTK_RESPONSE_OK, "undefined"},
  };
  for (const Case& c : cases) {
    // The page waits in its script until the dialog is answered, so the script runs later.
    ASSERT_EQ(evaluate(window(), std::string("window.__answer = 'none'; setTimeout(() => { window.__answer = String(") +
                                     c.script + ") }, 0); 'ok'"),
              "ok");
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = shown_message_dialog()) != nullptr; })) << c.script;
    EXPECT_STREQ(gtk_window_get_title(dialog), "Velmora");
    EXPECT_EQ(gtk_window_get_transient_for(dialog), window());
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_TRUE(page_shows(window(), "window.__answer", c.answer)) << c.script;
    EXPECT_TRUE(pump_until([&] { return shown_message_dialog() == nullptr; }));
  }
}

// What the history's export does: a file built in the page, offered through a download link.
constexpr const char* kOfferCsv =
    "{ const link = document.createElement('a');"
    "link.href = URL.createObjectURL(new Blob(['时间,操作类型\\n'], { type: 'text/csv;charset=utf-8;' }));"
    "link.download = 'history_1.csv'; document.body.appendChild(link); link.click(); link.remove(); } 'ok'";

TEST_F(GtkPageWindowTest, ADownloadIsSavedWhereTheUserChoosesAndCancellingWritesNothing) {
  gchar* made = g_dir_make_tmp("tarnwick-download-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::filesystem::path folder = made;
  g_free(made);
  for (const bool save : {false, true}) {
    ASSERT_EQ(evaluate(window(), kOfferCsv), "ok");
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] {
      return (chooser = shown_toplevel([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); })) != nullptr;
    }));
    EXPECT_EQ(gtk_window_get_transient_for(chooser), window());
    char* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(suggested, "history_1.csv");
    g_free(suggested);
    const std::filesystem::path target = folder / (save ? "saved.csv" : "never.csv");
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str()));
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), target.filename().c_str());
    GtkButton* button = GTK_BUTTON(
        gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), save ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL));
    // The chooser first loads the folder it was sent to, and drops a "Save" that comes before it
    // has: like a user, the test clicks again until the dialog goes.
    g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer*>(&chooser));
    for (int click = 0; chooser != nullptr && click < 60; ++click) {
      gtk_button_clicked(button);
      pump_until([&] { return chooser == nullptr; }, std::chrono::milliseconds(500));
    }
    if (chooser != nullptr) g_object_remove_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer*>(&chooser));
    ASSERT_EQ(chooser, nullptr);
    if (save) {
      std::string written;
      EXPECT_TRUE(pump_until([&] {
        std::ifstream in(target);
        written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return written == "时间,操作类型\n";
      })) << written;
    } else {
      pump_until([] { return false; }, std::chrono::milliseconds(500));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "never.csv"));
  std::filesystem::remove_all(folder);
  // The page stays where it was.
  EXPECT_EQ(evaluate(window(), "location.href"), "tarnwick://app/index.html");
}

// The save dialog of a download starts in the user's download folder as user-dirs.dirs names
// it, else in the home folder; never in the program's working folder.
TEST_F(GtkPageWindowTest, TheSaveDialogStartsInTheDownloadFolderElseInTheHomeFolder) {
  const std::filesystem::path home = g_get_home_dir();
  const std::filesystem::path dirs = std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs";
  std::filesystem::create_directories(dirs.parent_path());
  std::filesystem::create_directories(home / "下载");
  struct Case {
    const char* entry;  // the line of user-dirs.dirs; none: no such file
    std::filesystem::path start;
  };
  // GLib keeps a folder it once read when a later read of the file no longer names one, so the
  // cases without a download folder come first.
  const Case cases[] = {
      {nullptr, home},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home},
      // A folder that is not there.
      {"XDG_DOWNLOAD_DIR=\"$HOME/gone\"", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME/下载\"", home / "下载"},
  };
  for (const Case& c : cases) {
    if (c.entry != nullptr) {
      std::ofstream(dirs) << c.entry << "\n";
    } else {
      std::filesystem::remove(dirs);
    }
    g_reload_user_special_dirs_cache();
    ASSERT_EQ(evaluate(window(), kOfferCsv), "ok");
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] {
      return (chooser = shown_toplevel([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); })) != nullptr;
    }));
    std::string folder;
    EXPECT_TRUE(pump_until([&] {
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      folder = current != nullptr ? current : "";
      g_free(current);
      return folder == c.start.string();
    })) << (c.entry != nullptr ? c.entry : "no user-dirs.dirs")
        << ": " << folder;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until(
        [&] { return shown_toplevel([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }) == nullptr; }));
  }
  std::filesystem::remove(dirs);
  g_reload_user_special_dirs_cache();
}

TEST_F(GtkPageWindowTest, TheWindowCarriesItsTitleLeastSizeDarkGroundAndTheTraysImage) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window()));
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(surface));
  const Window xid = gdk_x11_window_get_xid(surface);
  // The title that task bars and window managers read.
  Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* name = nullptr;
  ASSERT_EQ(XGetWindowProperty(x, xid, XInternAtom(x, "_NET_WM_NAME", False), 0, 64, False, utf8, &type, &format,
                               &count, &after, &name),
            Success);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), count), "Velmora");
  XFree(name);

  // The least size is the page's: asked for less, the window keeps its page at 800 × 600, and
  // its least size for the window manager has the title bar on top.
  ASSERT_TRUE(shell_->set_size("main", {400, 300}));
  EXPECT_TRUE(page_shows(window(), "window.innerWidth + ' x ' + window.innerHeight", "800 x 600"))
      << evaluate(window(), "window.innerWidth + ' x ' + window.innerHeight").value_or("?");
  GtkAllocation page{};
  gtk_widget_get_allocation(GTK_WIDGET(test::view_of(window())), &page);
  EXPECT_EQ(page.width, 800);
  EXPECT_EQ(page.height, 600);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(x, xid, &hints, &supplied), 0);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_GE(hints.min_width, 800);
  EXPECT_GT(hints.min_height, 600);

  GdkRGBA ground{};
  webkit_web_view_get_background_color(test::view_of(window()), &ground);
  gchar* ground_text = gdk_rgba_to_string(&ground);
  EXPECT_STREQ(ground_text, "rgb(10,10,10)");
  g_free(ground_text);

  EXPECT_EQ(gtk_window_get_icon(window()), nullptr);
  TrayConfig tray;
  tray.icon = {std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
  ASSERT_TRUE(shell_->build_tray(std::move(tray)));
  GdkPixbuf* icon = gtk_window_get_icon(window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
  // Windows built later take it too.
  EXPECT_NE(gtk_window_get_default_icon_list(), nullptr);
}

constexpr const char* kPorts =
    R"({"ports":[{"port":5173,"protocol":"tcp","address":"127.0.0.1","process":{"pid":4242,"name":"node"},)"
    R"("cpu_usage":1.5,"memory_bytes":73400320,"is_favorite":true,"categories":[]},)"
    R"({"port":8080,"protocol":"tcp","address":"0.0.0.0","process":{"pid":5151,"name":"nginx"},)"
    R"("cpu_usage":0.0,"memory_bytes":8388608,"is_favorite":false,"categories":[]}],"count":2})";

// The application's own front end in the windows.
class GtkFrontEndWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_->set_command_handler([](Invocation& call) {
      call.respond(call.command == "list_ports" ? Reply::value(kPorts) : Reply::value("null"));
      return true;
    });
    for (const WindowConfig& config : desktop::launch_config().windows) ASSERT_TRUE(shell_->build_window(config));
  }

  GtkWindow* window(const char* label) const { return shell_->gtk_window(label); }

  std::unique_ptr<GtkShell> shell_ = std::make_unique<GtkShell>(GtkOptions{});
};

TEST_F(GtkFrontEndWindowTest, ThePagesAskForDarkControlsAndGtkDrawsItsPartsDark) {
  for (const char* label : {"main", "popover"}) {
    EXPECT_TRUE(page_shows(window(label), "getComputedStyle(document.documentElement).colorScheme", "dark")) << label;
  }
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
}

// A key pressed and let go on the keyboard, as GTK gets it from the X server for `window`, with
// the modifiers of `state` held (Shift+Tab comes as ISO_Left_Tab with Shift).
void press(GtkWindow* window, guint keyval, GdkModifierType state = static_cast<GdkModifierType>(0)) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// The popover opened after a click on Preferences (which hides it and leaves the focus on that
// button) takes typing into its search field, and Esc closes it.
TEST_F(GtkFrontEndWindowTest, EachShowingOfThePopoverPutsTheKeysIntoItsSearchField) {
  GtkWindow* popover = window("popover");
  const std::string in_search = "String(document.activeElement === document.querySelector('input'))";
  ASSERT_TRUE(page_shows(popover, "String(document.querySelector('input') !== null)", "true"));
  for (int showing = 0; showing < 2; ++showing) {
    ASSERT_TRUE(shell_->set_focusable("popover", true));
    ASSERT_TRUE(shell_->show("popover"));
    ASSERT_TRUE(shell_->focus("popover"));
    EXPECT_TRUE(pump_until([&] { return shell_->window_state("popover")->focused; }));
    EXPECT_EQ(gtk_window_get_focus(popover), GTK_WIDGET(test::view_of(popover)));
    EXPECT_TRUE(page_shows(popover, in_search, "true"))
        << "showing " << showing << ": "
        << evaluate(popover, "document.activeElement.className + ' ' + document.hasFocus()").value_or("?");
    press(popover, GDK_KEY_8);
    EXPECT_TRUE(page_shows(popover, "document.querySelector('input').value", std::string(showing + 1, '8')))
        << "showing " << showing;
    if (showing == 0) {
      // The click on Preferences leaves the focus on its button; then the window goes.
      ASSERT_EQ(evaluate(popover, "document.querySelector('.footer-button').focus(); 'ok'"), "ok");
      ASSERT_TRUE(shell_->hide("popover"));
    } else {
      press(popover, GDK_KEY_Escape);
    }
    EXPECT_TRUE(pump_until([&] { return !shell_->window_state("popover")->visible; })) << "showing " << showing;
    ASSERT_TRUE(shell_->focus("main"));
    // As a user's next click comes: after the page has learnt that it lost the focus.
    EXPECT_TRUE(page_shows(popover, "String(document.hasFocus())", "false")) << "showing " << showing;
  }
}

// What holds the popover's keyboard focus: a row's control as ":PORT control", else the text of
// the focused control, else its class.
constexpr const char* kPopoverFocus =
    "(e => e.dataset.control ? e.closest('[data-row-key]').querySelector('.port-badge').textContent + ' ' + "
    "e.dataset.control : (e.textContent.trim() || e.className))(document.activeElement)";

// Shows the popover with the keyboard, as a click on the tray icon does, and waits for the page
// to put the keys into the search field.
void show_with_keys(GtkShell& shell, GtkWindow* popover) {
  ASSERT_TRUE(shell.set_focusable("popover", true));
  ASSERT_TRUE(shell.show("popover"));
  ASSERT_TRUE(shell.focus("popover"));
  ASSERT_TRUE(page_shows(popover, kPopoverFocus, "search-input"));
}

// The popover from the keyboard alone, with the keys GTK gets from the X server: the rows are
// one Tab stop with the arrows moving between them, Tab goes round inside the page, and Enter in
// the search field goes to the first row. Shift+Tab reaches the page as the key "Unidentified"
// with the code "Tab"; taken for anything else, it moved the focus out of the web view, and the
// popover hid.
TEST_F(GtkFrontEndWindowTest, ThePopoverIsWorkedFromTheKeyboardWithoutLettingTheFocusOut) {
  GtkWindow* popover = window("popover");
  ASSERT_TRUE(page_shows(popover, "String(document.querySelectorAll('[data-row-key]').length)", "2"));
  show_with_keys(*shell_, popover);
  constexpr auto shift = GDK_SHIFT_MASK;
  const struct Step {
    guint key;
    GdkModifierType state;
    const char* focus;
  } steps[] = {
      {GDK_KEY_Tab, {}, ":5173 name"},
      {GDK_KEY_Down, {}, ":8080 name"},
      {GDK_KEY_Up, {}, ":5173 name"},
      {GDK_KEY_End, {}, ":8080 name"},
      {GDK_KEY_Home, {}, ":5173 name"},
      {GDK_KEY_Right, {}, ":5173 star"},
      {GDK_KEY_Right, {}, ":5173 kill"},
      {GDK_KEY_Down, {}, ":8080 kill"},
      {GDK_KEY_Left, {}, ":8080 name"},
      {GDK_KEY_Tab, {}, "偏好设置"},
      {GDK_KEY_Tab, {}, "退出"},
      {GDK_KEY_Tab, {}, "search-input"},
      {GDK_KEY_ISO_Left_Tab, shift, "退出"},
      {GDK_KEY_ISO_Left_Tab, shift, "偏好设置"},
      {GDK_KEY_ISO_Left_Tab, shift, ":8080 name"},
      {GDK_KEY_ISO_Left_Tab, shift, "search-input"},
      {GDK_KEY_ISO_Left_Tab, shift, "退出"},
      {GDK_KEY_Tab, {}, "search-input"},
      {GDK_KEY_Return, {}, ":5173 name"},
  };
  for (const Step& step : steps) {
    press(popover, step.key, step.state);
    EXPECT_TRUE(page_shows(popover, kPopoverFocus, step.focus))
        << gdk_keyval_name(step.key) << " should reach " << step.focus << ", got "
        << evaluate(popover, kPopoverFocus).value_or("?");
    EXPECT_TRUE(shell_->window_state("popover")->visible) << gdk_keyval_name(step.key) << " to " << step.focus;
    EXPECT_EQ(gtk_window_get_focus(popover), GTK_WIDGET(test::view_of(popover))) << step.focus;
  }
}

// Esc hides the popover wherever in it the focus is, and Enter on a row does what a click does:
// it opens the row's detail in the main window, and the popover hides.
TEST_F(GtkFrontEndWindowTest, EscClosesThePopoverFromAnywhereAndEnterOnARowOpensItsDetail) {
  std::atomic<int> shown_main{0};
  shell_->set_command_handler([&](Invocation& call) {
    if (call.command == "show_main_window") ++shown_main;
    call.respond(call.command == "list_ports" ? Reply::value(kPorts) : Reply::value("null"));
    return true;
  });
  GtkWindow* popover = window("popover");
  ASSERT_TRUE(page_shows(popover, "String(document.querySelectorAll('[data-row-key]').length)", "2"));
  const struct Case {
    const char* focus;
    std::vector<guint> keys;
    guint closing;
    int main_shown;
  } cases[] = {
      {"search-input", {}, GDK_KEY_Escape, 0},
      {":5173 name", {GDK_KEY_Tab}, GDK_KEY_Escape, 0},
      {":5173 kill", {GDK_KEY_Tab, GDK_KEY_Right, GDK_KEY_Right}, GDK_KEY_Escape, 0},
      {"退出", {GDK_KEY_Tab, GDK_KEY_Tab, GDK_KEY_Tab}, GDK_KEY_Escape, 0},
      {":8080 name", {GDK_KEY_Tab, GDK_KEY_Down}, GDK_KEY_Return, 1},
  };
  for (const Case& c : cases) {
    show_with_keys(*shell_, popover);
    for (const guint key : c.keys) press(popover, key);
    ASSERT_TRUE(page_shows(popover, kPopoverFocus, c.focus)) << evaluate(popover, kPopoverFocus).value_or("?");
    press(popover, c.closing);
    EXPECT_TRUE(pump_until([&] { return !shell_->window_state("popover")->visible; })) << c.focus;
    EXPECT_EQ(shown_main.exchange(0), c.main_shown) << c.focus;
    ASSERT_TRUE(shell_->focus("main"));
    EXPECT_TRUE(page_shows(popover, "String(document.hasFocus())", "false")) << c.focus;
  }
}

// Each closed select of the main window, in both languages, against the width WebKitGTK gives it
// unconstrained (text, padding and the toolkit's own arrow): "" when all show their longest
// choice whole, else the select and the two widths.
constexpr const char* kCutSelects =
    "Array.from(document.querySelectorAll('select')).map(s => {"
    "  const free = s.cloneNode(true);"
    "  free.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none';"
    "  s.parentElement.appendChild(free);"
    "  const needed = free.getBoundingClientRect().width; free.remove();"
    "  const width = s.getBoundingClientRect().width;"
    "  return width + 0.5 < needed ? `${s.dataset.testid} ${width}<${needed}` : '';"
    "}).filter(Boolean).join(', ')";

TEST_F(GtkFrontEndWindowTest, TheMainWindowsClosedSelectsShowTheirLongestChoiceInBothLanguages) {
  GtkWindow* main = window("main");
  ASSERT_TRUE(shell_->show("main"));
  for (const char* locale : {"zh-CN", "en-US"}) {
    evaluate(main, std::string("localStorage.setItem('locale', '") + locale +
                       "'); window.__before = 1; setTimeout(() => location.reload(), 0); 'ok'");
    ASSERT_TRUE(
        page_shows(main, "String(window.__before === undefined && !!document.querySelector('.app-layout'))", "true"));
    for (const char* view : {"daemon", "webhook", "settings"}) {
      ASSERT_EQ(evaluate(main, std::string("document.querySelector('[data-view=\"") + view + "\"]').click(); 'ok'"),
                "ok");
      ASSERT_TRUE(page_shows(main, "String(document.querySelectorAll('select').length > 0)", "true")) << view;
      EXPECT_EQ(evaluate(main, kCutSelects), "") << locale << " " << view;
    }
    // The settings view as a person sees it, kept with the build; a moment first for it to paint.
    pump_until([] { return false; }, std::chrono::milliseconds(1000));
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main)));
    const auto png =
        std::filesystem::path(TARNWICK_TEST_ARTIFACTS) / (std::string("velmora-settings-") + locale + ".png");
    EXPECT_TRUE(testing::screenshot(g_getenv("DISPLAY"), std::to_string(xid), png)) << png;
  }
}

// Pictures of both windows in both languages, kept under the build folder; none may be blank.
// Each is taken alone on the screen: without a compositor a picture shows whatever covers it.
TEST_F(GtkFrontEndWindowTest, PicturesOfBothWindowsInBothLanguages) {
  for (const char* locale : {"zh-CN", "en-US"}) {
    for (const char* label : {"main", "popover"}) {
      // The reload ends the script's page before it can answer.
      evaluate(window(label), std::string("localStorage.setItem('locale', '") + locale +
                                  "'); window.__before = 1; setTimeout(() => location.reload(), 0); 'ok'");
      ASSERT_TRUE(page_shows(
          window(label), "String(window.__before === undefined && !!document.querySelector('input, .header'))", "true"))
          << label;
    }
    const auto picture = [&](const char* label) {
      // A few frames for the view to paint what it shows.
      pump_until([] { return false; }, std::chrono::milliseconds(1500));
      const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window(label))));
      const auto png =
          std::filesystem::path(TARNWICK_TEST_ARTIFACTS) / (std::string("velmora-") + label + "-" + locale + ".png");
      ASSERT_TRUE(testing::screenshot(g_getenv("DISPLAY"), std::to_string(xid), png)) << label;
      EXPECT_GE(testing::distinct_colours(png), 8u) << label << " looks blank: " << png;
    };
    ASSERT_TRUE(shell_->show("main"));
    picture("main");
    ASSERT_TRUE(shell_->hide("main"));
    ASSERT_TRUE(shell_->show("popover"));
    ASSERT_TRUE(shell_->set_position("popover", {900, 40}));
    picture("popover");
    ASSERT_TRUE(shell_->hide("popover"));
  }
}

}  // namespace
}  // namespace tarnwick::gui::gtk
