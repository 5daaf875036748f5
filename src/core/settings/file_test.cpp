#include "core/settings/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/settings/json.h"
#include "core/settings/toml.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every per-user place points into a fresh temporary folder; the test works in that folder,
// and the working directory and umask come back afterwards.
class ConfigManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(root_);
    saved_umask_ = ::umask(022);
  }

  void TearDown() override {
    ::umask(saved_umask_);
    fs::current_path(saved_cwd_);
  }

  ConfigManager manager() {
    auto created = ConfigManager::locate();
    EXPECT_TRUE(created) << created.error().to_string();
    return *created;
  }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::TempHome home_;
  const fs::path& root_ = home_.root();

 private:
  fs::path saved_cwd_;
  mode_t saved_umask_ = 022;
};

TEST_F(ConfigManagerTest, WithoutAFileLoadsDefaultsAndTheFirstSaveWritesTheDefaultDocument) {
  ConfigManager config = manager();
  EXPECT_EQ(config.path(), root_ / "settings" / "config.toml");
  EXPECT_TRUE(fs::is_directory(root_ / "settings"));

  auto loaded = config.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(*loaded == AppConfig{});
  EXPECT_TRUE(fs::is_empty(root_ / "settings"));

  ASSERT_TRUE(config.save(*loaded));
  EXPECT_EQ(testing::read_file(config.path()), *to_toml(AppConfig{}));
  EXPECT_EQ(fs::status(config.path()).permissions(), static_cast<fs::perms>(0600));
  EXPECT_EQ(names_in(root_ / "settings"), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigManagerTest, SaveAndLoadRoundTripAndReplaceTheWholeDocument) {
  ConfigManager config = manager();
  auto document = from_json<AppConfig>(
      nlohmann::json::parse(R"({"favorites":[3000,8080],"watch_list":[{"port":5432,"enabled":true}],)"
                            R"("idle":{"port_timeouts":{"3000":60,"10000":5},"process_timeouts":{"node":9}},)"
                            R"("webhooks":[{"id":"1","name":"n","url":"http://127.0.0.1:1/"}]})"));
  ASSERT_TRUE(document) << document.error().to_string();
  ASSERT_TRUE(config.save(*document));
  EXPECT_THAT(testing::read_file(config.path()),
              StartsWith("favorites = [\n    3000,\n    8080,\n]\ncategories = []\n"));
  EXPECT_THAT(testing::read_file(config.path()), HasSubstr("[idle.port_timeouts]\n10000 = 5\n3000 = 60\n"));

  auto loaded = ConfigManager::locate()->load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(*loaded == *document);

  ASSERT_TRUE(config.save(AppConfig{}));
  EXPECT_EQ(testing::read_file(config.path()), *to_toml(AppConfig{}));
}

TEST_F(ConfigManagerTest, IdleTableAloneLoadsWithEverythingElseDefault) {
  ConfigManager config = manager();
  write(config.path(), "[idle]\nenabled = true\n");
  auto loaded = config.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  AppConfig expected;
  expected.idle.enabled = true;
  EXPECT_TRUE(*loaded == expected);

  write(config.path(), "");
  EXPECT_TRUE(*config.load() == AppConfig{});
}

TEST_F(ConfigManagerTest, SettingsDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> config_dir;
    std::optional<std::string> home;
    std::optional<std::string> appdata;
    fs::path expected;  // relative to the temporary folder, which is the working directory
  };
  const Case cases[] = {
      {"blank override ignored", "  \t ", "home", std::nullopt, "home/.config/tarnwick"},
      {"override trimmed", "  custom/dir \n", "home", std::nullopt, "custom/dir"},
      {"empty HOME is the working directory", std::nullopt, "", std::nullopt, ".config/tarnwick"},
      {"APPDATA without HOME", std::nullopt, std::nullopt, "appdata", "appdata/tarnwick"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, ".tarnwick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto [name, value] :
         {std::pair{"TARNWICK_CONFIG_DIR", c.config_dir}, std::pair{"HOME", c.home}, std::pair{"APPDATA", c.appdata}}) {
      if (value) {
        home_.set(name, *value);
      } else {
        home_.unset(name);
      }
    }
    auto created = ConfigManager::locate();
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(fs::absolute(created->path()).lexically_normal(), root_ / c.expected / "config.toml");
    EXPECT_TRUE(fs::is_directory(root_ / c.expected));
  }
}

TEST_F(ConfigManagerTest, DirectoryThatCannotBeCreatedFails) {
  write(root_ / "plain", "x");
  home_.set("TARNWICK_CONFIG_DIR", (root_ / "plain" / "sub").string());
  auto created = ConfigManager::locate();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), Error::Kind::ConfigError);
  EXPECT_EQ(created.error().to_string(), "config error: failed to create config dir: Not a directory (os error 20)");
  auto loaded = load_settings();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), created.error().to_string());
}

TEST_F(ConfigManagerTest, FileWhereTheDirectoryShouldBe) {
  write(root_ / "settings", "not a directory");
  ConfigManager config = manager();
  auto loaded = config.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(*loaded == AppConfig{});

  auto saved = config.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "config error: failed to write config: Not a directory (os error 20)");
  EXPECT_EQ(testing::read_file(root_ / "settings"), "not a directory");
}

TEST_F(ConfigManagerTest, DirectoryWhereTheFileShouldBe) {
  ConfigManager config = manager();
  fs::create_directory(config.path());
  auto loaded = config.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "config error: failed to read config: Is a directory (os error 21)");
  auto through_helper = load_settings();
  ASSERT_FALSE(through_helper);
  EXPECT_EQ(through_helper.error().to_string(), loaded.error().to_string());

  auto saved = config.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().to_string(), StartsWith("config error: failed to write config: "));
  EXPECT_TRUE(fs::is_directory(config.path()));
  EXPECT_EQ(names_in(root_ / "settings"), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigManagerTest, InvalidUtf8FailsToRead) {
  ConfigManager config = manager();
  write(config.path(), "[ui]\ntheme = \"\xff\"\n");
  auto loaded = config.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "config error: failed to read config: stream did not contain valid UTF-8");
}

TEST_F(ConfigManagerTest, UnparsableFileFailsAndStaysUnchanged) {
  ConfigManager config = manager();
  const std::string broken = "[scan\nrefresh_interval = 2\n";
  write(config.path(), broken);
  auto loaded = config.load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().to_string(), StartsWith("config error: failed to parse config: "));
  EXPECT_THAT(loaded.error().to_string(), HasSubstr("line 1"));
  EXPECT_EQ(testing::read_file(config.path()), broken);

  write(config.path(), "[[watch_list]]\nport = 80\n");
  loaded = config.load();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().to_string(), HasSubstr("failed to parse config: missing field `enabled`"));
}

TEST_F(ConfigManagerTest, IntegerTooLargeForTomlFailsTheSaveAndKeepsTheOldFile) {
  ConfigManager config = manager();
  AppConfig previous;
  previous.ui.theme = "light";
  ASSERT_TRUE(config.save(previous));
  const std::string before = testing::read_file(config.path());

  auto document =
      from_json<AppConfig>(nlohmann::json::parse(R"({"idle":{"global_timeout_secs":9223372036854775808}})"));
  ASSERT_TRUE(document) << document.error().to_string();
  auto saved = config.save(*document);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::ConfigError);
  EXPECT_THAT(saved.error().to_string(), StartsWith("config error: failed to serialize config: "));
  EXPECT_EQ(testing::read_file(config.path()), before);
  EXPECT_EQ(names_in(root_ / "settings"), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigManagerTest, SaveKeepsPermissionsAndSymbolicLinks) {
  ConfigManager config = manager();
  fs::create_directory(root_ / "dotfiles");
  write(root_ / "dotfiles" / "tarnwick.toml", "");
  fs::permissions(root_ / "dotfiles" / "tarnwick.toml", static_cast<fs::perms>(0600));
  fs::create_symlink(root_ / "dotfiles" / "tarnwick.toml", config.path());

  ASSERT_TRUE(config.save(AppConfig{}));
  EXPECT_TRUE(fs::is_symlink(config.path()));
  EXPECT_EQ(testing::read_file(root_ / "dotfiles" / "tarnwick.toml"), *to_toml(AppConfig{}));
  EXPECT_EQ(fs::status(root_ / "dotfiles" / "tarnwick.toml").permissions(), static_cast<fs::perms>(0600));
  EXPECT_EQ(names_in(root_ / "dotfiles"), std::vector<std::string>{"tarnwick.toml"});
}

// A writer killed between making its temporary file and renaming it leaves the file behind; the
// next save removes it, but never the temporary file of a writer that still runs.
TEST_F(ConfigManagerTest, ASaveRemovesWhatDeadWritersLeftAndNothingOfLiveOnes) {
  ConfigManager config = manager();
  const fs::path dir = config.path().parent_path();
  const std::string dead = ".config.toml." + std::to_string(testing::ended_pid()) + "-1.tmp";
  const std::string live = ".config.toml." + std::to_string(::getppid()) + "-1.tmp";
  const std::string own = ".config.toml." + std::to_string(::getpid()) + "-999999.tmp";
  for (const std::string& name : {dead, live, own, std::string(".config.toml.x-1.tmp"), std::string("notes.tmp")}) {
    write(dir / name, "half a document");
  }
  ASSERT_TRUE(config.save(AppConfig{}));
  std::vector<std::string> names = names_in(dir);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{live, own, ".config.toml.x-1.tmp", "config.toml", "notes.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Under umask 022 the settings would otherwise be readable by every user, webhook tokens
// included.
TEST_F(ConfigManagerTest, WhatTheManagerCreatesIsTheUsersAlone) {
  const auto mode_of = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(0755));
  home_.set("TARNWICK_CONFIG_DIR", shared / "config" / "tarnwick");
  ConfigManager config = manager();
  EXPECT_EQ(mode_of(shared / "config"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(shared / "config" / "tarnwick"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(shared), static_cast<fs::perms>(0755));
  ASSERT_TRUE(config.save(AppConfig{}));
  EXPECT_EQ(mode_of(config.path()), static_cast<fs::perms>(0600));

  // What the user made keeps its mode.
  fs::permissions(config.path(), static_cast<fs::perms>(0644));
  ASSERT_TRUE(config.save(AppConfig{}));
  EXPECT_EQ(mode_of(config.path()), static_cast<fs::perms>(0644));
  home_.set("TARNWICK_CONFIG_DIR", shared);
  ConfigManager in_shared = manager();
  ASSERT_TRUE(in_shared.save(AppConfig{}));
  EXPECT_EQ(mode_of(shared), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode_of(in_shared.path()), static_cast<fs::perms>(0600));
}

TEST_F(ConfigManagerTest, UnwritableDirectoryFailsTheSaveAndLeavesTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  ConfigManager config = manager();
  ASSERT_TRUE(config.save(AppConfig{}));
  fs::permissions(root_ / "settings", static_cast<fs::perms>(0555));
  AppConfig changed;
  changed.favorites = {1};
  auto saved = config.save(changed);
  fs::permissions(root_ / "settings", static_cast<fs::perms>(0755));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "config error: failed to write config: Permission denied (os error 13)");
  EXPECT_TRUE(*config.load() == AppConfig{});
}

}  // namespace
}  // namespace tarnwick::core
