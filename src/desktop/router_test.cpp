#include "desktop/router.h"

#include <gtest/gtest.h>

#include "testing/desktop_app.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using core::log::Level;
using T = ArgType;

struct Row {
  const char* name;
  std::vector<ArgumentKey> args;
  Level level = Level::Debug;
};

TEST(CommandTable, HoldsThe52CommandsWithTheirKeysAndTypes) {
  const std::vector<Row> expected = {
      {"list_ports", {}},
      {"kill_port", {{"port", T::U16}, {"force", T::Bool}}},
      {"kill_process", {{"pid", T::U32}, {"force", T::Bool}}},
      {"open_file_location", {{"path", T::Text}}},
      {"get_process_tree", {}},
      {"get_system_metrics", {}},
      {"get_history", {}},
      {"clear_history", {}},
      {"export_history_csv", {}},
      {"list_categories", {}},
      {"create_category", {{"request", T::Object}}},
      {"update_category", {{"request", T::Object}}},
      {"delete_category", {{"id", T::Text}}},
      {"get_category_ports", {{"categoryId", T::Text}}},
      {"add_port_to_category", {{"categoryId", T::Text}, {"port", T::U16}}},
      {"remove_port_from_category", {{"categoryId", T::Text}, {"port", T::U16}}},
      {"toggle_favorite", {{"port", T::U16}}},
      {"get_idle_ports", {{"threshold", T::OptionalU64}}},
      {"ignore_idle_port", {{"port", T::U16}}},
      {"pause_idle_manager", {}},
      {"resume_idle_manager", {}},
      {"toggle_fullscreen_protection", {{"enabled", T::Bool}}},
      {"get_monitor_rules", {}},
      {"add_monitor_rule", {{"rule", T::Object}}},
      {"delete_monitor_rule", {{"id", T::Text}}},
      {"set_monitor_rule_auto_terminate", {{"id", T::Text}, {"enabled", T::Bool}}},
      {"get_config", {}},
      {"save_config", {{"config", T::Object}}},
      {"show_main_window", {}, Level::Info},
      {"quit_app", {}, Level::Info},
      {"get_daemon_status", {}},
      {"start_daemon", {}},
      {"stop_daemon", {}},
      {"install_service", {}},
      {"uninstall_service", {}},
      {"set_auto_restart", {{"enabled", T::Bool}}},
      {"get_daemon_logs", {}},
      {"clear_daemon_logs", {}},
      {"get_traffic", {}},
      {"get_traffic_history", {{"pid", T::U32}, {"count", T::U64}}},
      {"start_k8s_forward",
       {{"namespace", T::Text}, {"podName", T::Text}, {"localPort", T::U16}, {"remotePort", T::U16}}},
      {"start_ssh_tunnel", {{"host", T::Text}, {"localPort", T::U16}, {"remotePort", T::U16}}},
      {"stop_forward", {{"id", T::Text}}},
      {"get_port_forwards", {}},
      {"get_k8s_contexts", {}},
      {"get_webhooks", {}},
      {"add_webhook", {{"request", T::Object}}},
      {"update_webhook", {{"request", T::Object}}},
      {"delete_webhook", {{"id", T::Text}}},
      {"toggle_webhook", {{"id", T::Text}, {"enabled", T::Bool}}},
      {"test_webhook", {{"url", T::Text}, {"method", T::OptionalText}, {"payload", T::Json}}},
      {"check_update", {}, Level::Info},
  };
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 52u);
  ASSERT_EQ(expected.size(), 52u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].args, expected[i].args) << expected[i].name;
    EXPECT_EQ(table[i].log.level, expected[i].level) << expected[i].name;
    EXPECT_EQ(find_command(expected[i].name), &table[i]);
  }
}

TEST(CommandRouter, NamesOutsideTheTableAreLeftToTheShell) {
  testing::TestApp app;
  for (const char* name : {"Kill_port", "kill_port ", " kill_port", "KILL_PORT", "add_port_forward",
                           "start_port_forward", "stop_port_forward", "delete_port_forward", "", "list_ports\n"}) {
    EXPECT_FALSE(app.call(name)) << name;
  }
}

TEST(CommandRouter, BadArgumentsAreRejectedBeforeTheBodyRuns) {
  testing::TestApp app;
  testing::LogCapture log;
  const std::pair<const char*, Json> calls[] = {
      {"kill_port", {{"port", 70000}, {"force", false}}},
      {"kill_port", {{"port", -1}, {"force", false}}},
      {"kill_port", {{"port", 80}, {"force", "true"}}},
      {"kill_port", {{"force", true}}},
      {"kill_port", {{"port", nullptr}, {"force", true}}},
      {"get_traffic_history", {{"pid", 1}, {"count", 2.5}}},
      {"get_traffic_history", {{"pid", -4}, {"count", 1}}},
      {"start_ssh_tunnel", {{"host", "devbox"}, {"localPort", 65536}, {"remotePort", 22}}},
      {"save_config", Json::object()},
      {"save_config", {{"config", {{"scan", nullptr}}}}},
  };
  for (const auto& [name, args] : calls) {
    auto reply = app.call(name, args);
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok) << name << " " << args;
    EXPECT_EQ(reply->body.rfind("invalid args `", 0), 0u) << reply->body;
    EXPECT_NE(reply->body.find(std::string("for command `") + name + "`"), std::string::npos) << reply->body;
  }
  for (const auto& event : log.events())
    EXPECT_EQ(event.message.rfind("Command: ", 0), std::string::npos) << event.message;
}

TEST(CommandRouter, ExtraMembersAndAbsentOptionalsRunTheBody) {
  testing::TestApp app;
  testing::LogCapture log;
  auto history = app.call("get_traffic_history", {{"pid", 7}, {"count", 0}, {"extra", "ignored"}});
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->ok);
  EXPECT_EQ(history->body, "[]");
  for (const Json& args : {Json::object(), Json{{"threshold", nullptr}}, Json{{"threshold", 60}}}) {
    auto idle = app.call("get_idle_ports", args);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->ok) << args << " " << idle->body;
  }
  EXPECT_EQ(log.messages(Level::Debug, "velmora::commands::idle"),
            (std::vector<std::string>{"Command: get_idle_ports threshold=None", "Found 0 idle ports",
                                      "Command: get_idle_ports threshold=None", "Found 0 idle ports",
                                      "Command: get_idle_ports threshold=Some(60)", "Found 0 idle ports"}));
}

// The router writes each command's "Command: " line, once, under the module of its body and at
// the table's level, before the body runs, whether the body then succeeds or fails.
TEST(CommandRouter, WritesEachCommandsLineAtTheTablesLevel) {
  testing::TestApp app;
  testing::LogCapture log;
  struct Case {
    const char* name;
    Json args;
    Level level;
    const char* target;
    const char* line;
  };
  const Case cases[] = {
      {"kill_port",
       {{"port", 1}, {"force", true}},
       Level::Debug,
       "velmora::commands::ports",
       "Command: kill_port 1 (force: true)"},
      {"get_idle_ports",
       {{"threshold", 5}},
       Level::Debug,
       "velmora::commands::idle",
       "Command: get_idle_ports threshold=Some(5)"},
      {"toggle_webhook",
       {{"id", "x"}, {"enabled", false}},
       Level::Debug,
       "velmora::commands::webhooks",
       "Command: toggle_webhook: x -> false"},
      {"get_traffic_history",
       {{"pid", 7}, {"count", 1}},
       Level::Debug,
       "velmora::commands::forward",
       "Command: get_traffic_history pid=7"},
      {"get_config", Json::object(), Level::Debug, "velmora::commands::settings", "Command: get_config"},
      {"show_main_window", Json::object(), Level::Info, "velmora::commands::window", "Command: show_main_window"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app.call(c.name, c.args)) << c.name;
    std::vector<std::string> lines;
    for (const auto& event : log.events(c.target)) {
      if (event.message.rfind("Command: ", 0) == 0) {
        EXPECT_EQ(event.level, c.level) << event.message;
        lines.push_back(event.message);
      }
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
    log.clear();
  }
}

// The service-control rows reach their bodies: in a home without a service the quick ones
// answer as usual.
TEST(CommandRouter, ServiceControlCommandsRunTheirBodies) {
  testing::TestApp app;
  for (const char* name : {"get_daemon_status", "get_daemon_logs", "clear_daemon_logs", "stop_daemon"}) {
    auto reply = app.call(name);
    ASSERT_TRUE(reply) << name;
    EXPECT_TRUE(reply->ok) << name << " " << reply->body;
    EXPECT_EQ(reply->body.find("尚未实现"), std::string::npos) << reply->body;
  }
  auto reply = app.call("set_auto_restart", {{"enabled", true}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
}

}  // namespace
}  // namespace tarnwick::desktop
