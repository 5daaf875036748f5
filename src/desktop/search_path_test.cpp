#include "desktop/search_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_home.h"

namespace tarnwick::desktop {
namespace {

TEST(SearchPath, OwnFolderGoesLastAndOnlyOnce) {
  EXPECT_EQ(search_path_with("/usr/bin:/bin", "/opt/tw/bin"), "/usr/bin:/bin:/opt/tw/bin");
  EXPECT_EQ(search_path_with("/opt/tw/bin:/usr/bin", "/opt/tw/bin"), "/opt/tw/bin:/usr/bin");
  EXPECT_EQ(search_path_with("/usr/bin:/opt/tw/bin", "/opt/tw/bin"), "/usr/bin:/opt/tw/bin");
  // A prefix of an entry is not the entry.
  EXPECT_EQ(search_path_with("/opt/tw/bin2", "/opt/tw/bin"), "/opt/tw/bin2:/opt/tw/bin");
  // Without a search path the system's default still comes first, so system tools are found.
  for (const std::optional<std::string_view> none : {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    const std::string path = search_path_with(none, "/opt/tw/bin");
    EXPECT_NE(path.find("/usr/bin"), std::string::npos) << path;
    EXPECT_TRUE(path.ends_with(":/opt/tw/bin")) << path;
  }
}

TEST(SearchPath, StartUpAppendsTheFolderOfTheRunningExecutable) {
  testing::TempHome home;  // puts PATH back afterwards
  home.set("PATH", "/usr/bin:/bin");
  append_own_folder_to_search_path();
  const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin:" + folder);
}

}  // namespace
}  // namespace tarnwick::desktop
