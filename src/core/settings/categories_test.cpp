/*
 * Exercises the category manager against a settings file owned by the test fixture. A typical test
 * writes records with `write_categories`, loads a manager, calls it, then checks both its answers
 * and the document read back. The manager copies the file's contents when it loads, so records
 * must be written before `manager()` is called, and later edits to the file matter only at the
 * next save. The fixed ids ascend, which makes id-ordered output predictable, while ids from
 * `create` are random and are compared by value.
 */
#include "core/settings/categories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/settings.h"

namespace tarnwick::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Fixed ids, ascending in byte order.
const Uuid kA = *Uuid::parse("10000000-0000-4000-8000-000000000000");
const Uuid kB = *Uuid::parse("20000000-0000-4000-8000-000000000000");
const Uuid kC = *Uuid::parse("30000000-0000-4000-8000-000000000000");
const Uuid kUnknown = *Uuid::parse("f0000000-0000-4000-8000-000000000000");

// The full text from `to_string()`: the manager supplies only the part after "config error: ".
const std::string kNotFound = "config error: 分类不存在";
const std::string kBadColor = "config error: 颜色格式应为 #RRGGBB";

// Reduces a listing to its names in the order given, so that a test can check sorting without
// spelling out whole records.
std::vector<std::string> names(const std::vector<Category>& categories) {
  std::vector<std::string> out;
  for (const Category& category : categories) out.push_back(category.name);
  return out;
}

PortView view(std::uint16_t port, Protocol protocol) {
  PortView v;
  v.port = port;
  v.protocol = protocol;
  return v;
}

class CategoryManagerTest : public ::testing::Test {
 protected:
  // Each call loads afresh from the file, so a second call shows what a later command would see.
  // EXPECT is used because gtest's ASSERT macros need a function returning void.
  CategoryManager manager() {
    auto created = CategoryManager::load();
    EXPECT_TRUE(created) << created.error().to_string();
    return std::move(created).value();
  }

  // Settings whose only non-default sections are the two category sections.
  void write_categories(std::vector<Category> categories, std::vector<PortCategoryMapping> mappings = {}) {
    // Replaces the whole file, so nothing from an earlier call in the same test survives.
    AppConfig config;
    config.categories = std::move(categories);
    config.port_categories = std::move(mappings);
    settings_.write(config);
  }

  testing::TestSettings settings_;
};

TEST_F(CategoryManagerTest, CreateNumbersCategoriesAndWritesThemWithFreshIds) {
  CategoryManager categories = manager();
  EXPECT_THAT(categories.list(), IsEmpty());

  // The mixed case of the colour is deliberate: it must be stored as given, without folding.
  auto web = categories.create("Web", "#12abEF", "globe");
  ASSERT_TRUE(web) << web.error().to_string();
  // An empty name is accepted, and absent colour and icon need no validation.
  auto db = categories.create("", std::nullopt, std::nullopt);
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_NE(*web, *db);
  // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID.
  EXPECT_THAT(web->to_string(), MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

  const Category expected_web{.id = *web, .name = "Web", .color = "#12abEF", .icon = "globe", .sort_order = 0};
  const Category expected_db{.id = *db, .name = "", .sort_order = 1};
  EXPECT_THAT(categories.list(), ElementsAre(expected_web, expected_db));

  // On disk in id order, and a new manager reads the same.
  const AppConfig on_disk = settings_.read();
  // The ids are random, so either category may come first on disk, although `list()` shows "Web"
  // first by its `sort_order` of 0.
  if (*web < *db) {
    EXPECT_THAT(on_disk.categories, ElementsAre(expected_web, expected_db));
  } else {
    EXPECT_THAT(on_disk.categories, ElementsAre(expected_db, expected_web));
  }
  EXPECT_EQ(manager().list(), categories.list());
}

TEST_F(CategoryManagerTest, NamesClashOnlyWhenEqualIgnoringAsciiCase) {
  write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "Café"}});
  struct Case {
    std::string name;
    bool clashes;
  };
  // "CAFé" clashes with "Café" because only A-Z are folded and the é bytes match. "CAFÉ" does not,
  // as É has other bytes than é. Spaces count, so "Web " is a free name.
  const Case cases[] = {
      {"Web", true}, {"web", true},  {"WEB", true},   {"Web ", false}, {" Web", false},
      {"We", false}, {"CAFé", true}, {"CAFÉ", false}, {"Cafe", false}, {"", false},
  };
  for (const Case& c : cases) {
    CategoryManager categories = manager();
    auto created = categories.create(c.name, std::nullopt, std::nullopt);
    if (c.clashes) {
      ASSERT_FALSE(created) << c.name;
      EXPECT_EQ(created.error().kind(), Error::Kind::ConfigError);
      EXPECT_EQ(created.error().to_string(), "config error: 分类 '" + c.name + "' 已存在");
      // A refused name must not leave a half-made category in memory.
      EXPECT_EQ(categories.list().size(), 2u);
    } else {
      EXPECT_TRUE(created) << c.name << ": " << created.error().to_string();
      EXPECT_EQ(categories.list().size(), 3u);
    }
    // A successful create has written a third category. Putting the two records back gives the
    // next case the same start, so that its expected count of 2 or 3 holds.
    write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "Café"}});
  }
}

TEST_F(CategoryManagerTest, RenameChecksClashesBeforeLookingTheIdUp) {
  write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "Db"}});
  CategoryManager categories = manager();

  ASSERT_TRUE(categories.rename(kA, "WEB"));  // its own name in other letters
  // Index 0 is kA because the save writes categories in id order.
  EXPECT_EQ(settings_.read().categories[0].name, "WEB");

  auto taken = categories.rename(kB, "web");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "config error: 分类 'web' 已存在");

  // Both errors apply here, an unknown id and a name in use, and the clash is the one expected.
  auto unknown_taken = categories.rename(kUnknown, "db");
  ASSERT_FALSE(unknown_taken);
  EXPECT_EQ(unknown_taken.error().to_string(), "config error: 分类 'db' 已存在");

  auto unknown = categories.rename(kUnknown, "Free");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), kNotFound);
  // The refused renames left "Db" alone. With equal `sort_order` the names decide, and 'D' sorts
  // before 'W'.
  EXPECT_THAT(names(categories.list()), ElementsAre("Db", "WEB"));
}

// A hand-edited file may already hold two clashing names; renaming one of them must not keep
// the pair just because the first clash found is the category itself.
TEST_F(CategoryManagerTest, RenameRefusesANameAnotherCategoryHolds) {
  write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "web"}});
  CategoryManager categories = manager();
  // kA's own "Web" is skipped, but kB's "web" still clashes with "WEB", so the rename is refused.
  auto renamed = categories.rename(kA, "WEB");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().to_string(), "config error: 分类 'WEB' 已存在");
  EXPECT_EQ(settings_.read().categories[0].name, "Web");
}

TEST_F(CategoryManagerTest, ValidateColorAcceptsOnlyHashAndSixHexDigits) {
  // Several cases are seven bytes long and fail for another reason: "abcdeff" lacks the hash,
  // "#+abcde" has a sign where a digit belongs, and "#ééé" is one byte plus three two-byte
  // letters. The last case starts with a full-width hash, which is not the ASCII '#'.
  const std::pair<std::string, bool> cases[] = {
      {"#a1B2c3", true},  {"#ABCDEF", true},   {"#000000", true},   {"#abcde", false},   {"#abcdeff", false},
      {"abcdeff", false}, {"#abcdeg", false},  {"#+abcde", false},  {"", false},         {"#", false},
      {"#ééé", false},    {" #abcdef", false}, {"#abcdef ", false}, {"＃abcdef", false},
  };
  for (const auto& [color, valid] : cases) {
    auto checked = CategoryManager::validate_color(color);
    EXPECT_EQ(checked.has_value(), valid) << color;
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), Error::Kind::ConfigError);
      EXPECT_EQ(checked.error().to_string(), kBadColor);
    }
  }
}

TEST_F(CategoryManagerTest, BadColoursChangeNothing) {
  write_categories({{.id = kA, .name = "Web", .color = "#FFFFFF"}});
  CategoryManager categories = manager();

  // An empty string is a colour that is present but malformed, unlike `std::nullopt`, which would
  // be accepted.
  auto created = categories.create("Db", "", std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().to_string(), kBadColor);
  EXPECT_EQ(categories.list().size(), 1u);

  // The colour is checked before the id is looked up.
  auto unknown = categories.set_color(kUnknown, "red");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), kBadColor);

  // Only five digits, so the length test refuses it; the file must still hold the old colour.
  ASSERT_FALSE(categories.set_color(kA, "#12345"));
  EXPECT_EQ(settings_.read().categories[0].color, "#FFFFFF");
}

TEST_F(CategoryManagerTest, FieldChangesAreSavedAndUnknownIdsRefused) {
  write_categories({{.id = kA, .name = "Web", .color = "#FFFFFF", .icon = "globe", .is_preset = true}});
  CategoryManager categories = manager();

  ASSERT_TRUE(categories.set_color(kA, "#aBcDeF"));
  // An empty icon is a value of its own and must come back as "", not as absent.
  ASSERT_TRUE(categories.set_icon(kA, ""));
  ASSERT_TRUE(categories.set_hidden(kA, true));
  ASSERT_TRUE(categories.set_sort_order(kA, -7));
  // `is_preset` was true in the file and has no setter here, so it must survive the four saves
  // unchanged.
  const Category changed{
      .id = kA, .name = "Web", .color = "#aBcDeF", .icon = "", .hidden = true, .sort_order = -7, .is_preset = true};
  EXPECT_THAT(settings_.read().categories, ElementsAre(changed));

  // Absent values clear the fields, and the file must show them as absent too.
  ASSERT_TRUE(categories.set_color(kA, std::nullopt));
  ASSERT_TRUE(categories.set_icon(kA, std::nullopt));
  EXPECT_EQ(settings_.read().categories[0].color, std::nullopt);
  EXPECT_EQ(settings_.read().categories[0].icon, std::nullopt);

  // These calls all return `Result<void>`, so one loop can check them. `add_port` returns
  // `Result<bool>` and is checked separately below. The name and colour are valid, so that the id
  // lookup is what fails.
  const std::function<Result<void>()> on_unknown[] = {
      [&] { return categories.rename(kUnknown, "Other"); },   [&] { return categories.set_color(kUnknown, "#000000"); },
      [&] { return categories.set_icon(kUnknown, "x"); },     [&] { return categories.set_hidden(kUnknown, true); },
      [&] { return categories.set_sort_order(kUnknown, 1); },
  };
  for (const auto& change : on_unknown) {
    auto result = change();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), kNotFound);
  }
  auto add = categories.add_port(kUnknown, 80);
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().to_string(), kNotFound);
}

TEST_F(CategoryManagerTest, LoadingKeepsTheLastRecordPerIdAndPort) {
  // kB and port 80 each appear twice. The second kB record wins, and the second mapping for port
  // 80 replaces the first whole, so kA loses the port. The repeated kB inside that mapping
  // collapses to one.
  write_categories({{.id = kB, .name = "first"}, {.id = kA, .name = "A"}, {.id = kB, .name = "second"}},
                   {{.port = 80, .category_ids = {kA}},
                    {.port = 80, .category_ids = {kB, kUnknown, kB}},
                    {.port = 22, .category_ids = {}}});
  CategoryManager categories = manager();
  EXPECT_THAT(names(categories.list()), ElementsAre("A", "second"));
  EXPECT_THAT(categories.get_ports(kA), IsEmpty());
  EXPECT_THAT(categories.get_ports(kB), ElementsAre(80));
  // An id without a category is kept and reported like any other.
  EXPECT_THAT(categories.get_ports(kUnknown), ElementsAre(80));

  // Saving without a change rewrites the file in the manager's own form: one record per id and
  // port, both ascending, with port 22 kept although its list is empty.
  ASSERT_TRUE(categories.save());
  const AppConfig on_disk = settings_.read();
  EXPECT_THAT(on_disk.categories, ElementsAre(Category{.id = kA, .name = "A"}, Category{.id = kB, .name = "second"}));
  EXPECT_THAT(on_disk.port_categories, ElementsAre(PortCategoryMapping{.port = 22, .category_ids = {}},
                                                   PortCategoryMapping{.port = 80, .category_ids = {kB, kUnknown}}));
}

TEST_F(CategoryManagerTest, ListSortsBySortOrderThenNameBytesAndKeepsIdOrderForTies) {
  const Uuid kD = *Uuid::parse("40000000-0000-4000-8000-000000000000");
  const Uuid kE = *Uuid::parse("50000000-0000-4000-8000-000000000000");
  // "last" leads through its -1. The others tie on 1 and go by bytes: 'Z' is below the lower-case
  // letters, "sam" comes before "same" as its prefix, and "été" starts with a byte above 'z'. The
  // two "same" records stand in the file as kE then kD and must come out as kD then kE; their
  // icons tell them apart.
  write_categories({
      {.id = kE, .name = "same", .icon = "e", .sort_order = 1},
      {.id = kA, .name = "été", .sort_order = 1},
      {.id = kB, .name = "zoo", .sort_order = 1},
      {.id = kC, .name = "Zoo", .sort_order = 1},
      {.id = kD, .name = "same", .icon = "d", .sort_order = 1},
      {.id = kUnknown, .name = "last", .sort_order = -1},
      {.id = *Uuid::parse("60000000-0000-4000-8000-000000000000"), .name = "sam", .sort_order = 1},
  });
  const std::vector<Category> listed = manager().list();
  EXPECT_THAT(names(listed), ElementsAre("last", "Zoo", "sam", "same", "same", "zoo", "été"));
  EXPECT_EQ(listed[3].icon, "d");
  EXPECT_EQ(listed[4].icon, "e");
}

TEST_F(CategoryManagerTest, CreateAfterDeleteCountsTheCategoriesLeft) {
  CategoryManager categories = manager();
  auto zero = categories.create("zero", std::nullopt, std::nullopt);
  ASSERT_TRUE(categories.create("one", std::nullopt, std::nullopt));
  ASSERT_TRUE(categories.create("two", std::nullopt, std::nullopt));
  // Deleting "zero" leaves numbers 1 and 2, with two categories held, so the next one is numbered
  // 2 as well. It then ties with "two", and "also two" goes first by name.
  ASSERT_TRUE(categories.delete_category(*zero).value());
  auto again = categories.create("also two", std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_THAT(names(categories.list()), ElementsAre("one", "also two", "two"));
  EXPECT_EQ(categories.list()[1].sort_order, 2);
}

TEST_F(CategoryManagerTest, DeleteRemovesTheIdFromEveryPortAndKeepsEmptiedPorts) {
  // kA is the only category of port 3000, shares port 8080 and is absent from port 5432, which
  // covers an emptied set, a shrunken one and one left alone.
  write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "Db"}}, {{.port = 3000, .category_ids = {kA}},
                                                                           {.port = 5432, .category_ids = {kB}},
                                                                           {.port = 8080, .category_ids = {kA, kB}}});
  CategoryManager categories = manager();

  auto deleted = categories.delete_category(kA);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  EXPECT_THAT(categories.get_ports(kA), IsEmpty());
  EXPECT_THAT(categories.get_ports(kB), ElementsAre(5432, 8080));

  const AppConfig on_disk = settings_.read();
  EXPECT_THAT(on_disk.categories, ElementsAre(Category{.id = kB, .name = "Db"}));
  EXPECT_THAT(on_disk.port_categories, ElementsAre(PortCategoryMapping{.port = 3000, .category_ids = {}},
                                                   PortCategoryMapping{.port = 5432, .category_ids = {kB}},
                                                   PortCategoryMapping{.port = 8080, .category_ids = {kB}}));
}

// Calls that change nothing must not touch the file: with a directory in its place, any save
// would fail.
TEST_F(CategoryManagerTest, NoOpChangesWriteNothing) {
  write_categories({{.id = kA, .name = "Web"}}, {{.port = 3000, .category_ids = {kA}}});
  CategoryManager categories = manager();
  // Broken only after the manager has loaded, since loading needs a readable file.
  settings_.break_file();

  auto deleted = categories.delete_category(kUnknown);
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_FALSE(*deleted);
  auto added = categories.add_port(kA, 3000);
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_FALSE(*added);
  // The three ways to have nothing to remove: a mapped port that lacks the id, a known category on
  // an unmapped port, and neither known. The pairs deduce `int` for the port, hence the cast
  // below.
  for (const auto& [id, port] : {std::pair{kUnknown, 3000}, {kA, 80}, {kUnknown, 80}}) {
    auto removed = categories.remove_port(id, static_cast<std::uint16_t>(port));
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_FALSE(*removed);
  }
}

TEST_F(CategoryManagerTest, PortsJoinAndLeaveCategories) {
  write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "Db"}});
  CategoryManager categories = manager();

  EXPECT_TRUE(categories.add_port(kA, 8080).value());
  // The second add finds the pair already there and answers false, which is not an error.
  EXPECT_FALSE(categories.add_port(kA, 8080).value());
  EXPECT_TRUE(categories.add_port(kA, 3000).value());
  EXPECT_TRUE(categories.add_port(kB, 8080).value());
  EXPECT_THAT(categories.get_ports(kA), ElementsAre(3000, 8080));
  EXPECT_THAT(categories.get_ports(kUnknown), IsEmpty());

  EXPECT_TRUE(categories.remove_port(kA, 3000).value());
  EXPECT_FALSE(categories.remove_port(kA, 3000).value());
  // Port 3000 lost its only category but keeps its entry, and it is written with an empty list.
  EXPECT_THAT(settings_.read().port_categories,
              ElementsAre(PortCategoryMapping{.port = 3000, .category_ids = {}},
                          PortCategoryMapping{.port = 8080, .category_ids = {kA, kB}}));
  EXPECT_THAT(manager().get_ports(kB), ElementsAre(8080));
}

TEST_F(CategoryManagerTest, PortViewsGetTheIdsOfTheirPortNumber) {
  write_categories({{.id = kA, .name = "Web"}, {.id = kB, .name = "Db"}},
                   {{.port = 8080, .category_ids = {kB, kUnknown, kA}}, {.port = 22, .category_ids = {}}});
  // Covers one port under two protocols, a port mapped to an empty list and a port with no
  // mapping.
  std::vector<PortView> views = {view(8080, Protocol::Tcp), view(8080, Protocol::Udp), view(22, Protocol::Tcp),
                                 view(9999, Protocol::Tcp)};
  views[3].categories = {kA};  // whatever a row held before is replaced
  manager().apply_to_port_views(views);
  // The ids come in id order, not in the file's order of kB, kUnknown, kA. kUnknown has no
  // category but is passed on all the same.
  EXPECT_THAT(views[0].categories, ElementsAre(kA, kB, kUnknown));
  EXPECT_THAT(views[1].categories, ElementsAre(kA, kB, kUnknown));
  EXPECT_THAT(views[2].categories, IsEmpty());
  EXPECT_THAT(views[3].categories, IsEmpty());
}

// Every change whose save fails returns the error and leaves memory as it was: saving again
// once the file is back writes exactly what was there before.
TEST_F(CategoryManagerTest, FailedSavesLeaveMemoryAsItWas) {
  // Records and ports are listed in ascending order, the order in which `save()` writes them;
  // otherwise the comparison with `before` would fail even after a perfect undo.
  write_categories({{.id = kA, .name = "Web", .color = "#000000", .icon = "globe"}, {.id = kB, .name = "Db"}},
                   {{.port = 3000, .category_ids = {kA}}, {.port = 8080, .category_ids = {kA, kB}}});
  const std::string before = settings_.text();

  struct Case {
    const char* name;
    std::function<std::optional<Error>(CategoryManager&)> change;
  };
  // The changes return results of different value types. Reducing each to an optional error lets
  // one table hold them all.
  auto error_of = [](const auto& result) { return result ? std::nullopt : std::optional<Error>(result.error()); };
  const Case cases[] = {
      {"create", [&](CategoryManager& m) { return error_of(m.create("New", "#111111", std::nullopt)); }},
      {"rename", [&](CategoryManager& m) { return error_of(m.rename(kA, "Renamed")); }},
      {"set_color", [&](CategoryManager& m) { return error_of(m.set_color(kA, std::nullopt)); }},
      {"set_icon", [&](CategoryManager& m) { return error_of(m.set_icon(kA, "other")); }},
      {"set_hidden", [&](CategoryManager& m) { return error_of(m.set_hidden(kB, true)); }},
      {"set_sort_order", [&](CategoryManager& m) { return error_of(m.set_sort_order(kB, 9)); }},
      {"delete", [&](CategoryManager& m) { return error_of(m.delete_category(kA)); }},
      {"add_port to a mapped port", [&](CategoryManager& m) { return error_of(m.add_port(kB, 3000)); }},
      {"add_port to a new port", [&](CategoryManager& m) { return error_of(m.add_port(kB, 443)); }},
      {"remove_port", [&](CategoryManager& m) { return error_of(m.remove_port(kB, 8080)); }},
  };
  // Each case loads a new manager while the file is whole, then breaks it, so that the load
  // succeeds and the change's own save fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CategoryManager categories = manager();
    const std::vector<Category> listed = categories.list();
    settings_.break_file();

    const std::optional<Error> error = c.change(categories);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Error::Kind::ConfigError);
    EXPECT_THAT(error->to_string(), StartsWith("config error: failed to read config: "));
    // `list()` shows categories only. A port mapping that was not undone is caught by the text
    // comparison below: for the new port 443, a leftover empty entry would be written out and the
    // text would differ.
    EXPECT_EQ(categories.list(), listed);

    settings_.restore(before);
    ASSERT_TRUE(categories.save());
    EXPECT_EQ(settings_.text(), before);
  }
}

TEST_F(CategoryManagerTest, SaveKeepsWhatOthersWroteToOtherSections) {
  write_categories({{.id = kA, .name = "Web"}});
  CategoryManager categories = manager();

  // Stands for another writer changing the file between this manager's load and its save.
  AppConfig meanwhile = settings_.read();
  meanwhile.ui.theme = "light";
  meanwhile.favorites = {8080};
  meanwhile.categories.push_back({.id = kB, .name = "lost"});  // the category sections are replaced whole
  settings_.write(meanwhile);

  ASSERT_TRUE(categories.add_port(kA, 80));
  // Theme and favourites survive because the save starts from the reloaded document. kB is gone,
  // because the manager never loaded it and writes its own categories over the section.
  const AppConfig on_disk = settings_.read();
  EXPECT_EQ(on_disk.ui.theme, "light");
  EXPECT_THAT(on_disk.favorites, ElementsAre(8080));
  EXPECT_THAT(on_disk.categories, ElementsAre(Category{.id = kA, .name = "Web"}));
  EXPECT_THAT(on_disk.port_categories, ElementsAre(PortCategoryMapping{.port = 80, .category_ids = {kA}}));
}

TEST_F(CategoryManagerTest, CreateReportsAnUnreadableSettingsFile) {
  // A number where category records belong makes the parse fail, and `load()` must pass that error
  // on.
  settings_.write_text("categories = 5\n");
  auto created = CategoryManager::load();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), Error::Kind::ConfigError);
  EXPECT_THAT(created.error().to_string(), StartsWith("config error: failed to parse config: "));
}

}  // namespace
}  // namespace tarnwick::core
