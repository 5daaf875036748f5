/*
 * Drives the four monitor rule commands by name through a test application and checks the reply,
 * the settings file and the configuration held by the running supervisor. A typical test writes a
 * starting file, edits it with add, remove or mark, then compares stored() with supervised().
 * Order matters: the supervisor takes its rules from the file when it is first asked for, so a
 * test that needs it running before an edit calls supervised() first. Refused edits are checked by
 * comparing the raw file text, and failures after the save by finding the edit still in the file.
 */
#include "desktop/commands/monitor_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/settings/file.h"
#include "testing/desktop_app.h"
#include "testing/files.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using core::log::Level;
namespace fs = std::filesystem;

// Log checks filter on this target, so it must equal the one the commands log under; with another
// text the expected messages would not be found.
constexpr const char* kTarget = "velmora::commands::monitor_rules";

// The application in a temporary home whose settings file holds `idle` and a non-default ui
// section, which every edit must keep.
class MonitorRules : public ::testing::Test {
 protected:
  fs::path file() { return app_.home().root() / "settings" / "config.toml"; }
  // Returns void because ASSERT_TRUE leaves the function with a plain return; a failed save stops
  // only this helper, not the test that called it.
  void write(core::IdleConfig idle) {
    core::AppConfig config;
    config.ui.theme = "light";
    config.idle = std::move(idle);
    ASSERT_TRUE(core::ConfigManager::locate()->save(config));
  }
  // Puts raw text in place without the serializer, which lets tests plant comments and broken
  // TOML. The folder is made first because no save may have run yet.
  void write_text(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string text() { return testing::read_file(file()); }
  // Reads the file afresh, and the theme check makes every use also prove that the edit kept the
  // ui section. Text written by hand must therefore hold theme = "light" as well.
  core::IdleConfig stored() {
    auto config = core::load_settings();
    EXPECT_TRUE(config);
    EXPECT_EQ(config->ui.theme, "light");
    return config->idle;
  }
  // Asking for the manager creates it if it does not exist yet. The lock lasts until the end of
  // the return statement, and the caller gets a copy, so nothing stays locked while it compares.
  core::IdleConfig supervised() {
    auto idle = app_.resources().idle_manager();
    EXPECT_TRUE(idle) << idle.error();
    return (*(*idle)->lock())->config();
  }

  // Passes through the same lookup by name and argument decoding as a real call, so a bad argument
  // shows up as a failed reply.
  gui::Reply call(const std::string& name, Json args = Json::object()) { return *app_.call(name, std::move(args)); }
  gui::Reply add(Json rule) { return call("add_monitor_rule", {{"rule", std::move(rule)}}); }
  gui::Reply remove(const std::string& id) { return call("delete_monitor_rule", {{"id", id}}); }
  gui::Reply mark(const std::string& id, bool enabled) {
    return call("set_monitor_rule_auto_terminate", {{"id", id}, {"enabled", enabled}});
  }
  Json rules() {
    auto reply = call("get_monitor_rules");
    EXPECT_TRUE(reply.ok) << reply.body;
    return Json::parse(reply.body)["rules"];
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const Json& rule : rules()) out.push_back(rule["id"]);
    return out;
  }

  // GoogleTest builds a new fixture for each test, so no application, and no supervisor with old
  // rules, carries over from one test to the next.
  testing::TestApp app_;
};

TEST_F(MonitorRules, TheListingShowsEveryKindWithItsMadeUpId) {
  auto empty = call("get_monitor_rules");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.body, R"({"rules":[]})");
  // Listing without a settings file answers from the defaults and must not create the file.
  EXPECT_FALSE(fs::exists(file()));

  write({.whitelist = {"^code$", "sshd"}, .blacklist = {"node"}, .auto_terminate_blacklist = {"node"}});
  auto three = call("get_monitor_rules");
  ASSERT_TRUE(three.ok);
  // Compared as raw text because the order of the members is part of the check; parsed objects
  // would compare equal in any order.
  EXPECT_EQ(
      three.body,
      R"({"rules":[)"
      R"({"id":"whitelist-0","pattern":"^code$","rule_type":"whitelist","timeout_secs":null,"auto_terminate":false},)"
      R"({"id":"whitelist-1","pattern":"sshd","rule_type":"whitelist","timeout_secs":null,"auto_terminate":false},)"
      R"({"id":"blacklist-0","pattern":"node","rule_type":"blacklist","timeout_secs":null,"auto_terminate":true}]})");

  // 8080 is given before 3000 here, yet the listing below must begin with 3000. Only 8080 is
  // marked, so the marks must follow the port and not the position.
  write({.port_timeouts = {{8080, 600}, {3000, 60}},
         .auto_terminate_ports = {8080},
         .process_timeouts = {{"python3", 120}}});
  EXPECT_EQ(rules(), Json::parse(R"([
    {"id":"port-timeout-3000","pattern":"3000","rule_type":"timeout","timeout_secs":60,"auto_terminate":false},
    {"id":"port-timeout-8080","pattern":"8080","rule_type":"timeout","timeout_secs":600,"auto_terminate":true},
    {"id":"process-timeout-python3","pattern":"python3","rule_type":"timeout","timeout_secs":120,"auto_terminate":false}])"));
}

TEST_F(MonitorRules, ATimeoutPatternIsAPortOnlyWhenItReadsAsOne) {
  struct Case {
    const char* pattern;
    std::optional<std::uint16_t> port;  // else a process timeout under exactly the pattern
  };
  // A port is one optional plus sign and then digits with a value from 0 to 65535, so "03000" is
  // port 3000. 65536 is one too large, and spaces or a second sign also spoil the number; such
  // texts, even the empty one, become process names.
  const Case cases[] = {
      {"3000", 3000}, {"+3000", 3000}, {"03000", 3000}, {"0", 0},       {"65535", 65535}, {"node", {}}, {"65536", {}},
      {" 3000", {}},  {"", {}},        {"-1", {}},      {"++3000", {}}, {"3000 ", {}},    {"+", {}},
  };
  for (const Case& c : cases) {
    // Empties the file for each case; otherwise the timeout of the case before would still be
    // there and the whole-map comparisons would fail.
    write({});
    auto reply =
        add({{"pattern", c.pattern}, {"rule_type", "timeout"}, {"timeout_secs", 90}, {"auto_terminate", true}});
    ASSERT_TRUE(reply.ok) << c.pattern << ": " << reply.body;
    const core::IdleConfig idle = stored();
    if (c.port) {
      EXPECT_EQ(idle.port_timeouts, (core::PortTimeouts{{*c.port, 90}})) << c.pattern;
      EXPECT_EQ(idle.auto_terminate_ports, std::vector<std::uint16_t>{*c.port}) << c.pattern;
      EXPECT_TRUE(idle.process_timeouts.empty()) << c.pattern;
    } else {
      // The name is kept exactly as typed: " 3000" keeps its space and is not trimmed into a port.
      EXPECT_EQ(idle.process_timeouts, (core::ProcessTimeouts{{c.pattern, 90}})) << c.pattern;
      EXPECT_EQ(idle.auto_terminate_processes, std::vector<std::string>{c.pattern}) << c.pattern;
      EXPECT_TRUE(idle.port_timeouts.empty()) << c.pattern;
    }
    EXPECT_EQ(supervised(), idle) << c.pattern;
  }
}

TEST_F(MonitorRules, AddingAgainReplacesTheTimeoutAndSetsOrClearsTheMark) {
  write({});
  tarnwick::testing::LogCapture log(Level::Info);
  ASSERT_TRUE(add({{"pattern", "8080"}, {"rule_type", "timeout"}, {"timeout_secs", 600}, {"auto_terminate", true}}).ok);
  // Leaves out auto_terminate, which then defaults to false: the timeout goes from 600 to 30 and
  // the mark set by the first call is removed.
  ASSERT_TRUE(add({{"pattern", "8080"}, {"rule_type", "timeout"}, {"timeout_secs", 30}}).ok);
  ASSERT_TRUE(add({{"pattern", "node"}, {"rule_type", "blacklist"}, {"auto_terminate", true}}).ok);
  // The same addition twice must leave one pattern and one mark, not two of each.
  ASSERT_TRUE(add({{"pattern", "node"}, {"rule_type", "blacklist"}, {"auto_terminate", true}}).ok);
  EXPECT_EQ(stored().auto_terminate_blacklist, std::vector<std::string>{"node"});
  ASSERT_TRUE(add({{"pattern", "node"}, {"rule_type", "blacklist"}, {"auto_terminate", false}}).ok);
  ASSERT_TRUE(add({{"pattern", "redis"}, {"rule_type", "timeout"}, {"timeout_secs", 5}}).ok);
  const core::IdleConfig idle = stored();
  EXPECT_EQ(idle.port_timeouts, (core::PortTimeouts{{8080, 30}}));
  EXPECT_TRUE(idle.auto_terminate_ports.empty());
  EXPECT_EQ(idle.blacklist, std::vector<std::string>{"node"});
  EXPECT_TRUE(idle.auto_terminate_blacklist.empty());
  EXPECT_EQ(supervised(), idle);
  // Six additions give four lines: a timeout is logged each time it is set, while a blacklist
  // pattern that is already listed is not logged again, even when its mark changes.
  EXPECT_EQ(log.messages(Level::Info, kTarget), (std::vector<std::string>{
                                                    "Added port timeout: 8080 -> 600s",
                                                    "Added port timeout: 8080 -> 30s",
                                                    "Added blacklist pattern: node",
                                                    "Added process timeout: redis -> 5s",
                                                }));
}

TEST_F(MonitorRules, ADuplicateWhitelistPatternStillRewritesTheFileAndTheSupervisor) {
  write({.whitelist = {"sshd"}});
  ASSERT_EQ(supervised().grace_period_secs, 30u);  // the supervisor exists with the file's rules
  // A hand edit that only a rewrite and an update pass on.
  write_text("# kept by hand\n[ui]\ntheme = \"light\"\n[idle]\nwhitelist = [\"sshd\"]\ngrace_period_secs = 99\n");
  tarnwick::testing::LogCapture log(Level::Info);
  // A timeout and a mark on a whitelist rule are accepted and do not make the call fail.
  ASSERT_TRUE(add({{"pattern", "sshd"}, {"rule_type", "whitelist"}, {"timeout_secs", 5}, {"auto_terminate", true}}).ok);
  // The rewrite produces the file from the parsed settings, so a TOML comment does not survive it.
  EXPECT_EQ(text().find("# kept by hand"), std::string::npos);
  EXPECT_EQ(stored().whitelist, std::vector<std::string>{"sshd"});
  // The supervisor started with 30, so 99 can only have reached it through the update that follows
  // the save.
  EXPECT_EQ(supervised().grace_period_secs, 99u);
  EXPECT_TRUE(log.messages(Level::Info, kTarget).empty());
}

TEST_F(MonitorRules, TheRuleArgumentIsReadAsAnObjectOrAnArray) {
  write({});
  // Captures without the Info limit used elsewhere, because the "Command:" line checked below is a
  // Debug message.
  tarnwick::testing::LogCapture log;
  ASSERT_TRUE(add({{"pattern", "3000"},
                   {"rule_type", "timeout"},
                   {"timeout_secs", 600},
                   {"auto_terminate", true},
                   {"extra", "ignored"}})
                  .ok);
  EXPECT_EQ(log.messages(Level::Debug, kTarget).front(),
            "Command: add_monitor_rule MonitorRuleConfig { pattern: \"3000\", rule_type: \"timeout\", timeout_secs: "
            "Some(600), auto_terminate: true }");
  // Three elements are enough: the missing fourth is auto_terminate, which falls back to false.
  ASSERT_TRUE(add(Json::array({"node", "timeout", 60})).ok);
  ASSERT_TRUE(add(Json::array({"sshd", "blacklist", nullptr, true})).ok);
  const core::IdleConfig idle = stored();
  EXPECT_EQ(idle.process_timeouts, (core::ProcessTimeouts{{"node", 60}}));
  EXPECT_TRUE(idle.auto_terminate_processes.empty());
  EXPECT_EQ(idle.auto_terminate_blacklist, std::vector<std::string>{"sshd"});

  const std::string before = text();
  // Each value breaks one rule of the decoder. 5.0 and 5e0 are whole numbers but parse as floating
  // point, so they are refused like 2.5. Null is accepted for timeout_secs but not for
  // auto_terminate, and an array of two or five elements has the wrong length.
  const Json refused[] = {
      {{"rule_type", "timeout"}},
      {{"pattern", "x"}},
      {{"pattern", nullptr}, {"rule_type", "whitelist"}},
      {{"pattern", 3000}, {"rule_type", "timeout"}, {"timeout_secs", 5}},
      {{"pattern", "x"}, {"rule_type", "timeout"}, {"timeout_secs", "5"}},
      {{"pattern", "x"}, {"rule_type", "timeout"}, {"timeout_secs", 2.5}},
      {{"pattern", "x"}, {"rule_type", "timeout"}, {"timeout_secs", -1}},
      {{"pattern", "x"}, {"rule_type", "timeout"}, {"timeout_secs", Json::parse("5.0")}},
      {{"pattern", "x"}, {"rule_type", "timeout"}, {"timeout_secs", Json::parse("5e0")}},
      {{"pattern", "x"}, {"rule_type", "whitelist"}, {"auto_terminate", "yes"}},
      {{"pattern", "x"}, {"rule_type", "whitelist"}, {"auto_terminate", nullptr}},
      Json::array({"x", "whitelist"}),
      Json::array({"x", "whitelist", nullptr, false, 1}),
      Json::array({"x", "whitelist", nullptr, 1}),
      "x",
      nullptr,
  };
  for (const Json& rule : refused) {
    auto reply = add(rule);
    EXPECT_FALSE(reply.ok) << rule;
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix. The rest differs from case to case.
    EXPECT_EQ(reply.body.rfind("invalid args `rule` for command `add_monitor_rule`: ", 0), 0u) << reply.body;
  }
  EXPECT_EQ(add({{"rule_type", "timeout"}}).body,
            "invalid args `rule` for command `add_monitor_rule`: missing field `pattern`");
  EXPECT_EQ(add({{"pattern", "x"}, {"rule_type", "timeout"}, {"timeout_secs", "5"}}).body,
            "invalid args `rule` for command `add_monitor_rule`: invalid type: string \"5\", expected u64 for key "
            "`timeout_secs`");
  EXPECT_EQ(add(Json::array({"x", "whitelist"})).body,
            "invalid args `rule` for command `add_monitor_rule`: invalid length 2, expected struct MonitorRuleConfig "
            "with at least 3 elements");
  EXPECT_EQ(text(), before);
}

TEST_F(MonitorRules, RefusedAdditionsLeaveTheFileAlone) {
  write({.whitelist = {"sshd"}});
  const std::string before = text();
  // These rules decode well and are refused by the command itself, so the replies lack the
  // "invalid args" prefix. A missing timeout and a null one count the same, and rule types are
  // matched with their exact case.
  const std::pair<Json, std::string> cases[] = {
      {{{"pattern", "3000"}, {"rule_type", "timeout"}}, "超时规则必须指定超时时间"},
      {{{"pattern", "3000"}, {"rule_type", "timeout"}, {"timeout_secs", nullptr}}, "超时规则必须指定超时时间"},
      {Json::array({"3000", "timeout", nullptr, true}), "超时规则必须指定超时时间"},
      {{{"pattern", "x"}, {"rule_type", "Timeout"}, {"timeout_secs", 5}}, "未知规则类型: Timeout"},
      {{{"pattern", "x"}, {"rule_type", "WHITELIST"}}, "未知规则类型: WHITELIST"},
      {{{"pattern", "x"}, {"rule_type", ""}}, "未知规则类型: "},
  };
  for (const auto& [rule, error] : cases) {
    auto reply = add(rule);
    EXPECT_FALSE(reply.ok) << rule;
    EXPECT_EQ(reply.body, error) << rule;
  }
  EXPECT_EQ(text(), before);
}

TEST_F(MonitorRules, DeletingByPositionShiftsTheLaterEntries) {
  write({.whitelist = {"a", "b", "c"}});
  tarnwick::testing::LogCapture log(Level::Info);
  // "01" reads as position 1, so "b" goes and "c" moves from position 2 to 1. Deleting "+0" then
  // removes "a", which leaves "c" as whitelist-0. A caller must list again after a deletion, since
  // the ids it holds may now name other rules.
  ASSERT_TRUE(remove("whitelist-01").ok);
  EXPECT_EQ(stored().whitelist, (std::vector<std::string>{"a", "c"}));
  ASSERT_TRUE(remove("whitelist-+0").ok);
  const Json listed = rules();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "whitelist-0");
  EXPECT_EQ(listed[0]["pattern"], "c");
  EXPECT_EQ(supervised().whitelist, std::vector<std::string>{"c"});
  EXPECT_EQ(log.messages(Level::Info, kTarget),
            (std::vector<std::string>{"Deleted whitelist rule at index 1", "Deleted whitelist rule at index 0"}));
}

TEST_F(MonitorRules, DeletingATimeoutOrABlacklistEntryTakesItsMarkAlong) {
  // The marks stand in another order than the blacklist, and port 3000 is marked twice. Deleting
  // must therefore find marks by value and remove every copy: blacklist-1 is "node", whose mark is
  // at position 0.
  write({.port_timeouts = {{3000, 60}},
         .auto_terminate_ports = {3000, 3000},
         .process_timeouts = {{"", 10}, {"node", 20}},
         .auto_terminate_processes = {"node", ""},
         .blacklist = {"redis", "node"},
         .auto_terminate_blacklist = {"node", "redis"}});
  tarnwick::testing::LogCapture log(Level::Info);
  // "process-timeout-" is a valid id here, because a timeout is stored under the empty process
  // name.
  for (const char* id : {"port-timeout-+3000", "process-timeout-", "blacklist-1"}) ASSERT_TRUE(remove(id).ok) << id;
  const core::IdleConfig idle = stored();
  EXPECT_TRUE(idle.port_timeouts.empty());
  EXPECT_TRUE(idle.auto_terminate_ports.empty());
  EXPECT_EQ(idle.process_timeouts, (core::ProcessTimeouts{{"node", 20}}));
  EXPECT_EQ(idle.auto_terminate_processes, std::vector<std::string>{"node"});
  EXPECT_EQ(idle.blacklist, std::vector<std::string>{"redis"});
  EXPECT_EQ(idle.auto_terminate_blacklist, std::vector<std::string>{"redis"});
  EXPECT_EQ(supervised(), idle);
  EXPECT_EQ(log.messages(Level::Info, kTarget),
            (std::vector<std::string>{"Deleted port timeout rule for port 3000", "Deleted process timeout rule for ",
                                      "Deleted blacklist rule at index 1"}));
}

TEST_F(MonitorRules, AnIdThatNamesNoRuleIsNotFoundAndNothingIsWritten) {
  write({.port_timeouts = {{3000, 60}}, .process_timeouts = {{"node", 20}}, .whitelist = {"a", "b"}});
  const std::string before = text();
  // The whitelist has two entries, so position 2 is the first past the end. A number that is
  // malformed or too large gets the same answer as an absent rule, unlike when marking. Prefixes
  // and process names are matched with their case, and "process-timeout-" fails here because no
  // empty name is stored.
  for (const char* id :
       {"whitelist-5", "whitelist-2", "whitelist-", "whitelist--1", "whitelist-a", "whitelist- 1",
        "whitelist-99999999999999999999", "Whitelist-0", "blacklist-0", "port-timeout-3001", "port-timeout-99999",
        "port-timeout-", "process-timeout-Node", "process-timeout-", "", "3000"}) {
    auto reply = remove(id);
    EXPECT_FALSE(reply.ok) << id;
    EXPECT_EQ(reply.body, "规则 " + std::string(id) + " 未找到");
  }
  EXPECT_EQ(text(), before);
}

TEST_F(MonitorRules, TheAutoTerminateMarkIsSetOnceAndClearedEverywhere) {
  write({.port_timeouts = {{3000, 60}},
         .process_timeouts = {{"node", 20}},
         .blacklist = {"redis"},
         .auto_terminate_blacklist = {"redis", "redis"}});
  // The second round repeats marks that are already set; the lists below must still hold each of
  // them once.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(mark("port-timeout-3000", true).ok);
    ASSERT_TRUE(mark("process-timeout-node", true).ok);
  }
  // The file marks "redis" twice, and one clearing call must remove both copies, or the entry
  // would still count as marked.
  ASSERT_TRUE(mark("blacklist-0", false).ok);
  core::IdleConfig idle = stored();
  EXPECT_EQ(idle.auto_terminate_ports, std::vector<std::uint16_t>{3000});
  EXPECT_EQ(idle.auto_terminate_processes, std::vector<std::string>{"node"});
  EXPECT_TRUE(idle.auto_terminate_blacklist.empty());
  EXPECT_EQ(idle.port_timeouts, (core::PortTimeouts{{3000, 60}}));
  EXPECT_EQ(supervised(), idle);

  // Clearing an unmarked rule changes nothing but still rewrites the file.
  write_text(text() + "# hand edit\n");
  ASSERT_TRUE(mark("blacklist-+0", false).ok);
  EXPECT_EQ(text().find("# hand edit"), std::string::npos);
  EXPECT_EQ(stored(), idle);
}

TEST_F(MonitorRules, MarkingFailsByTheKindOfId) {
  write({.port_timeouts = {{3000, 60}}, .whitelist = {"a"}, .blacklist = {"redis"}});
  const std::string before = text();
  // The kind is decided by the prefix before the rest is read, so "whitelist-zzz" gets the
  // whitelist answer although it holds no position. An unreadable number ("blacklist-x") and a
  // readable one that names nothing ("blacklist-1") have different texts. Process ids have no
  // invalid form, since any text can be a name.
  const std::pair<const char*, const char*> cases[] = {
      {"whitelist-0", "白名单规则不支持自动终止"},
      {"whitelist-zzz", "白名单规则不支持自动终止"},
      {"blacklist-x", "无效的黑名单规则 ID"},
      {"blacklist-", "无效的黑名单规则 ID"},
      {"blacklist-1", "黑名单规则未找到"},
      {"port-timeout-99999", "无效的端口超时规则 ID"},
      {"port-timeout-", "无效的端口超时规则 ID"},
      {"port-timeout-3001", "端口超时规则未找到"},
      {"process-timeout-nobody", "进程超时规则未找到"},
      {"process-timeout-", "进程超时规则未找到"},
      {"timeout-3000", "未知规则 ID"},
      {"", "未知规则 ID"},
  };
  for (const auto& [id, error] : cases) {
    // Clearing must fail just as setting does: an unknown rule is an error even when there is no
    // mark to remove.
    for (bool enabled : {true, false}) {
      auto reply = mark(id, enabled);
      EXPECT_FALSE(reply.ok) << id;
      EXPECT_EQ(reply.body, error) << id;
    }
  }
  EXPECT_EQ(text(), before);
}

TEST_F(MonitorRules, APatternTheSupervisorRejectsIsSavedAndCanBeDeleted) {
  write({.whitelist = {"sshd"}});
  ASSERT_EQ(supervised().whitelist, std::vector<std::string>{"sshd"});  // running before the edit
  // "(" opens a group that is never closed, so it does not compile as a regular expression. The
  // save comes before the update, so the call fails with the pattern already in the file.
  auto reply = add({{"pattern", "("}, {"rule_type", "whitelist"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("更新 IdleManager 配置失败: config error: 无效的正则表达式 '(': ", 0), 0u) << reply.body;
  EXPECT_EQ(stored().whitelist, (std::vector<std::string>{"sshd", "("}));
  // A rejected update leaves the supervisor on its earlier rules, so the file and the supervisor
  // differ until the next good edit.
  EXPECT_EQ(supervised().whitelist, std::vector<std::string>{"sshd"});
  // The listing reads the file and not the supervisor, which is what makes the rejected pattern
  // visible and gives it an id to delete.
  EXPECT_EQ(ids(), (std::vector<std::string>{"whitelist-0", "whitelist-1"}));
  ASSERT_TRUE(remove("whitelist-1").ok);
  EXPECT_EQ(supervised(), stored());
}

TEST_F(MonitorRules, FailuresAfterTheSaveKeepTheFileChange) {
  write({});
  (*(*app_.resources().idle_manager())->lock()).fail("broken by a test");
  // Taking the supervisor's lock now fails with the text given above, but that happens only after
  // the file has been saved.
  auto poisoned = add({{"pattern", "sshd"}, {"rule_type", "whitelist"}});
  EXPECT_FALSE(poisoned.ok);
  EXPECT_EQ(poisoned.body, "锁定失败: broken by a test");
  EXPECT_EQ(stored().whitelist, std::vector<std::string>{"sshd"});
}

TEST_F(MonitorRules, ASupervisorThatCouldNotBeCreatedEndsEveryEditWithItsText) {
  write({.global_timeout_secs = 5, .port_timeouts = {{3000, 60}}, .blacklist = {"redis"}});
  // Keeps the creation error so that its text can be compared with what each edit answers.
  const auto stored_error = app_.resources().idle_manager();
  ASSERT_FALSE(stored_error);
  // The elements of a braced list are evaluated from left to right, so all three edits have run,
  // in this order, before the first reply is checked.
  for (const auto& reply : {add({{"pattern", "sshd"}, {"rule_type", "whitelist"}}), mark("port-timeout-3000", true),
                            remove("blacklist-0")}) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, stored_error.error());
  }
  // All three failed replies still left their change in the file.
  const core::IdleConfig idle = stored();
  EXPECT_EQ(idle.whitelist, std::vector<std::string>{"sshd"});
  EXPECT_EQ(idle.auto_terminate_ports, std::vector<std::uint16_t>{3000});
  EXPECT_TRUE(idle.blacklist.empty());
}

TEST_F(MonitorRules, AFailedSaveTouchesNeitherTheFileNorTheSupervisor) {
  write({});
  // Also brings the supervisor into being before the edit, so the last check compares a running
  // one.
  const core::IdleConfig before_supervised = supervised();
  // TOML integers are signed 64-bit numbers that end at 9223372036854775807. The timeout below is
  // one more: it fits the unsigned argument, so decoding passes and only the serializing fails.
  const std::string before = text();
  // Beyond what the TOML form can hold.
  auto reply = add({{"pattern", "3000"}, {"rule_type", "timeout"}, {"timeout_secs", 9223372036854775808ull}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("配置保存失败: config error: failed to serialize config: ", 0), 0u) << reply.body;
  EXPECT_EQ(text(), before);
  EXPECT_EQ(supervised(), before_supervised);
}

TEST_F(MonitorRules, UnusableSettingsEndEveryCommandWithTheirPrefix) {
  // The table header is never closed, so the file cannot be parsed.
  write_text("[idle\nbroken = ");
  const std::string before = text();
  // A lambda, so that the same four calls run again for each of the two faults.
  const auto all_four = [&] {
    return std::vector<gui::Reply>{call("get_monitor_rules"), add({{"pattern", "x"}, {"rule_type", "whitelist"}}),
                                   remove("whitelist-0"), mark("blacklist-0", true)};
  };
  for (const auto& reply : all_four()) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind("配置加载失败: config error: failed to parse config: ", 0), 0u) << reply.body;
  }
  // An edit that cannot read the settings must not replace them, or the user's broken but
  // repairable file would be lost.
  EXPECT_EQ(text(), before);

  // A settings folder that cannot be made.
  app_.home().set("TARNWICK_CONFIG_DIR", file() / "below-a-file");
  // The folder would lie below a regular file, so it cannot be created. This fails before any
  // loading, hence the other prefix.
  for (const auto& reply : all_four()) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind("配置管理器创建失败: config error: failed to create config dir: ", 0), 0u) << reply.body;
  }
}

TEST_F(MonitorRules, OverlappingEditsAllLand) {
  // Each edit loads the file, changes it and saves it whole. If two could overlap between load and
  // save, the later save would drop the other's pattern and fewer than eight would remain.
  write({});
  std::vector<std::thread> editors;
  for (int i = 0; i < 8; ++i) {
    // Captures i by value, because the loop goes on changing it while the thread runs.
    editors.emplace_back([this, i] {
      auto reply = add({{"pattern", "p" + std::to_string(i)}, {"rule_type", "whitelist"}});
      EXPECT_TRUE(reply.ok) << reply.body;
    });
  }
  for (auto& editor : editors) editor.join();
  std::vector<std::string> whitelist = stored().whitelist;
  // The threads finish in no fixed order, so the patterns are sorted before they are compared.
  std::sort(whitelist.begin(), whitelist.end());
  EXPECT_EQ(whitelist, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}));
  // Holds only if updates reach the supervisor in the order of the saves; a late update with an
  // older section would leave it short of a pattern.
  EXPECT_EQ(supervised(), stored());
}

}  // namespace
}  // namespace tarnwick::desktop
