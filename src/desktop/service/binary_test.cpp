/*
 * Checks the order in which the search for the service executable tries its places, and how a
 * direct start reports failure. The first two cases build the places by hand, so neither the real
 * environment nor the real working directory takes part; adding and deleting empty files in a
 * temporary home then shows which candidate wins. The last two go through the process's own
 * environment, which the temporary home sets.
 */
#include "desktop/service/binary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_home.h"

namespace tarnwick::desktop::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotFound = "未找到 tarnwickd 可执行文件；可通过环境变量 TARNWICKD_BIN 指定路径";

class BinarySearch : public ::testing::Test {
 protected:
  // A working directory six levels below the temporary root: /root/a/b/c/d/e/w.
  BinarySearch() : work_(home_.root() / "a" / "b" / "c" / "d" / "e" / "w") { fs::create_directories(work_); }

  // The parents come first because an output stream creates no directories. Returning the path
  // lets a candidate be created and remembered in one expression.
  static fs::path touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
    return file;
  }
  BinaryPlaces places() const { return BinaryPlaces{std::nullopt, home_.root() / "app" / "velmora", work_}; }

  testing::TempHome home_;
  fs::path work_;
};

TEST_F(BinarySearch, NamedPathThenBesideTheApplicationThenTheWorkingDirectories) {
  BinaryPlaces p = places();
  auto missing = find_tarnwickd_binary(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);

  // Every development candidate of one directory, in order: each removal uncovers the next.
  const std::vector<fs::path> in_order = {
      touch(work_ / "tarnwick" / "target" / "debug" / "tarnwickd"),
      touch(work_ / "target" / "debug" / "tarnwickd"),
      touch(work_ / "tarnwick" / "target" / "release" / "tarnwickd"),
      touch(work_ / "target" / "release" / "tarnwickd"),
      touch(work_ / "tarnwickd"),
  };
  // Two levels above w is d. Since it exists from the first search on, finding it last proves that
  // the working directory's five candidates go before it.
  const fs::path ancestor = touch(work_.parent_path().parent_path() / "tarnwickd");
  const fs::path beside = touch(home_.root() / "app" / "tarnwickd");
  EXPECT_EQ(*find_tarnwickd_binary(p), beside);
  p.named = home_.root() / "does-not-exist";  // silently passed over
  EXPECT_EQ(*find_tarnwickd_binary(p), beside);
  p.named = home_.root() / "app";  // a directory counts
  EXPECT_EQ(*find_tarnwickd_binary(p), home_.root() / "app");
  // The directory still exists, so leaving it named would make it win the searches below.
  p.named.reset();

  fs::remove(beside);
  for (const fs::path& candidate : in_order) {
    EXPECT_EQ(*find_tarnwickd_binary(p), candidate);
    fs::remove(candidate);
  }
  EXPECT_EQ(*find_tarnwickd_binary(p), ancestor);
}

TEST_F(BinarySearch, LooksAtFiveAncestorsAndNoFurther) {
  BinaryPlaces p = places();
  // /root/a is the fifth ancestor of /root/a/b/c/d/e/w, /root the sixth.
  const fs::path fifth = touch(home_.root() / "a" / "target" / "release" / "tarnwickd");
  // This file stays in place to the end, so the failure after the fifth ancestor's file is removed
  // shows the limit itself and not an empty tree.
  touch(home_.root() / "tarnwickd");
  EXPECT_EQ(*find_tarnwickd_binary(p), fifth);
  fs::remove(fifth);
  auto missing = find_tarnwickd_binary(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);

  // The search gets as far as the working directory only because nothing is named and nothing lies
  // beside the application.
  p.working_dir = core::fail("获取当前目录失败: No such file or directory (os error 2)");
  EXPECT_EQ(find_tarnwickd_binary(p).error(), "获取当前目录失败: No such file or directory (os error 2)");
  // The root is tried when the search reaches it.
  p.working_dir = fs::path("/");
  EXPECT_EQ(find_tarnwickd_binary(p).error(), kNotFound);
}

TEST_F(BinarySearch, TheProcessPlacesComeFromItsEnvironment) {
  // Nothing is created at this path: collecting the places does not check that they exist.
  home_.set("TARNWICKD_BIN", home_.root() / "named");
  const BinaryPlaces p = current_binary_places();
  EXPECT_EQ(p.named, home_.root() / "named");
  EXPECT_EQ(p.own_exe, fs::read_symlink("/proc/self/exe"));
  ASSERT_TRUE(p.working_dir);
  EXPECT_EQ(*p.working_dir, fs::current_path());
}

TEST_F(BinarySearch, ADirectStartOfAMissingOrBrokenExecutableFails) {
  fs::create_directories(home_.root() / "app");
  home_.set("TARNWICKD_BIN", home_.root() / "app");  // a directory cannot be started
  auto spawned = spawn_daemon_detached();
  ASSERT_FALSE(spawned);
  // Only the beginning is compared. The directory passes the search, so the error comes from the
  // attempt to execute it.
  EXPECT_EQ(spawned.error().rfind("启动 tarnwickd 失败: Permission denied (os error 13)", 0), 0u) << spawned.error();
}

}  // namespace
}  // namespace tarnwick::desktop::commands
