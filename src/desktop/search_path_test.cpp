/*
 * Checks the search path in three steps: adding one folder to a given text, deriving the tool
 * folders from an executable's path, and the start-up call that joins both on the real PATH. The
 * first two work on plain strings and need no such folders on disk; the last one changes the
 * environment and so runs inside a TempHome.
 */
#include "desktop/search_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_home.h"

namespace tarnwick::desktop {
namespace {

TEST(SearchPath, OwnFolderGoesLastAndOnlyOnce) {
  EXPECT_EQ(search_path_with("/usr/bin:/bin", "/opt/tw/bin"), "/usr/bin:/bin:/opt/tw/bin");
  // A folder already listed keeps its place, even at the front; it is not moved to the end.
  EXPECT_EQ(search_path_with("/opt/tw/bin:/usr/bin", "/opt/tw/bin"), "/opt/tw/bin:/usr/bin");
  EXPECT_EQ(search_path_with("/usr/bin:/opt/tw/bin", "/opt/tw/bin"), "/usr/bin:/opt/tw/bin");
  // A prefix of an entry is not the entry.
  EXPECT_EQ(search_path_with("/opt/tw/bin2", "/opt/tw/bin"), "/opt/tw/bin2:/opt/tw/bin");
  // Without a search path the system's default still comes first, so system tools are found.
  for (const std::optional<std::string_view> none :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    const std::string path = search_path_with(none, "/opt/tw/bin");
    EXPECT_NE(path.find("/usr/bin"), std::string::npos) << path;
    EXPECT_TRUE(path.ends_with(":/opt/tw/bin")) << path;
  }
}

TEST(SearchPath, ToolFoldersAreTheOwnFolderThenTheInstalledTreesLibexec) {
  struct Case {
    const char* exe;
    std::vector<std::filesystem::path> folders;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/work/build/bin/velmora", {"/work/build/bin", "/work/build/libexec/tarnwick"}},
           {"/usr/bin/velmora", {"/usr/bin", "/usr/libexec/tarnwick"}},
           {"/home/dev/.local/bin/velmora", {"/home/dev/.local/bin", "/home/dev/.local/libexec/tarnwick"}},
           // A tree unpacked somewhere else keeps its own libexec.
           {"/tmp/root/usr/bin/velmora", {"/tmp/root/usr/bin", "/tmp/root/usr/libexec/tarnwick"}},
           {"/velmora", {"/", "/libexec/tarnwick"}},
       }) {
    // In the last row the parent is the root, and since ".." at the root normalises away, the
    // second folder is /libexec/tarnwick.
    EXPECT_EQ(own_tool_folders(c.exe), c.folders) << c.exe;
  }
}

TEST(SearchPath, StartUpAppendsTheToolFoldersOfTheRunningExecutable) {
  testing::TempHome home;  // puts PATH back afterwards
  // A fixed start value that is expected to hold neither tool folder, so both must be appended.
  home.set("PATH", "/usr/bin:/bin");
  append_own_tool_folders_to_search_path();
  const auto folders = own_tool_folders(std::filesystem::read_symlink("/proc/self/exe"));
  // The full comparison also fixes the order: the executable's own folder, then libexec.
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin:" + folders[0].string() + ":" + folders[1].string());
}

}  // namespace
}  // namespace tarnwick::desktop
