/*
 * Runs the watch list from a settings file through `load` to the marks on port views. Each test
 * creates its `TestSettings` before calling `load`, then fills it or leaves it untouched.
 */
#include "core/settings/watch_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "testing/settings.h"

namespace tarnwick::core {
namespace {

using ::testing::StartsWith;

// Gathers the marks in view order, so one comparison covers all views.
std::vector<bool> watched(const std::vector<PortView>& views) {
  std::vector<bool> marks;
  for (const PortView& view : views) marks.push_back(view.is_watched);
  return marks;
}

TEST(WatchManagerTest, MarksPortsWhoseLastEntryIsEnabled) {
  testing::TestSettings settings;
  AppConfig config;
  // Ports 6379 and 27017 appear twice with opposite flags, so that both directions show the last
  // entry winning, even when it switches the port off.
  config.watch_list = {
      {.port = 5432, .enabled = false},
      {.port = 6379, .enabled = true},
      {.port = 6379, .enabled = false},
      {.port = 27017, .enabled = false},
      {.port = 27017, .enabled = true, .notify_config = {.notify_on_closed = false}},
  };
  settings.write(config);
  const std::string before = settings.text();

  std::vector<PortView> views(5);
  views[0].port = 5432;
  views[1].port = 6379;
  views[2].port = 27017;
  views[3].port = 27017;
  // Same port number over UDP: the mark depends on the number alone, so this view is watched too.
  views[3].protocol = Protocol::Udp;
  views[4].port = 80;
  views[4].is_watched = true;  // no entry: cleared

  auto watches = WatchManager::load();
  ASSERT_TRUE(watches) << watches.error().to_string();
  watches->apply_to_port_views(views);
  EXPECT_EQ(watched(views), (std::vector<bool>{false, false, true, true, false}));
  EXPECT_EQ(settings.text(), before);  // reading never writes
}

TEST(WatchManagerTest, WithoutEntriesNothingIsWatched) {
  testing::TestSettings settings;
  std::vector<PortView> views(1);
  // Set beforehand, so the test fails if views without an entry are skipped.
  views[0].is_watched = true;
  auto watches = WatchManager::load();
  ASSERT_TRUE(watches) << watches.error().to_string();
  watches->apply_to_port_views(views);
  EXPECT_FALSE(views[0].is_watched);
}

TEST(WatchManagerTest, CreateReportsAnUnreadableSettingsFile) {
  testing::TestSettings settings;
  settings.write_text("[[watch_list]]\nport = 80\n");  // `enabled` is required
  auto created = WatchManager::load();
  ASSERT_FALSE(created);
  // A decoding failure reaches the caller of `load` as `ConfigError`, not as the `Serialization`
  // error of the TOML reader.
  EXPECT_EQ(created.error().kind(), Error::Kind::ConfigError);
  EXPECT_THAT(created.error().to_string(), StartsWith("config error: failed to parse config: "));
}

}  // namespace
}  // namespace tarnwick::core
