#include "desktop/service/control_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/files.h"
#include "testing/processes.h"
#include "testing/temp_home.h"

namespace tarnwick::desktop::commands {
namespace {

namespace fs = std::filesystem;

TEST(ControlFile, ReadingIsLenient) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"auto_restart": false})", false},
      {R"({"auto_restart": true})", true},
      {"{}", true},
      {"[]", true},
      {"[false]", false},
      {"[true]", true},
      {R"({"other": 1, "auto_restart": false, "more": {"auto_restart": true}})", false},
      {R"({"auto_restart": "false"})", true},
      {R"({"auto_restart": 0})", true},
      {R"({"auto_restart": null})", true},
      {R"({"auto_restart": false, "auto_restart": false})", true},
      {R"({"auto_restart": fal)", true},
      {R"({"auto_restart": false} x)", true},
      {R"({"auto_restart": false}   )", false},
      {"[false, false]", true},
      {"[\"false\"]", true},
      {"false", true},
      {"", true},
      {"\xEF\xBB\xBF{\"auto_restart\": false}", true},
      {"{\"auto_restart\": false, \"x\": \"\xff\"}", true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_daemon_control_config(text), expected) << text;
}

TEST(ControlFile, WritesThreeLinesBesideThePidFileAndReadsThemBack) {
  testing::TempHome home;
  const fs::path expected = home.root() / "cache" / "tarnwick" / "daemon-control.json";
  EXPECT_EQ(*daemon_control_config_path(), expected);
  EXPECT_EQ(*daemon_log_path(), home.root() / "cache" / "tarnwick" / "tarnwickd.log");
  fs::remove_all(home.root() / "cache");
  EXPECT_TRUE(read_daemon_control_config());  // missing file

  ASSERT_TRUE(write_daemon_control_config(false));
  EXPECT_EQ(testing::read_file(expected), "{\n  \"auto_restart\": false\n}");
  EXPECT_FALSE(read_daemon_control_config());
  ASSERT_TRUE(write_daemon_control_config(true));
  EXPECT_EQ(testing::read_file(expected), "{\n  \"auto_restart\": true\n}");
  EXPECT_TRUE(read_daemon_control_config());

  std::ofstream(expected) << "not json";
  EXPECT_TRUE(read_daemon_control_config());
}

// Replaced by rename: a writer killed midway, two writers at once or a link planted at the path
// can never leave a broken file (which reads as auto-restart on) or write somewhere else.
TEST(ControlFile, IsReplacedWholeNeverWrittenInPlaceOrThroughALink) {
  testing::TempHome home;
  const mode_t saved_umask = ::umask(022);
  fs::remove_all(home.root() / "cache");
  ASSERT_TRUE(write_daemon_control_config(true));
  const fs::path file = *daemon_control_config_path();
  const auto mode_of = [](const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; };
  EXPECT_EQ(mode_of(file), static_cast<fs::perms>(0600));
  EXPECT_EQ(mode_of(file.parent_path()), static_cast<fs::perms>(0700));

  // A second name of the old file keeps the old content: the new one is a new file.
  fs::create_hard_link(file, home.root() / "old");
  ASSERT_TRUE(write_daemon_control_config(false));
  EXPECT_EQ(testing::read_file(home.root() / "old"), "{\n  \"auto_restart\": true\n}");
  EXPECT_FALSE(read_daemon_control_config());

  fs::remove(file);
  std::ofstream(home.root() / "elsewhere") << "kept";
  fs::create_symlink(home.root() / "elsewhere", file);
  ASSERT_TRUE(write_daemon_control_config(true));
  EXPECT_EQ(testing::read_file(home.root() / "elsewhere"), "kept");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(mode_of(file), static_cast<fs::perms>(0600));
  EXPECT_TRUE(read_daemon_control_config());

  // What a writer killed midway left goes with the next write.
  const fs::path left =
      file.parent_path() / (".daemon-control.json." + std::to_string(testing::ended_pid()) + "-1.tmp");
  std::ofstream(left) << "{";
  ASSERT_TRUE(write_daemon_control_config(false));
  EXPECT_FALSE(fs::exists(left));
  ::umask(saved_umask);
}

TEST(ControlFile, FailuresAreNamed) {
  testing::TempHome home;
  // The cache folder's place taken by a file: the PID file's folder cannot be made.
  fs::create_directories(home.root() / "cache");
  std::ofstream(home.root() / "cache" / "tarnwick") << "";
  auto path = daemon_control_config_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().rfind("获取 PID 文件路径失败: Failed to create cache dir: ", 0), 0u) << path.error();
  EXPECT_EQ(write_daemon_control_config(false).error(), path.error());
  EXPECT_TRUE(read_daemon_control_config());
  EXPECT_EQ(daemon_log_path().error(), path.error());

  // A folder in the file's place cannot be written.
  fs::remove(home.root() / "cache" / "tarnwick");
  fs::create_directories(home.root() / "cache" / "tarnwick" / "daemon-control.json");
  auto written = write_daemon_control_config(false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "写入守护进程配置失败: Is a directory (os error 21)");
  EXPECT_TRUE(read_daemon_control_config());
}

}  // namespace
}  // namespace tarnwick::desktop::commands
