/*
 * Runs the category and favourite commands against a temporary settings file and checks three
 * things: the answer, what the file holds afterwards and what was logged. Most tests store the
 * same sample, send a command by name with JSON arguments through the test app, and read the file
 * back. Failures are provoked at each stage: malformed arguments, bad ids, refusals by the
 * manager, an unreadable file and saves that cannot succeed. The last test calls the command
 * functions directly from many threads at once to show that no edit is lost.
 */
#include "desktop/commands/categories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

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
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Has to equal the target the commands log under, because the captured messages are filtered by
// it.
constexpr const char* kTarget = "velmora::commands::categories";
// The ids end in hexadecimal letters, so that writing one in upper case really gives a different
// text.
constexpr const char* kWeb = "0f8c1f8e-1111-4000-8000-00000000000a";
constexpr const char* kDb = "0f8c1f8e-1111-4000-8000-00000000000b";
constexpr const char* kNeg = "0f8c1f8e-1111-4000-8000-00000000000c";
constexpr const char* kLonely = "0f8c1f8e-1111-4000-8000-00000000000d";
// Belongs to no category, yet the sample maps a port to it.
constexpr const char* kNobody = "0f8c1f8e-1111-4000-8000-0000000000ff";

// Dereferenced without a check, so the text must be a valid UUID.
core::Uuid id(const char* text) { return *core::Uuid::parse(text); }

// Each test gets a fresh fixture, so nothing is stored until the test writes it.
class CategoryCommands : public ::testing::Test {
 protected:
  // Goes by the command's name, so argument decoding and the "Command: ..." log line are part of
  // what is tested.
  gui::Reply call(const std::string& name, Json args = Json::object()) { return *app_.call(name, std::move(args)); }

  // Web (1) and Db (1, hidden) share port 3000; Neg (-1) and Lonely (5) have no port.
  void write_sample() {
    core::AppConfig config;
    config.favorites = {80};
    config.categories = {
        {.id = id(kWeb), .name = "Web", .sort_order = 1},
        {.id = id(kDb), .name = "Db", .color = "#112233", .icon = "db", .hidden = true, .sort_order = 1},
        {.id = id(kNeg), .name = "Neg", .sort_order = -1},
        {.id = id(kLonely), .name = "Lonely", .sort_order = 5, .is_preset = true},
    };
    // The mappings are out of port order on purpose of the checks below: a save by the manager is
    // expected to bring them back sorted, with the stray id on 5432 kept.
    config.port_categories = {{.port = 3000, .category_ids = {id(kWeb), id(kDb)}},
                              {.port = 9999, .category_ids = {id(kWeb)}},
                              {.port = 5432, .category_ids = {id(kDb), id(kNobody)}}};
    settings_.write(config);
  }

  // Returns a copy, because `config` is often a temporary from `settings_.read()` that is gone
  // after the statement. `text` may be in any spelling but must be a valid id.
  std::optional<core::Category> find(const core::AppConfig& config, const std::string& text) {
    for (const auto& category : config.categories) {
      if (category.id == id(text.c_str())) return category;
    }
    return std::nullopt;
  }

  // Reads keep working while every save fails: the settings file becomes a link to a name so
  // long that the temporary file beside it cannot be created.
  void make_saves_fail() {
    // A name of 250 characters fits the usual limit of 255 bytes, but leaves only five for what
    // the temporary file adds to it.
    const fs::path real = settings_.file().parent_path() / std::string(250, 'x');
    // The file has to move away first, since a link cannot be created under a name that is still
    // taken. It must exist by then, so a sample is written before this is called.
    fs::rename(settings_.file(), real);
    fs::create_symlink(real, settings_.file());
  }

  testing::TestApp app_;
  testing::TestSettings settings_;
};

TEST_F(CategoryCommands, ListsEveryCategoryInOrderWithItsPortCount) {
  testing::LogCapture log;
  // With nothing stored yet the answer is an empty list, not an error.
  EXPECT_EQ(call("list_categories").body, R"({"categories":[]})");
  EXPECT_EQ(log.messages(Level::Debug, kTarget),
            (std::vector<std::string>{"Command: list_categories", "Found 0 categories"}));

  write_sample();
  auto reply = call("list_categories");
  ASSERT_TRUE(reply.ok) << reply.body;
  // Compared as text, so the order of the keys counts too. Db comes before Web although both have
  // order 1 and Web was written first. Db counts ports 3000 and 5432, Web counts 3000 and 9999.
  EXPECT_EQ(
      reply.body,
      std::string(R"({"categories":[)") + R"({"id":")" + kNeg +
          R"(","name":"Neg","color":null,"icon":null,"hidden":false,"sort_order":-1,"is_preset":false,"port_count":0},)" +
          R"({"id":")" + kDb +
          R"(","name":"Db","color":"#112233","icon":"db","hidden":true,"sort_order":1,"is_preset":false,"port_count":2},)" +
          R"({"id":")" + kWeb +
          R"(","name":"Web","color":null,"icon":null,"hidden":false,"sort_order":1,"is_preset":false,"port_count":2},)" +
          R"({"id":")" + kLonely +
          R"(","name":"Lonely","color":null,"icon":null,"hidden":false,"sort_order":5,"is_preset":true,"port_count":0}]})");
}

TEST_F(CategoryCommands, CreateAddsACategoryOrNamesTheManagersObjection) {
  write_sample();
  testing::LogCapture log;
  auto made = call("create_category", {{"request", {{"name", "Cache"}, {"color", "#A1b2C3"}}}});
  ASSERT_TRUE(made.ok) << made.body;
  const std::string new_id = Json::parse(made.body).get<std::string>();
  ASSERT_TRUE(core::Uuid::parse(new_id));
  // Printing the parsed id gives the same text again, so the answer is in the canonical form.
  EXPECT_EQ(core::Uuid::parse(new_id)->to_string(), new_id);
  const auto cache = find(settings_.read(), new_id);
  ASSERT_TRUE(cache);
  // The request names no order. With four categories stored the new one gets 4, not 6, which would
  // follow the highest order of 5.
  EXPECT_EQ(*cache, (core::Category{.id = id(new_id.c_str()), .name = "Cache", .color = "#A1b2C3", .sort_order = 4}));
  EXPECT_EQ(
      log.messages(Level::Debug, kTarget),
      std::vector<std::string>{
          R"(Command: create_category CreateCategoryRequest { name: "Cache", color: Some("#A1b2C3"), icon: None })"});
  EXPECT_EQ(log.messages(Level::Info, kTarget), std::vector<std::string>{"Created category: Cache (" + new_id + ")"});

  // The braces make a JSON array here, not an object, because the elements are not pairs of a key
  // and a value. The three places are name, colour and icon.
  auto array_form = call("create_category", {{"request", {"Queue", nullptr, ""}}});
  ASSERT_TRUE(array_form.ok) << array_form.body;
  const auto queue = find(settings_.read(), Json::parse(array_form.body).get<std::string>());
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->color, std::nullopt);
  // Creation keeps an empty icon as it is; only an update turns it into none.
  EXPECT_EQ(queue->icon, "");

  // The raw text of the file, so that even a rewrite with other formatting would be noticed.
  const std::string before = settings_.text();
  struct Case {
    Json request;
    std::string error;
  };
  // "WEB" collides with the stored "Web", so names are compared without regard to case. "#12345g"
  // has the right length, but g is no hexadecimal digit.
  const Case refused[] = {
      {{{"name", "WEB"}}, "创建分类失败: config error: 分类 'WEB' 已存在"},
      {{{"name", "Fresh"}, {"color", ""}}, "创建分类失败: config error: 颜色格式应为 #RRGGBB"},
      {{{"name", "Fresh"}, {"color", "#12345g"}}, "创建分类失败: config error: 颜色格式应为 #RRGGBB"},
  };
  for (const Case& c : refused) {
    auto reply = call("create_category", {{"request", c.request}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error) << c.request;
  }
  EXPECT_EQ(settings_.text(), before);
}

TEST_F(CategoryCommands, MalformedRequestsNeverReachTheBody) {
  write_sample();
  const std::string before = settings_.text();
  testing::LogCapture log;
  // Each entry breaks one rule of decoding: a missing or wrongly typed member, an array of 2 or 4
  // elements where 3 are needed or 5 where 6 are, an order just outside i32, or a port above
  // 65535.
  const std::pair<const char*, Json> cases[] = {
      {"create_category", Json::object()},
      {"create_category", {{"request", "Web"}}},
      {"create_category", {{"request", Json::object()}}},
      {"create_category", {{"request", {{"name", 5}}}}},
      {"create_category", {{"request", {{"name", "A"}, {"icon", true}}}}},
      {"create_category", {{"request", {"A", nullptr}}}},
      {"create_category", {{"request", {"A", nullptr, nullptr, nullptr}}}},
      {"update_category", {{"request", {{"name", "A"}}}}},
      {"update_category", {{"request", {{"id", kWeb}, {"sort_order", 5.0}}}}},
      {"update_category", {{"request", {{"id", kWeb}, {"sort_order", 2147483648LL}}}}},
      {"update_category", {{"request", {{"id", kWeb}, {"sort_order", -2147483649LL}}}}},
      {"update_category", {{"request", {{"id", kWeb}, {"hidden", "yes"}}}}},
      {"update_category", {{"request", {kWeb, "A", nullptr, nullptr, nullptr}}}},
      {"delete_category", {{"id", 7}}},
      {"add_port_to_category", {{"categoryId", kWeb}, {"port", 70000}}},
      {"remove_port_from_category", {{"categoryId", kWeb}}},
      {"get_category_ports", Json::object()},
  };
  for (const auto& [command, args] : cases) {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args;
    EXPECT_THAT(reply.body, StartsWith("invalid args `")) << args;
  }
  // Not even the "Command: ..." line may appear, which shows that the refusal came before the
  // command started.
  EXPECT_THAT(log.events(kTarget), IsEmpty());
  EXPECT_EQ(settings_.text(), before);
}

TEST_F(CategoryCommands, UpdateAppliesThePresentMembersInOrder) {
  write_sample();
  testing::LogCapture log;
  // Sets every optional member at once, with the lowest order an i32 can hold.
  auto all = call("update_category", {{"request",
                                       {{"id", kWeb},
                                        {"name", "Frontend"},
                                        {"color", "#abcdef"},
                                        {"icon", "globe"},
                                        {"hidden", true},
                                        {"sort_order", -2147483648LL}}}});
  ASSERT_TRUE(all.ok) << all.body;
  EXPECT_EQ(all.body, "null");
  // The whole category is compared, so a change to the omitted `is_preset` would show as well.
  EXPECT_EQ(*find(settings_.read(), kWeb), (core::Category{.id = id(kWeb),
                                                           .name = "Frontend",
                                                           .color = "#abcdef",
                                                           .icon = "globe",
                                                           .hidden = true,
                                                           .sort_order = -2147483648}));
  EXPECT_EQ(log.messages(Level::Debug, kTarget),
            std::vector<std::string>{std::string("Command: update_category UpdateCategoryRequest { id: \"") + kWeb +
                                     R"(", name: Some("Frontend"), color: Some("#abcdef"), icon: Some("globe"), )"
                                     R"(hidden: Some(true), sort_order: Some(-2147483648) })"});

  // Empty texts clear; absent and null members keep; the id may come in upper case or braces.
  const std::string braced = "{" + std::string(kDb) + "}";
  ASSERT_TRUE(call("update_category", {{"request", {{"id", braced}, {"color", ""}, {"icon", nullptr}}}}).ok);
  const std::string upper = "0F8C1F8E-1111-4000-8000-00000000000B";
  ASSERT_TRUE(call("update_category", {{"request", {upper, nullptr, nullptr, "", false, nullptr}}}).ok);
  // The first call cleared the colour and its null kept the icon "db"; the second, in array form,
  // cleared the icon and set `hidden` to false. Name and order are still those of the sample.
  EXPECT_EQ(*find(settings_.read(), kDb),
            (core::Category{.id = id(kDb), .name = "Db", .icon = std::nullopt, .hidden = false, .sort_order = 1}));
  // The log repeats each id as the caller wrote it, not in its canonical form.
  EXPECT_THAT(log.messages(Level::Info, kTarget),
              ElementsAre(std::string("Updated category: ") + kWeb, "Updated category: " + braced,
                          "Updated category: " + upper));

  // Only an id: nothing to do, even for an id without a category.
  auto nothing = call("update_category", {{"request", {{"id", kNobody}}}});
  EXPECT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.body, "null");
}

TEST_F(CategoryCommands, UpdateStopsAtTheFirstFailingStepKeepingEarlierOnes) {
  write_sample();
  struct Case {
    Json request;
    std::string error;
  };
  // The cases run one after another on the same file. Only the fourth leaves a trace: its rename
  // is saved before the colour "red" is refused. In the third, "db" clashes with the stored "Db".
  const Case cases[] = {
      {{{"id", "not-an-id"}, {"name", "X"}}, "无效的分类 ID: "},
      {{{"id", kNobody}, {"name", "X"}}, "重命名失败: config error: 分类不存在"},
      {{{"id", kWeb}, {"name", "db"}}, "重命名失败: config error: 分类 'db' 已存在"},
      {{{"id", kWeb}, {"name", "Renamed"}, {"color", "red"}}, "设置颜色失败: config error: 颜色格式应为 #RRGGBB"},
      {{{"id", kNobody}, {"icon", "x"}}, "设置图标失败: config error: 分类不存在"},
      {{{"id", kNobody}, {"hidden", true}}, "设置隐藏状态失败: config error: 分类不存在"},
      {{{"id", kNobody}, {"sort_order", 1}}, "设置排序失败: config error: 分类不存在"},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    auto reply = call("update_category", {{"request", c.request}});
    EXPECT_FALSE(reply.ok);
    // Only the start is compared, since the text for a bad id goes on with the id and the accepted
    // forms.
    EXPECT_THAT(reply.body, StartsWith(c.error)) << c.request;
  }
  // An update that fails halfway logs no "Updated category" either, although its rename was saved.
  EXPECT_THAT(log.messages(Level::Info, kTarget), IsEmpty());
  const auto web = find(settings_.read(), kWeb);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->name, "Renamed");
  EXPECT_EQ(web->color, std::nullopt);
}

TEST_F(CategoryCommands, DeleteRemovesTheCategoryFromEveryPort) {
  write_sample();
  testing::LogCapture log;
  auto deleted = call("delete_category", {{"id", kDb}});
  ASSERT_TRUE(deleted.ok) << deleted.body;
  EXPECT_EQ(deleted.body, "true");
  const core::AppConfig after = settings_.read();
  EXPECT_FALSE(find(after, kDb));
  // Port 3000 loses Db and keeps Web, and 5432 keeps the id that has no category. The mappings
  // come back sorted by port, so 5432 now stands before 9999.
  EXPECT_EQ(after.port_categories,
            (std::vector<core::PortCategoryMapping>{{.port = 3000, .category_ids = {id(kWeb)}},
                                                    {.port = 5432, .category_ids = {id(kNobody)}},
                                                    {.port = 9999, .category_ids = {id(kWeb)}}}));
  EXPECT_EQ(log.messages(Level::Info, kTarget), std::vector<std::string>{std::string("Deleted category: ") + kDb});

  const std::string before = settings_.text();
  log.clear();
  // Deleting the same category again and deleting one that never existed look alike to the caller.
  for (const char* unknown : {kDb, kNobody}) {
    auto again = call("delete_category", {{"id", unknown}});
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.body, "false");
  }
  EXPECT_THAT(log.messages(Level::Info, kTarget), IsEmpty());
  EXPECT_EQ(settings_.text(), before);

  auto bad = call("delete_category", {{"id", "12345"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.body, StartsWith("无效的分类 ID: "));
}

TEST_F(CategoryCommands, PortsJoinAndLeaveCategories) {
  write_sample();
  testing::LogCapture log;
  // The id of Lonely in upper case. The second call uses the lower-case form and gets "false",
  // which shows that both spellings reach the same category.
  const std::string upper = "0F8C1F8E-1111-4000-8000-00000000000D";
  EXPECT_EQ(call("add_port_to_category", {{"categoryId", upper}, {"port", 8080}}).body, "true");
  EXPECT_EQ(call("add_port_to_category", {{"categoryId", kLonely}, {"port", 8080}}).body, "false");
  // Port 0 is treated like any other number.
  EXPECT_EQ(call("add_port_to_category", {{"categoryId", kLonely}, {"port", 0}}).body, "true");
  // 0 was added after 8080 but is listed first: the ports come in ascending order.
  EXPECT_EQ(call("get_category_ports", {{"categoryId", kLonely}}).body, "[0,8080]");
  // Reading asks only the mappings, so an id without a category still has its port 5432, and an id
  // found nowhere gives an empty list.
  EXPECT_EQ(call("get_category_ports", {{"categoryId", kNobody}}).body, "[5432]");
  EXPECT_EQ(call("get_category_ports", {{"categoryId", "0f8c1f8e-1111-4000-8000-000000000abc"}}).body, "[]");

  // Two ways to have nothing to remove: 443 is in no category at all, while 3000 has categories
  // but Neg is not among them.
  EXPECT_EQ(call("remove_port_from_category", {{"categoryId", kLonely}, {"port", 443}}).body, "false");
  EXPECT_EQ(call("remove_port_from_category", {{"categoryId", kNeg}, {"port", 3000}}).body, "false");
  EXPECT_EQ(call("remove_port_from_category", {{"categoryId", kLonely}, {"port", 8080}}).body, "true");
  // Removing works for an id without a category, whereas adding to the same id is refused further
  // down.
  EXPECT_EQ(call("remove_port_from_category", {{"categoryId", kNobody}, {"port", 5432}}).body, "true");
  EXPECT_EQ(call("get_category_ports", {{"categoryId", kLonely}}).body, "[0]");

  // One line for each of the four calls that changed something; those answered "false" leave none.
  EXPECT_EQ(log.messages(Level::Info, kTarget),
            (std::vector<std::string>{"Added port 8080 to category " + upper,
                                      std::string("Added port 0 to category ") + kLonely,
                                      std::string("Removed port 8080 from category ") + kLonely,
                                      std::string("Removed port 5432 from category ") + kNobody}));
  // The port is shown before the id, and the arrow points at the category for an add and away from
  // it for a removal.
  EXPECT_THAT(log.messages(Level::Debug, kTarget),
              ::testing::Contains("Command: add_port_to_category 8080 -> \"" + upper + "\""));
  EXPECT_THAT(log.messages(Level::Debug, kTarget),
              ::testing::Contains(std::string("Command: remove_port_from_category 443 <- \"") + kLonely + "\""));
  EXPECT_THAT(log.messages(Level::Debug, kTarget),
              ::testing::Contains(std::string("Category ") + kLonely + " has 2 ports"));

  auto unknown = call("add_port_to_category", {{"categoryId", kNobody}, {"port", 1}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "添加端口失败: config error: 分类不存在");
  // Braces alone do not make an id. The text passes argument decoding as a string, so the
  // command's own complaint comes back and not "invalid args".
  for (const char* command : {"add_port_to_category", "remove_port_from_category"}) {
    auto bad = call(command, {{"categoryId", "{bad}"}, {"port", 1}});
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.body, StartsWith("无效的分类 ID: "));
  }
  auto bad_ports = call("get_category_ports", {{"categoryId", ""}});
  EXPECT_THAT(bad_ports.body, StartsWith("无效的分类 ID: "));
}

TEST_F(CategoryCommands, ToggleFavoriteTwiceLeavesTheFavouritesAsTheyWere) {
  write_sample();
  auto on = call("toggle_favorite", {{"port", 3000}});
  ASSERT_TRUE(on.ok) << on.body;
  EXPECT_EQ(on.body, R"({"port":3000,"is_favorite":true})");
  // The 80 from the sample must survive both toggles; otherwise the second check could pass on a
  // list that was merely emptied.
  EXPECT_EQ(settings_.read().favorites, (std::vector<std::uint16_t>{80, 3000}));
  auto off = call("toggle_favorite", {{"port", 3000}});
  EXPECT_EQ(off.body, R"({"port":3000,"is_favorite":false})");
  EXPECT_EQ(settings_.read().favorites, (std::vector<std::uint16_t>{80}));
}

TEST_F(CategoryCommands, FailedSavesLeaveTheSettingsAsTheyWere) {
  write_sample();
  make_saves_fail();
  const std::string before = settings_.text();
  // Each request would succeed if saving worked, so the save is the only step left to fail. Port
  // 80 is a favourite and takes the removing branch of the toggle, 81 takes the adding one.
  const std::pair<const char*, Json> cases[] = {
      {"create_category", {{"request", {{"name", "New"}}}}},
      {"update_category", {{"request", {{"id", kWeb}, {"name", "New"}}}}},
      {"delete_category", {{"id", kWeb}}},
      {"add_port_to_category", {{"categoryId", kWeb}, {"port", 1}}},
      {"remove_port_from_category", {{"categoryId", kWeb}, {"port", 3000}}},
      {"toggle_favorite", {{"port", 80}}},
      {"toggle_favorite", {{"port", 81}}},
  };
  // Matched to the cases by position: a case added or moved above needs the same change here.
  const char* const prefixes[] = {"创建分类失败: ", "重命名失败: ",   "删除分类失败: ", "添加端口失败: ",
                                  "移除端口失败: ", "取消收藏失败: ", "收藏失败: "};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto reply = call(cases[i].first, cases[i].second);
    EXPECT_FALSE(reply.ok) << cases[i].first;
    EXPECT_THAT(reply.body, StartsWith(std::string(prefixes[i]) + "config error: failed to write config: "));
  }
  EXPECT_EQ(settings_.text(), before);
  // Loading still works through the link, so the failures above came from saving.
  EXPECT_TRUE(call("list_categories").ok);
}

TEST_F(CategoryCommands, AnUnreadableSettingsFileStopsEveryCommand) {
  settings_.break_file();
  // The ids are valid, so parsing them passes and loading is what fails. The update has nothing
  // but an id and fails all the same, because it loads before it looks at the members.
  const std::pair<const char*, Json> cases[] = {
      {"list_categories", Json::object()},
      {"create_category", {{"request", {{"name", "New"}}}}},
      {"update_category", {{"request", {{"id", kWeb}}}}},
      {"delete_category", {{"id", kWeb}}},
      {"get_category_ports", {{"categoryId", kWeb}}},
      {"add_port_to_category", {{"categoryId", kWeb}, {"port", 1}}},
      {"remove_port_from_category", {{"categoryId", kWeb}, {"port", 1}}},
  };
  for (const auto& [command, args] : cases) {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_THAT(reply.body, StartsWith("创建分类管理器失败: config error: ")) << command;
  }
  // Tested apart from the others because it loads the favourites manager, whose failure has a
  // prefix of its own.
  auto favorite = call("toggle_favorite", {{"port", 1}});
  EXPECT_THAT(favorite.body, StartsWith("创建收藏管理器失败: config error: "));
}

TEST(CategoryRequests, DebugFormsQuoteAndEscapeTexts) {
  EXPECT_EQ(debug_form(CreateCategoryRequest{.name = "a\"b\\c\nd", .color = std::nullopt, .icon = "\x01"}),
            R"(CreateCategoryRequest { name: "a\"b\\c\nd", color: None, icon: Some("\u{1}") })");
  // `id` is not optional and appears without `Some(...)`.
  EXPECT_EQ(
      debug_form(UpdateCategoryRequest{.id = "x"}),
      R"(UpdateCategoryRequest { id: "x", name: None, color: None, icon: None, hidden: None, sort_order: None })");
}

// Every edit that answered is in the file, however many run at once: each command loads the
// whole document and saves it whole, so an edit outside the one settings lock loses others. The
// settings are kept in memory: the test is about the lock, not about the disk's flushes.
TEST_F(CategoryCommands, EditsRunningAtOnceAllLand) {
  constexpr std::size_t kCalls = 100;
  const testing::MemoryFolder settings_folder;
  // From here on both the commands and `settings_` work in the memory folder, which has to outlive
  // every call below.
  app_.home().set("TARNWICK_CONFIG_DIR", settings_folder.path());
  const auto all_ok = [](const std::vector<CommandResult>& answers) {
    for (const auto& answer : answers) EXPECT_TRUE(answer) << answer.error();
  };
  // 20000 to 20099 for the hundred calls, well within 16 bits, and a different port for each.
  const auto port = [](std::size_t i) { return static_cast<std::uint16_t>(20000 + i); };
  const auto name = [](std::size_t i) { return "c" + std::to_string(i); };

  all_ok(testing::concurrently(
      kCalls, [&](std::size_t i) { return commands::create_category(app_.app(), {.name = name(i)}); }));
  std::vector<std::string> ids(kCalls);
  for (const core::Category& category : settings_.read().categories) {
    // The calls finish in any order, so the index is taken from the name: "c17" gives 17 and its
    // id goes to `ids[17]`.
    ids.at(std::stoul(category.name.substr(1))) = category.id.to_string();
  }
  // No empty slot together with a total of exactly 100 means that each name was stored once.
  for (const std::string& made : ids) EXPECT_FALSE(made.empty());
  ASSERT_EQ(settings_.read().categories.size(), kCalls);

  all_ok(testing::concurrently(
      kCalls, [&](std::size_t i) { return commands::add_port_to_category(app_.app(), ids[i], port(i)); }));
  // Each call saves twice, once for the name and once for the order, so other edits would have
  // room to slip in between if the lock were released after the first save.
  all_ok(testing::concurrently(kCalls, [&](std::size_t i) {
    return commands::update_category(app_.app(), {.id = ids[i], .name = "r" + std::to_string(i), .sort_order = -1});
  }));
  // None of these ports is a favourite yet, so each toggle adds one.
  all_ok(testing::concurrently(kCalls, [&](std::size_t i) { return commands::toggle_favorite(app_.app(), port(i)); }));
  core::AppConfig stored = settings_.read();
  // Each category got a port of its own, so a lost edit would leave fewer than 100 mappings.
  EXPECT_EQ(stored.port_categories.size(), kCalls);
  EXPECT_EQ(stored.favorites.size(), kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    const auto category = find(stored, ids[i]);
    ASSERT_TRUE(category);
    EXPECT_EQ(category->name, "r" + std::to_string(i));
    EXPECT_EQ(category->sort_order, -1);
  }

  all_ok(testing::concurrently(
      kCalls, [&](std::size_t i) { return commands::remove_port_from_category(app_.app(), ids[i], port(i)); }));
  // Holds whether a mapping that lost its last category is dropped or kept with an empty list.
  for (const auto& mapping : settings_.read().port_categories) EXPECT_THAT(mapping.category_ids, IsEmpty());
  all_ok(testing::concurrently(kCalls, [&](std::size_t i) { return commands::delete_category(app_.app(), ids[i]); }));
  // The second round finds each port marked and takes the mark away again.
  all_ok(testing::concurrently(kCalls, [&](std::size_t i) { return commands::toggle_favorite(app_.app(), port(i)); }));
  stored = settings_.read();
  EXPECT_THAT(stored.categories, IsEmpty());
  EXPECT_THAT(stored.favorites, IsEmpty());
}

}  // namespace
}  // namespace tarnwick::desktop
