/*
 * Runs the settings commands against a real file in the test app's home, and reads the file back
 * through the core loader to check what was stored. The first tests cover defaults, round trips
 * and rejected documents by command name. The later ones start many edits or saves at once, or
 * hold the lock from another process, to show that no edit is lost and that a failed one leaves
 * the file as it was.
 */
#include "desktop/commands/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/base/text.h"
#include "core/settings/file.h"
#include "desktop/commands/categories.h"
#include "desktop/commands/monitor_rules.h"
#include "desktop/commands/webhooks.h"
#include "testing/concurrently.h"
#include "testing/desktop_app.h"
#include "testing/files.h"
#include "testing/settings.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The app is a member, so each test gets a new one.
class SettingsCommands : public ::testing::Test {
 protected:
  fs::path file() { return app_.home().root() / "settings" / "config.toml"; }
  // Dereferences the result, so it suits calls that yield a reply, whether that reply is ok or an
  // error.
  gui::Reply call(const std::string& name, Json args = Json::object()) { return *app_.call(name, std::move(args)); }
  core::AppConfig stored() const { return *core::load_settings(); }

  testing::TestApp app_;
};

TEST_F(SettingsCommands, GetConfigWithoutAFileGivesTheDefaultsAndCreatesNothing) {
  auto reply = call("get_config");
  ASSERT_TRUE(reply.ok) << reply.body;
  const Json doc = Json::parse(reply.body);
  EXPECT_EQ(doc["scan"], Json::parse(R"({"refresh_interval":2,"cache_ttl":2,"cache_enabled":true})"));
  EXPECT_EQ(doc["ui"], Json::parse(R"({"theme":"dark","language":"zh-CN","show_system_processes":false})"));
  EXPECT_EQ(doc["process"], Json::parse(R"({"terminate_timeout":5,"graceful_timeout":3,"custom_type_rules":[]})"));
  for (const char* list : {"favorites", "watch_list", "categories", "port_categories", "webhooks"}) {
    EXPECT_EQ(doc[list], Json::array()) << list;
  }
  // Members in the document's order, as written.
  EXPECT_EQ(reply.body.find("\"scan\""), 1u);
  EXPECT_LT(reply.body.find("\"idle\""), reply.body.find("\"webhooks\""));
  // Reading the defaults must not write them out as a side effect.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommands, SaveThenGetRoundTripsAndResetsAbsentSections) {
  // In these nested braces, a list made up of pairs that start with a string becomes an object,
  // and other lists become arrays. So `ui` is an object and `favorites` the array [3000,8080].
  ASSERT_TRUE(call("save_config", {{"config", {{"ui", {{"theme", "light"}}}, {"favorites", {3000, 8080}}}}}).ok);
  EXPECT_EQ(stored().ui.theme, "light");
  EXPECT_EQ(stored().ui.language, "zh-CN");
  EXPECT_EQ(stored().favorites, (std::vector<std::uint16_t>{3000, 8080}));

  auto got = call("get_config");
  ASSERT_TRUE(got.ok);
  // Saving the answer of get_config unchanged must reproduce the file byte for byte, so nothing is
  // lost or reformatted on the way through JSON.
  const std::string before = testing::read_file(file());
  ASSERT_TRUE(call("save_config", {{"config", Json::parse(got.body)}}).ok);
  EXPECT_EQ(testing::read_file(file()), before);

  // A save replaces the document and does not merge: the favorites stored above are gone
  // afterwards. The unknown member is ignored.
  ASSERT_TRUE(call("save_config", {{"config", {{"ui", {{"theme", "dark"}}}, {"unknown", 1}}}}).ok);
  EXPECT_EQ(stored(), [] {
    core::AppConfig expected;
    expected.ui.theme = "dark";
    return expected;
  }());
}

TEST_F(SettingsCommands, ArrayFormsAndDefaultsOfRecords) {
  // `scan` is given as the array [5], which fills the record's members from the front: the refresh
  // interval becomes 5 and the other two keep their defaults. The webhook names just three
  // members, and the checks below cover the rest.
  ASSERT_TRUE(
      call("save_config",
           {{"config",
             {{"scan", {5}}, {"webhooks", {{{"id", "w1"}, {"name", "hook"}, {"url", "http://127.0.0.1:1/x"}}}}}}})
          .ok);
  const core::AppConfig config = stored();
  EXPECT_EQ(config.scan.refresh_interval.count(), 5u);
  EXPECT_EQ(config.scan.cache_ttl.count(), 2u);
  EXPECT_TRUE(config.scan.cache_enabled);
  ASSERT_EQ(config.webhooks.size(), 1u);
  EXPECT_TRUE(config.webhooks[0].enabled);
  EXPECT_TRUE(config.webhooks[0].events.empty());
  EXPECT_EQ(config.webhooks[0].method, "POST");
  EXPECT_EQ(config.webhooks[0].param_type, "query");
}

TEST_F(SettingsCommands, BrokenDocumentsAreRejectedWholeAndLeaveTheFile) {
  // A recognisable file must exist first, so that a rejected save which still wrote something
  // would show.
  ASSERT_TRUE(call("save_config", {{"config", {{"ui", {{"theme", "kept"}}}}}}).ok);
  const std::string before = testing::read_file(file());
  // The entries cover wrong types, ranges and shapes: 5.0 is refused for an integer although it is
  // whole, 70000 exceeds the 16-bit port limit of 65535, and a four-element array is too long for
  // the three members of `scan`. Others leave out a required member, such as the webhook without a
  // url.
  const Json broken[] = {
      {{"scan", {{"refresh_interval", 2.5}}}},
      {{"scan", {{"refresh_interval", 5.0}}}},
      {{"process", {{"terminate_timeout", -1}}}},
      {{"favorites", {70000}}},
      {{"scan", nullptr}},
      {{"favorites", {{"a", 1}}}},
      {{"scan", {1, 2, true, 4}}},
      {{"watch_list", {{{"port", 80}}}}},
      {{"process", {{"custom_type_rules", {{{"pattern", "node"}}}}}}},
      {{"webhooks", {{{"id", "w"}, {"name", "n"}}}}},
      {{"process", {{"custom_type_rules", {{{"pattern", "x"}, {"process_type", "rust"}}}}}}},
      // Beyond a 32-bit float: stored, it would be infinity, which reads back as null.
      {{"idle", {{"cpu_threshold", 1e308}}}},
      {{"idle", {{"power_saving_multiplier", -1e39}}}},
  };
  for (const Json& doc : broken) {
    auto reply = call("save_config", {{"config", doc}});
    EXPECT_FALSE(reply.ok) << doc;
    EXPECT_EQ(reply.body.rfind("invalid args `config` for command `save_config`: ", 0), 0u) << reply.body;
    EXPECT_EQ(testing::read_file(file()), before) << doc;
  }
  // Index 11, counted from zero, is the 1e308 entry. Adding an entry before it shifts the index.
  EXPECT_NE(
      call("save_config", {{"config", broken[11]}}).body.find("expected a finite f32 for key `idle.cpu_threshold`"),
      std::string::npos);
}

// Edits of different sections by different commands share the one lock: none loses another's.
TEST_F(SettingsCommands, EditsOfEverySectionRunningAtOnceAllLand) {
  // Of the 100 calls, i % 4 picks the command and i / 4 its number from 0 to 24. Call 37 toggles
  // port 20009, as 37 % 4 is 1 and 37 / 4 is 9. The ports are all different, so each toggle adds a
  // favorite and none removes one.
  constexpr std::size_t kEach = 25;
  const auto answers = testing::concurrently(4 * kEach, [&](std::size_t i) {
    const std::string n = std::to_string(i / 4);
    switch (i % 4) {
      case 0:
        return commands::create_category(app_.app(), {.name = "c" + n});
      case 1:
        return commands::toggle_favorite(app_.app(), static_cast<std::uint16_t>(20000 + i / 4));
      case 2: {
        AddWebhookRequest request;
        request.name = "w" + n;
        request.url = "http://127.0.0.1:9/";
        return commands::add_webhook(app_.app(), std::move(request));
      }
      default: {
        MonitorRuleConfig rule;
        rule.pattern = "p" + n;
        rule.rule_type = "whitelist";
        return commands::add_monitor_rule(app_.app(), std::move(rule));
      }
    }
  });
  for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error();
  const core::AppConfig config = stored();
  // An edit that overwrote another's result would leave one of these lists shorter than 25.
  EXPECT_EQ(config.categories.size(), kEach);
  EXPECT_EQ(config.favorites.size(), kEach);
  EXPECT_EQ(config.webhooks.size(), kEach);
  EXPECT_EQ(config.idle.whitelist.size(), kEach);
}

// Whole documents saved at once: the file is one of them, and no temporary file stays behind.
TEST_F(SettingsCommands, SavesRunningAtOnceLeaveOneWholeDocument) {
  constexpr std::size_t kCalls = 50;
  // Theme and favorites both follow from i, so a file mixed from two saves cannot match any single
  // document. For 7 they are "theme 7", 7 and 1007.
  const auto document = [](std::size_t i) {
    core::AppConfig config;
    config.ui.theme = "theme " + std::to_string(i);
    config.favorites = {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(1000 + i)};
    return config;
  };
  for (const auto& answer :
       testing::concurrently(kCalls, [&](std::size_t i) { return commands::save_config(app_.app(), document(i)); })) {
    EXPECT_TRUE(answer) << answer.error();
  }
  const core::AppConfig config = stored();
  // Skips the six characters of "theme " to recover which save came last.
  const std::size_t which = std::stoul(config.ui.theme.substr(6));
  EXPECT_EQ(config, document(which));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order. The expected list puts the lock file first, so its
  // name has to sort before config.toml.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{core::kSettingsLockFile, "config.toml"}));
}

// While another process holds the settings lock, an edit waits a bounded time and then fails
// with its own prefix and the cause; nothing is written, and once the lock is free edits land.
TEST_F(SettingsCommands, EditsFailWithTheirOwnPrefixWhileAnotherProcessHoldsTheLock) {
  // Creates the file, and with it the folder whose lock is taken next.
  ASSERT_TRUE(call("save_config", {{"config", Json::object()}}).ok);
  const std::string before = testing::read_file(file());
  auto holder = testing::hold_settings_lock(file().parent_path());
  ASSERT_TRUE(holder);

  // Both edits are started before either answer is awaited, so their waits for the lock can
  // overlap.
  auto favorite = testing::start_command(app_.app(), "toggle_favorite", {{"port", 3000}});
  auto webhook = testing::start_command(app_.app(), "add_webhook", {{"request", {{"url", "http://127.0.0.1:9/"}}}});
  ASSERT_TRUE(favorite && webhook);
  const std::string cause =
      "config error: failed to write config: another process has held the lock on the settings "
      "folder " +
      core::text::debug_quote(file().parent_path().string()) + " for 5 s";
  // The cause is the same for both commands and only the prefix differs, which shows that each one
  // wraps the shared error itself.
  const gui::Reply favorite_reply = favorite->get();
  EXPECT_FALSE(favorite_reply.ok);
  EXPECT_EQ(favorite_reply.body, "收藏失败: " + cause);
  const gui::Reply webhook_reply = webhook->get();
  EXPECT_FALSE(webhook_reply.ok);
  EXPECT_EQ(webhook_reply.body, "保存配置失败: " + cause);
  EXPECT_EQ(testing::read_file(file()), before);

  holder.reset();
  // If the failed toggle had been stored after all, this one would remove port 3000 again and
  // answer false.
  auto toggled = call("toggle_favorite", {{"port", 3000}});
  ASSERT_TRUE(toggled.ok) << toggled.body;
  EXPECT_EQ(Json::parse(toggled.body)["is_favorite"], true);
  EXPECT_EQ(stored().favorites, std::vector<std::uint16_t>{3000});
}

TEST_F(SettingsCommands, UnusableSettingsFileIsReportedWithThePrefixes) {
  fs::create_directories(file());  // a directory where the file should be
  auto got = call("get_config");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.body.rfind("配置加载失败: ", 0), 0u) << got.body;
  // The prefix is that of the write step, so the settings were still located and only the save
  // failed.
  auto saved = call("save_config", {{"config", Json::object()}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.body.rfind("配置保存失败: ", 0), 0u) << saved.body;
}

}  // namespace
}  // namespace tarnwick::desktop
