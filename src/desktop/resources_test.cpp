/*
 * Checks what repeated calls get when the first use of a process-wide value fails, and when
 * several threads make that first use at once. Each test builds its own Resources over a temporary
 * home folder and, where it wants a failure, spoils the settings file or the data folder there.
 * The database retry runs on a manual clock, so the test does not wait.
 */
#include "desktop/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tarnwick::desktop {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

class AppStateTest : public ::testing::Test {
 protected:
  void write_settings(const std::string& text) {
    fs::create_directories(home_.root() / "settings");
    std::ofstream(home_.root() / "settings" / "config.toml") << text;
  }
  tarnwick::testing::TempHome home_;
};

TEST_F(AppStateTest, MalformedSettingsGiveADefaultSupervisorAndOneErrorLine) {
  // The table header has no closing bracket, so the file cannot be parsed and the load itself
  // fails.
  write_settings("[idle\nbroken = ");
  tarnwick::testing::LogCapture log;
  Resources state;
  auto idle = state.idle_manager();
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ((**idle).lock().value()->config(), core::IdleConfig{});
  // A second call must not load the settings again, or the count below would be 2.
  ASSERT_TRUE(state.idle_manager());
  const auto errors = log.messages(Level::Error, "velmora::state");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Failed to load idle config, falling back to default: ", 0), 0u) << errors[0];
}

TEST_F(AppStateTest, AnInvalidIdleSectionIsStoredOnceAndNeverRetried) {
  // This file parses, but the supervisor's creation turns the value 5 down.
  write_settings("[idle]\nglobal_timeout_secs = 5\n");
  Resources state;
  auto first = state.idle_manager();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().rfind("创建 IdleManager 失败: ", 0), 0u) << first.error();
  write_settings("");  // fixing the file does not help this process
  auto later = state.idle_manager();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), first.error());
}

TEST_F(AppStateTest, ConcurrentFirstUsersShareOneValue) {
  Resources state;
  std::vector<std::thread> threads;
  std::vector<IdleLock*> seen(8);
  std::vector<core::Database*> dbs(8);
  for (int i = 0; i < 8; ++i) {
    // The loop goes on changing i, so it is captured by value; each thread writes only its own
    // slots, so the vectors need no lock.
    threads.emplace_back([&, i] {
      seen[i] = state.idle_manager().value_or(nullptr);
      auto db = state.database();
      dbs[i] = db ? db->get() : nullptr;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_NE(dbs[i], nullptr);
    EXPECT_EQ(dbs[i], dbs[0]);
  }
}

TEST_F(AppStateTest, AFailedDatabaseOpenIsTriedAgainAfterAPauseAndAnOpenOneIsKept) {
  // A file where the data folder should be.
  std::ofstream(home_.root() / "data") << "not a folder";
  core::ManualClock clock;
  Resources state(clock.source());
  auto db = state.database();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().rfind("初始化数据库失败: ", 0), 0u) << db.error();

  fs::remove(home_.root() / "data");
  // At 4999 ms the stored error still answers; one more millisecond completes the 5 s and the open
  // is tried.
  clock.advance(Resources::kDatabaseRetry - std::chrono::milliseconds(1));
  EXPECT_EQ(state.database().error(), db.error());  // within the pause nothing is tried
  clock.advance(std::chrono::milliseconds(1));
  auto opened = state.database();
  ASSERT_TRUE(opened) << opened.error();

  clock.advance(Resources::kDatabaseRetry * 10);
  EXPECT_EQ(state.database().value_or(nullptr), *opened);
}

}  // namespace
}  // namespace tarnwick::desktop
