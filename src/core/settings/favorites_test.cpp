/*
 * Runs `FavoritesManager` against the settings document that the fixture's `TestSettings` writes,
 * reads and breaks. A manager takes its set when it is loaded, so a test puts the document in
 * place first and loads afterwards. What an edit saved is checked by reading the document back or
 * by loading a second manager.
 */
#include "core/settings/favorites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/settings.h"

namespace tarnwick::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class FavoritesManagerTest : public ::testing::Test {
 protected:
  FavoritesManager manager() {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one. The streamed error is evaluated when the check fails,
    // not on success.
    auto created = FavoritesManager::load();
    EXPECT_TRUE(created) << created.error().to_string();
    return std::move(created).value();
  }
  void write_favorites(std::vector<std::uint16_t> ports) {
    AppConfig config;
    config.favorites = std::move(ports);
    settings_.write(config);
  }

  testing::TestSettings settings_;
};

TEST_F(FavoritesManagerTest, RepeatedPortsCountOnceAndSaveWritesThemAscending) {
  write_favorites({8080, 3000, 8080});
  FavoritesManager favorites = manager();
  EXPECT_THAT(favorites.list(), ElementsAre(3000, 8080));
  EXPECT_TRUE(favorites.is_favorite(8080));
  EXPECT_FALSE(favorites.is_favorite(80));

  ASSERT_TRUE(favorites.save());
  EXPECT_THAT(settings_.read().favorites, ElementsAre(3000, 8080));
}

TEST_F(FavoritesManagerTest, AddAndRemoveSaveOnlyWhenTheyChangeSomething) {
  FavoritesManager favorites = manager();
  EXPECT_THAT(favorites.list(), IsEmpty());
  EXPECT_TRUE(favorites.add(8080).value());
  EXPECT_TRUE(favorites.add(22).value());
  EXPECT_TRUE(favorites.add(65535).value());
  EXPECT_TRUE(favorites.remove(8080).value());
  EXPECT_THAT(settings_.read().favorites, ElementsAre(22, 65535));
  // A second manager starts from the saved document, so it shows that the changes do not live in
  // the first manager's memory alone.
  EXPECT_THAT(manager().list(), ElementsAre(22, 65535));

  // With a directory in the file's place any save would fail, so these write nothing.
  settings_.break_file();
  auto again = favorites.add(22);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_FALSE(*again);
  auto absent = favorites.remove(8080);
  ASSERT_TRUE(absent) << absent.error().to_string();
  EXPECT_FALSE(*absent);
}

TEST_F(FavoritesManagerTest, FailedSavesLeaveTheSetAsItWas) {
  write_favorites({3000});
  const std::string before = settings_.text();
  FavoritesManager favorites = manager();
  settings_.break_file();

  auto added = favorites.add(80);
  ASSERT_FALSE(added);
  // The text says "failed to read", so the edit already stops at loading the document afresh,
  // before anything is written.
  EXPECT_EQ(added.error().kind(), Error::Kind::ConfigError);
  EXPECT_THAT(added.error().to_string(), StartsWith("config error: failed to read config: "));
  EXPECT_FALSE(favorites.is_favorite(80));

  auto removed = favorites.remove(3000);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(favorites.is_favorite(3000));
  EXPECT_THAT(favorites.list(), ElementsAre(3000));

  settings_.restore(before);
  ASSERT_TRUE(favorites.save());
  // The set is still {3000}, the one the text was made from, so the save has to give back the same
  // bytes.
  EXPECT_EQ(settings_.text(), before);
}

TEST_F(FavoritesManagerTest, SaveKeepsWhatOthersWroteToOtherSections) {
  // Loaded before the other write, so this manager's set is empty and it does not learn of port 1.
  // After `add(443)` the file therefore holds {443}, not {1, 443}, while the language and the
  // watch list survive.
  FavoritesManager favorites = manager();
  AppConfig meanwhile;
  meanwhile.ui.language = "en";
  meanwhile.watch_list = {{.port = 5432, .enabled = true}};
  meanwhile.favorites = {1};  // replaced by this manager's set
  settings_.write(meanwhile);

  ASSERT_TRUE(favorites.add(443));
  const AppConfig on_disk = settings_.read();
  EXPECT_EQ(on_disk.ui.language, "en");
  EXPECT_THAT(on_disk.watch_list, ElementsAre(WatchEntry{.port = 5432, .enabled = true}));
  EXPECT_THAT(on_disk.favorites, ElementsAre(443));
}

TEST_F(FavoritesManagerTest, MarksEveryRowOfAPortByItsNumber) {
  std::vector<PortView> views(3);
  views[0].port = 8080;
  views[1].port = 8080;
  views[1].protocol = Protocol::Udp;
  views[2].port = 22;
  // All flags start as true, so the test also shows that marks are taken away and not just added.
  for (PortView& view : views) view.is_favorite = true;

  // No favourites at all: every row is unmarked.
  manager().apply_to_port_views(views);
  EXPECT_FALSE(views[0].is_favorite || views[1].is_favorite || views[2].is_favorite);

  write_favorites({8080});
  manager().apply_to_port_views(views);
  EXPECT_TRUE(views[0].is_favorite);
  // The UDP row is marked as well: the port number decides, not the protocol.
  EXPECT_TRUE(views[1].is_favorite);
  EXPECT_FALSE(views[2].is_favorite);
}

TEST_F(FavoritesManagerTest, CreateReportsAnUnreadableSettingsFile) {
  // Well-formed TOML, but with a string where a port number belongs.
  settings_.write_text("favorites = [\"x\"]\n");
  auto created = FavoritesManager::load();
  ASSERT_FALSE(created);
  EXPECT_THAT(created.error().to_string(), StartsWith("config error: failed to parse config: "));
}

}  // namespace
}  // namespace tarnwick::core
