/*
 * Checks create_private_dirs against a real temporary directory tree, comparing mode bits and
 * error codes. The fixture fixes the umask for each test and puts the old one back, so the
 * expected modes don't depend on the environment of the run.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_home.h"

namespace tarnwick::core::paths {
namespace {

namespace fs = std::filesystem;

// Yields 0 when stat fails, so a folder that was never made fails a comparison with 0700. The mask
// drops the file type bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// With the common umask 022 a plain mkdir would make folders that every user can read.
class PrivateDirsTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the previous value is kept for TearDown.
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override { ::umask(saved_umask_); }

  testing::TempHome home_;
  // Bound from home_, which must therefore stay declared before it.
  const fs::path& root_ = home_.root();

 private:
  mode_t saved_umask_ = 022;
};

TEST_F(PrivateDirsTest, MissingFoldersAndParentsAreTheUsersAlone) {
  const fs::path shared = root_ / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  // The order matters: the third case needs "shared/a" from the first, to show a single folder
  // added under an existing private one. The second covers a trailing slash.
  const struct {
    fs::path dir;
    std::vector<fs::path> created;
  } cases[] = {
      {shared / "a" / "b" / "tarnwick", {shared / "a", shared / "a" / "b", shared / "a" / "b" / "tarnwick"}},
      {shared / "c" / "tarnwick/", {shared / "c", shared / "c" / "tarnwick"}},
      {shared / "a" / "d", {shared / "a" / "d"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(create_private_dirs(c.dir)) << c.dir;
    for (const fs::path& made : c.created) EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  EXPECT_EQ(mode_of(shared), 0755u) << "an existing parent keeps its mode";
}

TEST_F(PrivateDirsTest, AnExistingFolderIsLeftAsItIs) {
  const fs::path dir = root_ / "tarnwick";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_FALSE(create_private_dirs(dir));
  EXPECT_EQ(mode_of(dir), 0755u);
}

TEST_F(PrivateDirsTest, AFileInTheWayIsNotADirectory) {
  std::ofstream(root_ / "file") << "x";
  // The two paths fail at different points: stat succeeds on the file itself and its type is
  // refused, while below the file stat itself reports ENOTDIR.
  for (const fs::path& dir : {root_ / "file", root_ / "file" / "tarnwick"}) {
    const std::error_code ec = create_private_dirs(dir);
    EXPECT_EQ(ec, std::error_code(ENOTDIR, std::system_category())) << dir << ": " << ec.message();
  }
  EXPECT_TRUE(fs::is_regular_file(root_ / "file"));
}

}  // namespace
}  // namespace tarnwick::core::paths
