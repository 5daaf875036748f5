#include "core/base/lock_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/lock_holder.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

class LockFileTest : public ::testing::Test {
 protected:
  // A folder that every user may read, as one made with the usual umask is.
  fs::path open_folder() const {
    fs::path folder = home_.root() / "shared";
    fs::create_directories(folder);
    fs::permissions(home_.root(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0755));
    return folder;
  }

  testing::TempHome home_;
};

// Another user who can read the folder may lock the folder and every file in it that it can
// open: none of that keeps the user's own lock from being taken, and the lock file is one that
// the other user cannot open.
TEST_F(LockFileTest, AnotherUserCannotHoldTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  const fs::path folder = open_folder();
  const fs::path file = folder / ".held.lock";
  auto on_folder = testing::hold_flock(folder, kNobody);
  ASSERT_TRUE(on_folder) << "the other user could not lock the folder";

  auto held = LockFile::take(file, Clock::now());
  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_TRUE(held->has_value());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  held->reset();
  EXPECT_FALSE(testing::hold_flock(file, kNobody)) << "the other user opened the lock file";
  EXPECT_TRUE(LockFile::take(file, Clock::now()).value().has_value());
}

// The user's own lock file left open to others (a restore, a chmod) is closed to them when it is
// taken, so that another user can no longer open it and hold the lock.
TEST_F(LockFileTest, ALockFileOpenToOthersIsTheUsersAloneOnceTaken) {
  const fs::path folder = open_folder();
  const fs::path file = folder / ".held.lock";
  for (const mode_t mode : {0644u, 0666u, 0604u, 0640u}) {
    std::ofstream(file).put('x');
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(LockFile::take(file, Clock::now()).value().has_value()) << std::oct << mode;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << std::oct << mode;
    if (::geteuid() == 0) {
      EXPECT_FALSE(testing::hold_flock(file, kNobody)) << std::oct << mode;
    }
  }
}

// What stands at the lock file's path and is not a regular file of the user's own is refused,
// never followed nor waited on.
TEST_F(LockFileTest, AnotherUsersFileALinkOrAFifoIsRefused) {
  const fs::path folder = open_folder();
  const fs::path target = folder / "target";
  struct Case {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& target);
    std::string refusal;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"another user's file",
       [](const fs::path& at, const fs::path&) {
         std::ofstream(at).put('x');
         ASSERT_EQ(::chown(at.c_str(), kNobody, kNobody), 0);
       },
       "it belongs to uid 65534, not to uid " + std::to_string(::geteuid()), true},
      {"a link to a missing file", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); },
       "not a regular file but a symbolic link"},
      {"a link to a file of the user's own",
       [](const fs::path& at, const fs::path& to) {
         std::ofstream(to).put('x');
         fs::create_symlink(to, at);
       },
       "not a regular file but a symbolic link"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "not a regular file but a FIFO"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    const fs::path file = folder / ".planted.lock";
    fs::remove(file);
    fs::remove(target);
    c.plant(file, target);
    const bool had_target = fs::exists(target);
    auto held = LockFile::take(file, Clock::now() + std::chrono::seconds(5));
    ASSERT_FALSE(held) << c.name;
    EXPECT_EQ(held.error().message(), c.refusal) << c.name;
    EXPECT_NE(held.error().code(), 0) << c.name;
    ASSERT_EQ(fs::exists(target), had_target) << c.name << ": a link was followed";
    if (had_target) {
      EXPECT_EQ(fs::file_size(target), 1u) << c.name;
    }
  }
}

// Another process of the user's own that holds the lock is waited for until the deadline, and
// then the lock is not had; once that holder is gone it is taken.
TEST_F(LockFileTest, AHolderOfTheUsersOwnIsWaitedForUntilTheDeadline) {
  const fs::path file = home_.root() / ".held.lock";
  auto holder = testing::hold_flock(file);
  ASSERT_TRUE(holder);
  auto waited = LockFile::take(file, Clock::now() + std::chrono::milliseconds(200));
  ASSERT_TRUE(waited) << waited.error().to_string();
  EXPECT_FALSE(waited->has_value());
  holder->signal(SIGKILL);
  holder->wait();
  auto held = LockFile::take(file, Clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(held) << held.error().to_string();
  EXPECT_TRUE(held->has_value());
}

}  // namespace
}  // namespace tarnwick::core
