/*
 * Runs the webhook commands against a real settings file and checks the reply, the file and the
 * log together. Most tests store a list, call a command by name through the test application and
 * read the file back; the concurrency test calls the command functions directly instead. The entry
 * helper supplies predictable entries, so an expected list can be written by naming ids and names.
 * Duplicate ids and deliberately odd values are used to pin down which entry changes and what is
 * stored as given.
 */
#include "desktop/commands/webhooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/base/uuid.h"
#include "testing/concurrently.h"
#include "testing/desktop_app.h"
#include "testing/log_capture.h"
#include "testing/printers.h"
#include "testing/settings.h"
#include "testing/temp_home.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using core::log::Level;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kTarget = "velmora::commands::webhooks";

// The address ends in the name passed here, so an expected entry built under a new name also gets
// a new address. The method and parameter type keep the defaults of the entry type.
core::WebhookConfigEntry entry(std::string id, std::string name, bool enabled = true) {
  core::WebhookConfigEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.url = "http://127.0.0.1:9/" + e.name;
  e.enabled = enabled;
  e.events = {"port.opened"};
  return e;
}

class WebhookCommands : public ::testing::Test {
 protected:
  // Goes through the application's dispatch by name, so the decoding of the JSON arguments is
  // tested along with the command.
  gui::Reply call(const std::string& name, Json args = Json::object()) { return *app_.call(name, std::move(args)); }
  // Writes a whole new configuration, replacing whatever the file held before. The theme differs
  // from an untouched section so that its loss would show.
  void store(std::vector<core::WebhookConfigEntry> entries) {
    core::AppConfig config;
    config.ui.theme = "light";  // a section the commands must keep
    config.webhooks = std::move(entries);
    settings_.write(config);
  }
  std::vector<core::WebhookConfigEntry> stored() const { return settings_.read().webhooks; }

  testing::TestApp app_;
  testing::TestSettings settings_;  // after the application: its home is the one in use
};

// The "Command:" line shows every member in order, absent ones as None, and of the address only
// its scheme, host and port.
TEST(WebhookRequestText, ShowsEveryMemberAndOnlyTheAddressesOrigin) {
  // Carries user information, a path and a query around the origin, so the expected text proves
  // that all three are cut while the port 8443 stays.
  const std::string secret = "https://user:pw@example.org:8443/hook?token=secret";
  EXPECT_EQ(debug_text(AddWebhookRequest{"hook", secret, std::vector<std::string>{"port.opened", "port.closed"},
                                         std::nullopt, "query"}),
            "AddWebhookRequest { name: Some(\"hook\"), url: \"https://example.org:8443\", events: "
            "Some([\"port.opened\", \"port.closed\"]), method: None, param_type: Some(\"query\") }");
  // Text that does not parse as an address is replaced as a whole, since no part of it can be told
  // apart as harmless to show.
  EXPECT_EQ(debug_text(AddWebhookRequest{std::nullopt, "not an address", std::nullopt, std::nullopt, std::nullopt}),
            "AddWebhookRequest { name: None, url: \"<invalid>\", events: None, method: None, param_type: None }");
  // The quote in the id comes out escaped, the address is shortened inside its optional too, and
  // an empty event list reads Some([]), distinct from an absent one.
  EXPECT_EQ(debug_text(UpdateWebhookRequest{"a\"b", std::nullopt, secret, false, std::vector<std::string>{}, "GET",
                                            std::nullopt}),
            "UpdateWebhookRequest { id: \"a\\\"b\", name: None, url: Some(\"https://example.org:8443\"), enabled: "
            "Some(false), events: Some([]), method: Some(\"GET\"), param_type: None }");
  EXPECT_EQ(debug_text(UpdateWebhookRequest{"x", "n", std::nullopt, true, std::nullopt, std::nullopt, "path"}),
            "UpdateWebhookRequest { id: \"x\", name: Some(\"n\"), url: None, enabled: Some(true), events: None, "
            "method: None, param_type: Some(\"path\") }");
}

TEST_F(WebhookCommands, GetWithoutAFileIsEmptyAndCreatesNoFile) {
  auto reply = call("get_webhooks");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, R"({"webhooks":[]})");
  // Reading falls back to an empty list when there is no file, and must not write one as a side
  // effect.
  EXPECT_FALSE(std::filesystem::exists(settings_.file()));
}

TEST_F(WebhookCommands, GetListsStoredEntriesInOrderWithMembersByName) {
  // Stored with b ahead of a, so a reply sorted by id would fail. The differing enabled flags show
  // that switched-off entries are listed too.
  store({entry("b", "second", false), entry("a", "first")});
  auto reply = call("get_webhooks");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"webhooks":[{"enabled":false,"events":["port.opened"],"id":"b","method":"POST","name":"second",)"
            R"("param_type":"query","url":"http://127.0.0.1:9/second"},{"enabled":true,"events":["port.opened"],)"
            R"("id":"a","method":"POST","name":"first","param_type":"query","url":"http://127.0.0.1:9/first"}]})");
}

TEST_F(WebhookCommands, AddWithOnlyAnAddressStoresTheDefaultsInACompleteFile) {
  testing::LogCapture log;
  // A null name counts as absent and gets the default, just like the members that are not sent at
  // all.
  auto reply = call("add_webhook", {{"request", {{"url", "http://127.0.0.1:1/hook?token=secret"}, {"name", nullptr}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const std::string id = Json::parse(reply.body).get<std::string>();
  const auto parsed = core::Uuid::parse(id);
  ASSERT_TRUE(parsed);
  // Parsing and printing again must give the same text, which shows that the id is already in the
  // standard form.
  EXPECT_EQ(parsed->to_string(), id);
  // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
  // digit is the UUID version.
  EXPECT_EQ(id[14], '4');

  core::AppConfig expected;
  core::WebhookConfigEntry added;
  added.id = id;
  added.name = "Webhook";
  added.url = "http://127.0.0.1:1/hook?token=secret";
  // The method, type, events and flag are left at the entry's own defaults, so this also checks
  // that the command's defaults agree with them. Comparing whole configurations shows that the
  // other sections hold their defaults as well.
  expected.webhooks = {added};
  EXPECT_EQ(settings_.read(), expected);
  EXPECT_EQ(log.messages(Level::Info, kTarget), std::vector<std::string>{"Added webhook: " + id});
  // The address's token stays out of the log.
  for (const auto& event : log.events()) EXPECT_THAT(event.message, ::testing::Not(HasSubstr("secret")));
}

TEST_F(WebhookCommands, AddStoresWhatItIsGivenUnchangedAtTheEnd) {
  store({entry("a", "first")});
  // None of these values is checked or tidied: blanks, letter case and unknown event names are
  // stored as sent, the empty name does not turn into the default, and the unknown member is
  // ignored.
  auto reply = call("add_webhook", {{"request",
                                     {{"name", ""},
                                      {"url", " not checked "},
                                      {"events", {"port.killed", "no.such"}},
                                      {"method", " get"},
                                      {"param_type", "PATH"},
                                      {"unknown", 1}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto list = stored();
  ASSERT_EQ(list.size(), 2u);
  // The earlier entry stays first and untouched, so the new one was appended.
  EXPECT_EQ(list[0], entry("a", "first"));
  EXPECT_EQ(list[1].id, Json::parse(reply.body).get<std::string>());
  EXPECT_EQ(list[1].name, "");
  EXPECT_EQ(list[1].url, " not checked ");
  EXPECT_EQ(list[1].events, (std::vector<std::string>{"port.killed", "no.such"}));
  EXPECT_EQ(list[1].method, " get");
  EXPECT_EQ(list[1].param_type, "PATH");
  EXPECT_TRUE(list[1].enabled);
  // The whole document is saved on an edit, so a section the command does not touch has to survive
  // the round trip.
  EXPECT_EQ(settings_.read().ui.theme, "light");
}

TEST_F(WebhookCommands, BadRequestsAreArgumentErrorsAndLeaveTheFile) {
  store({entry("a", "first")});
  const std::string before = settings_.text();
  // The cases go from a missing, null or non-object request, through a missing, null or mistyped
  // address, to wrong types in optional members and list items. The last ones do the same for the
  // id and flag of the other commands. A null is accepted for an optional member but not for the
  // required address.
  const std::pair<const char*, Json> calls[] = {
      {"add_webhook", Json::object()},
      {"add_webhook", {{"request", nullptr}}},
      {"add_webhook", {{"request", "x"}}},
      {"add_webhook", {{"request", {{"name", "n"}}}}},
      {"add_webhook", {{"request", {{"url", nullptr}}}}},
      {"add_webhook", {{"request", {{"url", 5}}}}},
      {"add_webhook", {{"request", {{"url", "u"}, {"events", "port.opened"}}}}},
      {"add_webhook", {{"request", {{"url", "u"}, {"events", {1}}}}}},
      {"add_webhook", {{"request", {{"url", "u"}, {"method", 1}}}}},
      {"update_webhook", {{"request", {{"name", "n"}}}}},
      {"update_webhook", {{"request", {{"id", "a"}, {"enabled", "true"}}}}},
      {"update_webhook", {{"request", {{"id", "a"}, {"param_type", false}}}}},
      {"toggle_webhook", {{"id", "a"}}},
      {"delete_webhook", {{"id", 1}}},
  };
  for (const auto& [name, args] : calls) {
    auto reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << " " << args;
    EXPECT_THAT(reply.body, StartsWith(std::string("invalid args `")));
    // The text names the argument first and the command after it, so the two parts are matched
    // separately and the reason between or behind them is left open.
    EXPECT_THAT(reply.body, HasSubstr(std::string("for command `") + name + "`"));
  }
  // Compared as raw text, so even a save of equal settings that changed the layout would be
  // noticed.
  EXPECT_EQ(settings_.text(), before);
}

TEST_F(WebhookCommands, UpdateChangesOnlyWhatItCarriesOnTheFirstMatch) {
  // Two entries share the id b, which makes it visible that only the first of them is changed.
  store({entry("a", "first"), entry("b", "second"), entry("b", "twin")});
  testing::LogCapture log;
  // The null address means leave it alone, whereas the empty event array is a value and clears the
  // list.
  auto reply = call("update_webhook", {{"request",
                                        {{"id", "b"},
                                         {"name", "renamed"},
                                         {"url", nullptr},
                                         {"enabled", false},
                                         {"events", Json::array()},
                                         {"param_type", "json"}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  auto expected_second = entry("b", "renamed", false);
  // The helper derived an address from the new name; the stored entry must keep the one made from
  // its old name.
  expected_second.url = "http://127.0.0.1:9/second";
  expected_second.events = {};
  expected_second.param_type = "json";
  EXPECT_EQ(stored(), (std::vector{entry("a", "first"), expected_second, entry("b", "twin")}));
  EXPECT_EQ(log.messages(Level::Info, kTarget), std::vector<std::string>{"Updated webhook: b"});

  // Only the id: nothing changes, but the file is still written and the line logged.
  const auto before = stored();
  // Saving writes the settings out anew without hand-made remarks, so the disappearance of this
  // line proves that a save took place although no value changed.
  settings_.write_text(settings_.text() + "# by hand\n");
  ASSERT_TRUE(call("update_webhook", {{"request", {{"id", "a"}}}}).ok);
  EXPECT_THAT(settings_.text(), ::testing::Not(HasSubstr("# by hand")));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(log.messages(Level::Info, kTarget).back(), "Updated webhook: a");
}

TEST_F(WebhookCommands, ToggleSetsTheFirstMatchAndSavesEvenWhenUnchanged) {
  // Both entries start switched off, so a toggle that reached the twin would show in the
  // comparison.
  store({entry("x", "first", false), entry("x", "twin", false)});
  testing::LogCapture log;
  ASSERT_TRUE(call("toggle_webhook", {{"id", "x"}, {"enabled", true}}).ok);
  EXPECT_EQ(stored(), (std::vector{entry("x", "first", true), entry("x", "twin", false)}));
  // Repeats the same value: the command sets the flag and does not flip it, so the call succeeds
  // and is logged a second time.
  ASSERT_TRUE(call("toggle_webhook", {{"id", "x"}, {"enabled", true}}).ok);
  EXPECT_EQ(log.messages(Level::Debug, kTarget), (std::vector<std::string>{R"(Command: toggle_webhook: "x" -> true)",
                                                                           R"(Command: toggle_webhook: "x" -> true)"}));
  EXPECT_EQ(log.messages(Level::Info, kTarget),
            (std::vector<std::string>{"Toggled webhook x: enabled=true", "Toggled webhook x: enabled=true"}));
}

TEST_F(WebhookCommands, DeleteRemovesEveryMatchAndKeepsTheOrder) {
  // The two ids alternate, so the test covers matches that are not neighbours and checks that the
  // survivors keep their relative order.
  store({entry("d", "1"), entry("k", "2"), entry("d", "3"), entry("k", "4")});
  testing::LogCapture log;
  auto reply = call("delete_webhook", {{"id", "d"}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(stored(), (std::vector{entry("k", "2"), entry("k", "4")}));
  EXPECT_EQ(log.messages(Level::Info, kTarget), std::vector<std::string>{"Deleted webhook: d"});
}

TEST_F(WebhookCommands, IdsAreComparedExactlyAndAMissLeavesTheFile) {
  store({entry("Abc", "first")});
  const std::string before = settings_.text();
  testing::LogCapture log;
  // Variants in letter case, with a blank on either side, and the empty id: a comparison that
  // folded or trimmed would find the stored entry for some of them.
  for (const char* id : {"abc", "ABC", " Abc", "Abc ", ""}) {
    // The message repeats the id exactly as sent, blanks included.
    const std::string text = "Webhook " + std::string(id) + " 不存在";
    EXPECT_EQ(call("update_webhook", {{"request", {{"id", id}, {"name", "n"}}}}).body, text);
    EXPECT_EQ(call("delete_webhook", {{"id", id}}).body, text);
    EXPECT_EQ(call("toggle_webhook", {{"id", id}, {"enabled", false}}).body, text);
  }
  EXPECT_EQ(settings_.text(), before);
  // The info line belongs to a finished edit, so a miss must not produce one.
  EXPECT_TRUE(log.messages(Level::Info, kTarget).empty());
}

TEST_F(WebhookCommands, UnusableSettingsAreReportedWithThePrefixes) {
  // An unclosed section header makes the load fail. Reading, adding and deleting must all report
  // it under the same prefix.
  settings_.write_text("[ui\nbroken");
  for (const auto& [name, args] :
       std::vector<std::pair<const char*, Json>>{{"get_webhooks", Json::object()},
                                                 {"add_webhook", {{"request", {{"url", "u"}}}}},
                                                 {"delete_webhook", {{"id", "a"}}}}) {
    auto reply = call(name, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(reply.body, StartsWith("加载配置失败: ")) << name;
  }
  // The adding command must not replace an unreadable file with fresh defaults, which would lose
  // what the user had written.
  EXPECT_EQ(settings_.text(), "[ui\nbroken");

  // The settings folder would sit below a file: no manager can be made.
  const auto blocker = settings_.file().parent_path().parent_path() / "blocker";
  std::ofstream(blocker) << "in the way";
  ::setenv("TARNWICK_CONFIG_DIR", (blocker / "settings").c_str(), 1);
  // Locating comes before loading, so this prefix appears and not the loading one, for a reading
  // and for an editing command alike.
  EXPECT_THAT(call("get_webhooks").body, StartsWith("创建配置管理器失败: "));
  EXPECT_THAT(call("toggle_webhook", {{"id", "a"}, {"enabled", true}}).body, StartsWith("创建配置管理器失败: "));
}

TEST_F(WebhookCommands, AFailedSaveIsReported) {
  store({entry("a", "first")});
  // A read-only folder: the file loads, its replacement cannot be written beside it.
  std::filesystem::permissions(settings_.file().parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto reply = call("toggle_webhook", {{"id", "a"}, {"enabled", false}});
  // Restored before any check, because a failed or skipped test leaves the function early and the
  // folder would stay read-only.
  std::filesystem::permissions(settings_.file().parent_path(), std::filesystem::perms::owner_all);
  // The root user is not bound by folder permissions, so the save would succeed there and the
  // checks below would not apply.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  EXPECT_THAT(reply.body, StartsWith("保存配置失败: "));
  // The change was made to the loaded copy only; the file on disk still has the old value.
  EXPECT_TRUE(stored()[0].enabled);
}

// The settings are kept in memory: the test is about the one settings lock, not the disk's flushes.
TEST_F(WebhookCommands, EditsRunningAtOnceAllLand) {
  constexpr std::size_t kCalls = 100;
  const testing::MemoryFolder settings_folder;
  app_.home().set("TARNWICK_CONFIG_DIR", settings_folder.path());
  // Puts a file with the light theme in the new folder, which the last check of this test relies
  // on.
  store({});
  const auto all_ok = [](const std::vector<CommandResult>& answers) {
    for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error();
  };
  // Calls the functions directly from many threads. An edit that loaded before another one saved
  // would overwrite it, and the list would end up shorter than 100.
  const auto added = testing::concurrently(kCalls, [&](std::size_t i) {
    AddWebhookRequest request;
    request.name = "w" + std::to_string(i);
    request.url = "http://127.0.0.1:9/";
    return commands::add_webhook(app_.app(), std::move(request));
  });
  all_ok(added);
  std::vector<std::string> ids;
  // The ids are kept by call number, not by position in the file, since the order in which the
  // calls get the lock is open.
  for (const auto& answer : added) ids.push_back(Json::parse(answer->text).get<std::string>());
  ASSERT_EQ(stored().size(), kCalls);

  // These edits all touch different entries of one document, so a lost update would leave some
  // entry with its old address or still enabled.
  all_ok(testing::concurrently(kCalls, [&](std::size_t i) {
    UpdateWebhookRequest request;
    request.id = ids[i];
    request.url = "http://127.0.0.1:9/" + std::to_string(i);
    return commands::update_webhook(app_.app(), std::move(request));
  }));
  all_ok(testing::concurrently(kCalls,
                               [&](std::size_t i) { return commands::toggle_webhook(app_.app(), ids[i], false); }));
  const auto entries = stored();
  ASSERT_EQ(entries.size(), kCalls);
  for (const auto& e : entries) {
    // Ties both rounds together: the entry named w42 was made by call 42, so its address must now
    // end in 42, the name without its first letter.
    EXPECT_EQ(e.url, "http://127.0.0.1:9/" + e.name.substr(1));
    EXPECT_FALSE(e.enabled) << e.name;
  }
  all_ok(testing::concurrently(kCalls, [&](std::size_t i) { return commands::delete_webhook(app_.app(), ids[i]); }));
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(settings_.read().ui.theme, "light");
}

}  // namespace
}  // namespace tarnwick::desktop
