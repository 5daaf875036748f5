#include "desktop/commands/ports.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/base/text.h"
#include "core/history/records.h"
#include "core/history/sqlite.h"
#include "core/settings/file.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/concurrently.h"
#include "testing/desktop_app.h"
#include "testing/files.h"
#include "testing/http_receiver.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/process_counts.h"
#include "testing/processes.h"
#include "testing/wait.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using core::log::Level;
namespace fs = std::filesystem;

constexpr std::uint32_t kNobodysPid = 4194305;  // above Linux's pid limit
constexpr const char* kTarget = "velmora::commands::ports";

class PortCommands : public ::testing::Test {
 protected:
  Json call_ok(const std::string& name, Json args) {
    auto reply = app_.call(name, std::move(args));
    EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->body : "unknown");
    return reply && reply->ok ? Json::parse(reply->body) : Json();
  }
  std::string call_error(const std::string& name, Json args) {
    auto reply = app_.call(name, std::move(args));
    EXPECT_TRUE(reply && !reply->ok) << name;
    return reply ? reply->body : "";
  }

  std::vector<core::KillLogEntry> kill_rows() {
    auto db = app_.resources().database();
    EXPECT_TRUE(db) << db.error();
    auto rows = core::query_kill_logs(**db, 10);
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? *rows : std::vector<core::KillLogEntry>{};
  }

  void save(const core::AppConfig& config) {
    auto manager = core::ConfigManager::locate();
    ASSERT_TRUE(manager && manager->save(config));
  }
  // One enabled webhook to `receiver` that takes "port.killed".
  void hook_to(const testing::HttpReceiver& receiver) {
    core::AppConfig config;
    core::WebhookConfigEntry entry;
    entry.id = "hook";
    entry.name = "hook";
    entry.url = receiver.url("/hook");
    entry.events = {"port.killed"};
    config.webhooks.push_back(entry);
    save(config);
  }
  static Json killed_hook(const testing::HttpReceiver& receiver) {
    Json found;
    receiver.wait_until([&](const std::vector<testing::Seen>& seen) {
      for (const auto& request : seen) {
        Json body = Json::parse(request.body, nullptr, false);
        if (body.is_object() && body.value("event", "") == "port.killed") found = body;
      }
      return !found.is_null();
    });
    return found;
  }

  // The process name a list shows for `pid`.
  static std::string name_of(std::uint32_t pid) {
    const core::ProcTable table = core::ProcTable::read(std::vector<std::uint32_t>{pid});
    const core::ProcessRecord* process = table.find(pid);
    return process ? process->name : "";
  }

  static std::vector<Json> entries_of(const Json& list, std::uint32_t pid) {
    std::vector<Json> out;
    for (const Json& entry : list["ports"]) {
      if (entry["process"]["pid"] == pid) out.push_back(entry);
    }
    return out;
  }

  testing::TestApp app_;
};

TEST_F(PortCommands, ListPortsMarksAChildsPortOverBothTransports) {
  auto helper = testing::start_helper("listen");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  const core::Uuid category = core::Uuid::new_v4();
  core::AppConfig config;
  config.favorites = {port};
  config.watch_list.push_back(core::WatchEntry{port, true, {}});
  core::Category made;
  made.id = category;
  made.name = "dev";
  config.categories.push_back(made);
  config.port_categories.push_back(core::PortCategoryMapping{port, {category}});
  save(config);

  const Json list = call_ok("list_ports", Json::object());
  EXPECT_EQ(list["count"], list["ports"].size());
  const std::vector<Json> mine = entries_of(list, pid);
  ASSERT_EQ(mine.size(), 2u) << list.dump();
  EXPECT_EQ(mine[0]["protocol"], "tcp");
  EXPECT_EQ(mine[1]["protocol"], "udp");
  for (const Json& entry : mine) {
    EXPECT_EQ(entry["port"], port);
    EXPECT_EQ(entry["is_favorite"], true);
    EXPECT_EQ(entry["is_watched"], true);
    EXPECT_EQ(entry["categories"], Json::array({category.to_string()}));
  }
  // Members in declared order.
  auto raw = app_.call("list_ports");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body.rfind("{\"ports\":", 0), 0u);
}

TEST_F(PortCommands, ListPortsWithUnreadableSettingsStillListsWithoutMarks) {
  auto helper = testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  fs::create_directories(app_.home().root() / "settings" / "config.toml");  // a folder where the file should be
  testing::LogCapture log(Level::Debug);

  const Json list = call_ok("list_ports", Json::object());
  const std::vector<Json> mine = entries_of(list, pid);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["is_favorite"], false);
  EXPECT_EQ(mine[0]["categories"], Json::array());
  const auto lines = log.messages(Level::Debug, kTarget);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Command: list_ports");
  EXPECT_EQ(lines[1].rfind("FavoritesManager init failed: config error: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("WatchManager init failed: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("CategoryManager init failed: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines.size(), 4u + std::min<std::size_t>(3, list["ports"].size()));
  EXPECT_EQ(lines[4].rfind("Port[0]: ", 0), 0u) << lines[4];
}

// The answer is kept while the scan and the settings stay as they were; an edit of the file by
// another process (in place, of the same size, at once) or by velmora itself shows in the very
// next list.
TEST_F(PortCommands, ListPortsShowsEveryEditOfTheSettingsInTheNextList) {
  auto helper = testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  const fs::path file = app_.home().root() / "settings" / "config.toml";
  const auto listed = [&] {
    const std::vector<Json> mine = entries_of(call_ok("list_ports", Json::object()), pid);
    EXPECT_EQ(mine.size(), 1u);
    return mine.empty() ? Json() : mine[0];
  };
  // Written in place by a shell, as an editor would; a neighbouring port has as many digits.
  fs::create_directories(file.parent_path());
  const auto written_by_another_process = [&](const std::string& text) {
    auto wrote = core::subprocess::run("sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", text, file.string()});
    ASSERT_TRUE(wrote && wrote->status.success());
  };
  written_by_another_process("favorites = [" + std::to_string(port ^ 1) + "]\n");
  EXPECT_EQ(listed()["is_favorite"], false);
  written_by_another_process("favorites = [" + std::to_string(port) + "]\n");
  EXPECT_EQ(listed()["is_favorite"], true);

  EXPECT_EQ(call_ok("toggle_favorite", {{"port", port}})["is_favorite"], false);
  EXPECT_EQ(listed()["is_favorite"], false);

  const std::string category = core::Uuid::new_v4().to_string();
  written_by_another_process("[[watch_list]]\nport = " + std::to_string(port) +
                             "\nenabled = true\n[[categories]]\nid = \"" + category +
                             "\"\nname = \"dev\"\n[[port_categories]]\nport = " + std::to_string(port) +
                             "\ncategory_ids = [\"" + category + "\"]\n");
  const Json entry = listed();
  EXPECT_EQ(entry["is_watched"], true);
  EXPECT_EQ(entry["categories"], Json::array({category}));
}

// A listener the list showed is ended and the kill recorded and announced; one that has exited
// since, while nobody took its port, counts as ended in the same way.
TEST_F(PortCommands, KillPortEndsTheListenerLogsItAndTellsTheWebhook) {
  for (const bool exited_since : {false, true}) {
    SCOPED_TRACE(exited_since ? "the listener exited since the list" : "the listener runs");
    testing::HttpReceiver receiver;
    hook_to(receiver);
    auto helper = testing::start_helper("listen");
    ASSERT_TRUE(helper);
    const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
    const auto pid = static_cast<std::uint32_t>(helper->child.pid());
    const std::string name = name_of(pid);
    // The list read before the kill (a scan of its own, not the last case's) is kept for the
    // next reader; the kill takes the ended process out of it.
    app_.resources().recent_scan().forget();
    ASSERT_EQ(entries_of(call_ok("list_ports", Json::object()), pid).size(), 2u);
    if (exited_since) {
      ASSERT_TRUE(helper->child.signal(SIGKILL));
      helper->child.wait();
    }

    EXPECT_EQ(call_ok("kill_port", {{"port", port}, {"force", false}}),
              (Json{{"success", true}, {"message", "进程 " + name + " 已终止"}}));
    if (!exited_since) {
      EXPECT_EQ(helper->child.wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGTERM);
    }
    EXPECT_EQ(entries_of(call_ok("list_ports", Json::object()), pid), std::vector<Json>{});

    const auto rows = kill_rows();  // newest first
    ASSERT_EQ(rows.size(), exited_since ? 2u : 1u);
    EXPECT_EQ(rows[0].port, port);
    EXPECT_EQ(rows[0].pid, pid);
    EXPECT_EQ(rows[0].process_name, name);
    EXPECT_FALSE(rows[0].force_kill);
    EXPECT_TRUE(rows[0].success);
    EXPECT_EQ(rows[0].error_message, std::nullopt);

    const Json hook = killed_hook(receiver);
    EXPECT_EQ(hook["port"], port);
    EXPECT_EQ(hook["pid"], pid);
    EXPECT_EQ(hook["process_name"], name);
    EXPECT_EQ(hook["extra"], (Json{{"force", false}, {"success", true}}));
  }
}

TEST_F(PortCommands, KillPortOfAPortNobodyHoldsIsNotFoundAndLeavesNoRow) {
  auto helper = testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  ASSERT_TRUE(helper->child.signal(SIGKILL));
  helper->child.wait();
  EXPECT_EQ(call_error("kill_port", {{"port", port}, {"force", true}}), "端口 " + std::to_string(port) + " 未找到");
  EXPECT_TRUE(kill_rows().empty());
}

TEST_F(PortCommands, KillPortTakesTheHolderFromTheKeptListWithoutALookup) {
  auto helper = testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  ASSERT_EQ(entries_of(call_ok("list_ports", Json::object()), pid).size(), 1u);
  // lsof cannot run now: the kept list names the holder and the kernel's tables confirm it.
  testing::TempHome no_tools;
  no_tools.set("PATH", no_tools.root());
  EXPECT_EQ(call_ok("kill_port", {{"port", port}, {"force", false}})["success"], true);
  EXPECT_EQ(helper->child.wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGTERM);
}

// One kill leaves the list's other rows kept: the next kill of another port confirms its holder
// from them, a kill of a process takes its port and name from them, and the list read after
// shows what the kills left, all without lsof.
TEST_F(PortCommands, KillsKeepTheListsOtherRowsForTheKillsAndListThatFollow) {
  std::vector<testing::HelperChild> helpers;
  std::vector<std::uint16_t> ports;
  std::vector<std::uint32_t> pids;
  for (int i = 0; i < 4; ++i) {
    auto helper = testing::start_helper("listen-tcp");
    ASSERT_TRUE(helper);
    ports.push_back(static_cast<std::uint16_t>(std::stoi(helper->first_line)));
    pids.push_back(static_cast<std::uint32_t>(helper->child.pid()));
    helpers.push_back(std::move(*helper));
  }
  const std::string name = name_of(pids[2]);
  const Json before = call_ok("list_ports", Json::object());
  for (std::uint32_t pid : pids) ASSERT_EQ(entries_of(before, pid).size(), 1u);
  fs::create_directories(app_.home().root() / "no-tools");
  app_.home().set("PATH", app_.home().root() / "no-tools");

  EXPECT_EQ(call_ok("kill_port", {{"port", ports[0]}, {"force", false}})["success"], true);
  EXPECT_EQ(call_ok("kill_port", {{"port", ports[1]}, {"force", false}})["success"], true);
  EXPECT_EQ(call_ok("kill_process", {{"pid", pids[2]}, {"force", false}}),
            (Json{{"success", true}, {"message", "进程 " + name + " 已终止"}}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(helpers[i].child.wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGTERM) << i;
  }
  const Json after = call_ok("list_ports", Json::object());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries_of(after, pids[i]), std::vector<Json>{}) << i;
  EXPECT_EQ(entries_of(after, pids[3]).size(), 1u);
  EXPECT_EQ(after["count"], before["count"].get<std::size_t>() - 3);

  const auto rows = kill_rows();  // newest first
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pid, pids[2]);
  EXPECT_EQ(rows[0].port, ports[2]);
  EXPECT_EQ(rows[0].process_name, name);
  EXPECT_EQ(rows[1].port, ports[1]);
  EXPECT_EQ(rows[1].pid, pids[1]);
}

TEST_F(PortCommands, KillPortOfAHandedOverPortEndsTheProcessHoldingItNow) {
  auto helper = testing::start_helper("hand-over");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto parent = static_cast<std::uint32_t>(helper->child.pid());
  // The kept list names the helper; then it hands the listener to a child and holds nothing.
  ASSERT_EQ(entries_of(call_ok("list_ports", Json::object()), parent).size(), 1u);
  ASSERT_TRUE(helper->child.signal(SIGUSR1));
  const auto line = helper->child.read_line(testing::patient(std::chrono::seconds(10)));
  ASSERT_TRUE(line);
  const pid_t holder = std::stoi(*line);

  EXPECT_EQ(call_ok("kill_port", {{"port", port}, {"force", false}})["success"], true);
  EXPECT_TRUE(testing::ends_within(holder, std::chrono::seconds(5)));
  EXPECT_TRUE(testing::is_running(helper->child.pid()));
  const auto rows = kill_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pid, static_cast<std::uint32_t>(holder));
}

TEST_F(PortCommands, KillProcessOutcomesAndTheirRows) {
  testing::HttpReceiver receiver;
  hook_to(receiver);
  // Pid 1 and velmora itself are refused before any signal; a process that holds no port is
  // ended and recorded with port 0 and no name.
  EXPECT_EQ(call_error("kill_process", {{"pid", 1}, {"force", false}}),
            "终止失败: permission denied: cannot terminate system process");
  EXPECT_EQ(call_error("kill_process", {{"pid", ::getpid()}, {"force", true}}),
            "终止失败: permission denied: cannot terminate velmora itself");
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  EXPECT_EQ(call_ok("kill_process", {{"pid", pid}, {"force", true}}),
            (Json{{"success", true}, {"message", "PID " + std::to_string(pid) + " 已终止"}}));

  const auto rows = kill_rows();  // newest first
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].pid, pid);
  EXPECT_TRUE(rows[0].success);
  EXPECT_TRUE(rows[0].force_kill);
  EXPECT_EQ(rows[1].pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(rows[1].success);
  EXPECT_EQ(rows[1].error_message, "permission denied: cannot terminate velmora itself");
  EXPECT_EQ(rows[2].pid, 1u);
  EXPECT_FALSE(rows[2].success);
  EXPECT_EQ(rows[2].error_message, "permission denied: cannot terminate system process");
  for (const auto& row : {rows[0], rows[2]}) {
    EXPECT_EQ(row.port, 0u);
    EXPECT_EQ(row.process_name, std::nullopt);
  }
  Json hook;
  receiver.wait_until([&](const std::vector<testing::Seen>& seen) {
    for (const auto& request : seen) {
      Json body = Json::parse(request.body, nullptr, false);
      if (body.is_object() && body.value("pid", 0u) == pid) hook = body;
    }
    return !hook.is_null();
  });
  EXPECT_EQ(hook["process_name"], "unknown");
  EXPECT_EQ(hook["port"], 0);
  EXPECT_EQ(hook["extra"], (Json{{"force", true}, {"success", true}}));
}

TEST_F(PortCommands, KillProcessOfAPidWithNoProcessFailsAndLeavesNoTrace) {
  testing::HttpReceiver receiver;
  hook_to(receiver);
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto ended = static_cast<std::uint32_t>(helper->child.pid());
  ASSERT_TRUE(helper->child.signal(SIGKILL));
  helper->child.wait();
  for (const std::uint32_t pid : {kNobodysPid, ended, 4294967295u}) {
    EXPECT_EQ(call_error("kill_process", {{"pid", pid}, {"force", false}}),
              "终止失败: process not found: pid " + std::to_string(pid));
  }
  EXPECT_TRUE(kill_rows().empty());
  // The failed calls announced nothing: the next announcement is the one that follows.
  EXPECT_THAT(call_error("kill_process", {{"pid", 1}, {"force", false}}), ::testing::HasSubstr("system process"));
  EXPECT_EQ(killed_hook(receiver)["pid"], 1);
  EXPECT_EQ(receiver.seen().size(), 1u);
}

TEST_F(PortCommands, AKillRowWaitsForALockHeldLongerThanOneBusyTime) {
  auto db = app_.resources().database();
  ASSERT_TRUE(db) << db.error();
  auto holder =
      core::sqlite::Connection::open((fs::path(std::getenv("XDG_DATA_HOME")) / "tarnwick" / "tarnwick.db").string());
  ASSERT_TRUE(holder);
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());

  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));  // the service writing, as it were
  auto answer = testing::start_command(app_.app(), "kill_process", {{"pid", pid}, {"force", true}});
  ASSERT_TRUE(answer);
  helper->child.wait();
  // The row's first try gives up after one busy time; the lock goes while it tries again.
  std::this_thread::sleep_for(core::kBusyTimeout + std::chrono::seconds(1));
  ASSERT_TRUE(holder->execute_batch("COMMIT"));
  EXPECT_TRUE(answer->get().ok);
  const auto rows = kill_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].pid, pid);
}

TEST_F(PortCommands, AProcessThatIgnoresTermOutlivesTheWaitAndForceEndsIt) {
  auto helper = testing::start_helper("ignore-term");
  ASSERT_TRUE(helper);
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());

  EXPECT_EQ(call_ok("kill_process", {{"pid", pid}, {"force", false}}),
            (Json{{"success", false}, {"message", "进程终止超时"}}));
  EXPECT_TRUE(testing::is_running(helper->child.pid()));
  EXPECT_EQ(call_ok("kill_process", {{"pid", pid}, {"force", true}}),
            (Json{{"success", true}, {"message", "PID " + std::to_string(pid) + " 已终止"}}));
  EXPECT_EQ(helper->child.wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGKILL);

  const auto rows = kill_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].success);
  EXPECT_FALSE(rows[1].success);
  EXPECT_EQ(rows[1].error_message, "进程终止超时");
}

// Kills wait up to 5 s each for a process that ignores SIGTERM; ten at once all wait side by
// side, and the commands that share the runtime with the background loop still answer.
TEST_F(PortCommands, KillsWaitingForTheirProcessesLeaveTheRuntimeToOtherCommands) {
  constexpr int kKills = 10;
  std::vector<testing::HelperChild> helpers;
  for (int i = 0; i < kKills; ++i) {
    auto helper = testing::start_helper(i % 2 == 0 ? "listen-stubborn" : "ignore-term");
    ASSERT_TRUE(helper);
    helpers.push_back(std::move(*helper));
  }
  ASSERT_TRUE(app_.call("list_ports"));
  testing::LogCapture log(Level::Debug);
  std::vector<std::future<gui::Reply>> kills;
  for (int i = 0; i < kKills; ++i) {
    auto call = i % 2 == 0 ? testing::start_command(app_.app(), "kill_port",
                                                    {{"port", std::stoi(helpers[i].first_line)}, {"force", false}})
                           : testing::start_command(app_.app(), "kill_process",
                                                    {{"pid", helpers[i].child.pid()}, {"force", false}});
    ASSERT_TRUE(call);
    kills.push_back(std::move(*call));
  }
  const auto begun = [&] {
    std::size_t count = 0;
    for (const std::string& line : log.messages(Level::Debug, kTarget)) count += line.starts_with("Command: kill_");
    return count;
  };
  const auto answered = [&] {
    return std::ranges::count_if(
        kills, [](const auto& kill) { return kill.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  };
  // Every kill has begun before any answered: none waited for another's thread.
  EXPECT_TRUE(testing::eventually([&] { return begun() == kKills; })) << begun() << " of " << kKills << " begun";
  EXPECT_EQ(answered(), 0);
  auto config = testing::start_command(app_.app(), "get_config");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->wait_for(testing::patient(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_TRUE(config->get().ok);
  // It answered while all ten were still waiting.
  EXPECT_EQ(answered(), 0);

  for (auto& kill : kills) {
    const gui::Reply reply = kill.get();
    EXPECT_EQ(reply.body, R"({"success":false,"message":"进程终止超时"})");
  }
  for (const auto& helper : helpers) EXPECT_TRUE(testing::is_running(helper.child.pid()));
}

// Our children that run, or ran and wait to be reaped, as `name`.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> found;
  for (pid_t child : testing::child_pids()) {
    if (testing::read_file("/proc/" + std::to_string(child) + "/comm") == name + "\n") found.push_back(child);
  }
  return found;
}

class OpenFileLocation : public PortCommands {
 protected:
  fs::path bin() { return app_.home().root() / "bin"; }
  // An `xdg-open` that appends the arguments it got, one a line, to `opened()`.
  void fake_opener() {
    fs::create_directories(bin());
    const fs::path script = bin() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << opened().string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    app_.home().set("PATH", bin().string() + ":/usr/bin:/bin");
    file_manager("filer.desktop");
  }
  // An `xdg-mime` that names `handler` as the program for folders.
  void file_manager(const std::string& handler) {
    fs::create_directories(bin());
    const fs::path script = bin() / "xdg-mime";
    std::ofstream(script) << "#!/bin/sh\nprintf '" << handler << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path opened() { return app_.home().root() / "opened"; }
  // What the opener recorded once it recorded something.
  std::string wait_opened() {
    testing::eventually([&] { return !testing::read_file(opened()).empty(); }, std::chrono::seconds(5));
    return testing::read_file(opened());
  }
};

TEST_F(OpenFileLocation, TheFolderGoesToXdgOpenAsAFileAddress) {
  fake_opener();
  struct Case {
    std::string path;
    std::string uri;
  };
  const std::string root = app_.home().root().string();
  const Case cases[] = {
      {root + "/a dir; touch x $(id)/tool", "file://" + root + "/a%20dir%3B%20touch%20x%20%24%28id%29"},
      {"/--help/x", "file:///--help"},
      {"/tool", "file:///"},
      {"//srv/./a/../b/tool", "file:///srv/b"},
      {"/données/é", "file:///donn%C3%A9es"},
  };
  for (const Case& c : cases) {
    fs::remove(opened());
    EXPECT_EQ(call_ok("open_file_location", {{"path", c.path}}), Json()) << c.path;
    EXPECT_EQ(wait_opened(), c.uri + "\n") << c.path;
  }
}

TEST_F(OpenFileLocation, AnythingButAnAbsoluteLocalPathIsRefusedUnopened) {
  fake_opener();
  const std::string refused[] = {"--help/x",
                                 "https://127.0.0.1/x",
                                 "smb://127.0.0.1/share",
                                 "javascript:alert(1)",
                                 "file:///etc/passwd",
                                 "data:text/html,x",
                                 "relative/tool",
                                 "",
                                 std::string("/tmp/a\0b", 8)};
  for (const std::string& path : refused) {
    EXPECT_EQ(call_error("open_file_location", {{"path", path}}),
              "打开失败: not an absolute local path: " + core::text::debug_quote(path));
  }
  // Had any of them started the opener, its line would stand before this one's.
  EXPECT_EQ(call_ok("open_file_location", {{"path", "/marker/x"}}), Json());
  EXPECT_EQ(wait_opened(), "file:///marker\n");
}

TEST_F(OpenFileLocation, WithoutAFileManagerTheUserIsToldAndNothingRuns) {
  fake_opener();
  file_manager("");
  EXPECT_EQ(call_error("open_file_location", {{"path", "/tmp/tool"}}), "打开失败: 没有可打开文件夹的文件管理器");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(opened()));
}

// The look-up of the file manager waits for xdg-mime; however many calls wait at once, the
// commands that share the runtime with the background loop still answer.
TEST_F(OpenFileLocation, CallsWaitingForXdgMimeLeaveTheRuntimeToOtherCommands) {
  fake_opener();
  const fs::path started = app_.home().root() / "xdg-mime-started";
  const fs::path release = app_.home().root() / "xdg-mime-release";
  std::ofstream(bin() / "xdg-mime") << "#!/bin/sh\necho $$ >> '" << started.string() << "'\nwhile [ ! -e '"
                                    << release.string() << "' ]; do sleep 0.02; done\nprintf 'filer.desktop'\n";
  struct Release {
    fs::path file;
    ~Release() { std::ofstream{file}; }
  } release_at_end{release};
  const auto started_count = [&] {
    const std::string text = testing::read_file(started);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };

  std::vector<std::future<gui::Reply>> opening;
  for (int i = 0; i < 12; ++i) {
    auto call = testing::start_command(app_.app(), "open_file_location", {{"path", "/waiting/x"}});
    ASSERT_TRUE(call);
    opening.push_back(std::move(*call));
  }
  // More look-ups wait than the runtime has threads.
  ASSERT_TRUE(testing::eventually([&] { return started_count() >= 3; }));
  auto config = testing::start_command(app_.app(), "get_config");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(config->get().ok);
  // It answered while every look-up begun was still waiting: none had ended or been cut short.
  const std::vector<pid_t> waiting = children_named("xdg-mime");
  std::istringstream begun(testing::read_file(started));
  for (pid_t pid = 0; begun >> pid;) EXPECT_THAT(waiting, ::testing::Contains(pid));

  std::ofstream{release};
  for (auto& call : opening) {
    const gui::Reply reply = call.get();
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
  }
  EXPECT_EQ(started_count(), 12u);
}

// The processes whose environment holds `entry` ("NAME=value") as one whole variable.
std::vector<pid_t> processes_carrying(const std::string& entry) {
  std::vector<pid_t> found;
  const std::string whole = std::string(1, '\0') + entry + '\0';
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if ((std::string(1, '\0') + testing::read_file(it->path() / "environ")).find(whole) != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// A look-up of the file manager that hangs is ended at its bound together with what it
// started, and the folder is opened all the same.
TEST_F(OpenFileLocation, AHungLookUpEndsWithEverythingItStarted) {
  fake_opener();
  const std::string mark = "TARNWICK_LOOKUP_MARK=" + app_.home().root().string();
  std::ofstream(bin() / "xdg-mime") << "#!/bin/sh\nexport '" << mark << "'\nsleep 120 &\nsleep 120\n";
  EXPECT_EQ(call_ok("open_file_location", {{"path", "/tmp/tool"}}), Json());
  EXPECT_EQ(wait_opened(), "file:///tmp\n");
  EXPECT_TRUE(testing::eventually([&] { return processes_carrying(mark).empty(); }, std::chrono::seconds(5)))
      << processes_carrying(mark).size() << " left of the look-up";
}

TEST_F(OpenFileLocation, WhatXdgOpenWritesToItsErrorOutputGoesToTheLog) {
  fake_opener();
  std::ofstream(bin() / "xdg-open") << "#!/bin/sh\necho 'filer: cannot open display' >&2\nexit 4\n";
  testing::LogCapture logs;
  EXPECT_EQ(call_ok("open_file_location", {{"path", "/tmp/tool"}}), Json());
  // After the command's own line.
  const auto events = logs.wait_for("velmora::commands::ports", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, "xdg-open wrote to its error output");
  ASSERT_EQ(events[1].fields.size(), 2u);
  EXPECT_EQ(events[1].fields[1].name, "stderr");
  EXPECT_EQ(std::get<std::string>(events[1].fields[1].value), "filer: cannot open display\n");
}

TEST_F(OpenFileLocation, OpenersAreReapedWithoutAThreadOrDescriptorKeptForWhatTheyStarted) {
  fake_opener();
  // Like a desktop's opener, it starts a file manager that keeps its error output and outlives it.
  // The stand-in file manager waits idle on a FIFO until the test ends (at most 30 s): a hundred
  // of them polling would starve a small machine of the processor the test itself needs.
  const fs::path quit = app_.home().root() / "quit";
  ASSERT_EQ(::mkfifo(quit.c_str(), 0600), 0);
  std::ofstream(bin() / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << opened().string() << "\"\n"
                                    << "timeout 30 cat '" << quit.string() << "' >/dev/null &\n";
  // Opening the FIFO's other end and closing it again lets every waiting file manager read its end.
  struct QuitFileManagers {
    fs::path quit;
    ~QuitFileManagers() {
      const int fd = ::open(quit.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  } quit_at_end{quit};
  const auto opened_lines = [&] {
    const std::string text = testing::read_file(opened());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // The first call may start what serves every later one.
  EXPECT_EQ(call_ok("open_file_location", {{"path", "/warm/x"}}), Json());
  ASSERT_TRUE(testing::eventually([&] { return opened_lines() == 1 && children_named("xdg-open").empty(); }));
  const std::size_t threads = testing::thread_count();
  const std::size_t descriptors = testing::descriptor_count();

  // A hundred at once, as a page's clicks can come, each started and watched without the others.
  for (const Json& answer : testing::concurrently(100, [&](std::size_t) {
         return call_ok("open_file_location", {{"path", "/many/x"}});
       })) {
    EXPECT_EQ(answer, Json());
  }
  EXPECT_TRUE(testing::eventually([&] { return opened_lines() == 101 && children_named("xdg-open").empty(); }))
      << children_named("xdg-open").size() << " openers not reaped";
  EXPECT_TRUE(testing::eventually([&] {
    return testing::thread_count() == threads && testing::descriptor_count() == descriptors;
  })) << "threads "
      << threads << " -> " << testing::thread_count() << ", descriptors " << descriptors << " -> "
      << testing::descriptor_count();
}

TEST_F(OpenFileLocation, WithoutXdgOpenTheSystemsTextIsTheError) {
  fs::create_directories(bin());
  app_.home().set("PATH", bin());
  EXPECT_EQ(call_error("open_file_location", {{"path", "/nowhere/tool"}}),
            "打开失败: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnwick::desktop
