/*
 * Checks how the settings file is found, loaded, kept in memory and saved, using real files in a
 * temporary folder. A typical test calls `manager()`, which also creates the settings folder, then
 * puts something at `config.path()` and compares documents, error texts, modes or the names left
 * in the folder. The listings matter as much as the contents: they show that a save leaves its
 * lock file and no temporary file. Further tests bring in other processes that hold locks, and
 * temporary files named after live and ended ones.
 */
#include "core/settings/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/settings/json.h"
#include "core/settings/toml.h"
#include "testing/files.h"
#include "testing/lock_holder.h"
#include "testing/log_capture.h"
#include "testing/processes.h"
#include "testing/settings.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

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
    // Fixed here so that the modes the tests compare do not depend on the umask of whoever runs
    // them.
    saved_umask_ = ::umask(022);
  }

  void TearDown() override {
    ::umask(saved_umask_);
    // Runs before `home_` is destroyed, so the process no longer stands in the temporary folder by
    // then.
    fs::current_path(saved_cwd_);
  }

  // Locating creates the settings folder when nothing is at its path, so a test can write to
  // `config.path()` straight away. A test that wants something else in the folder's place has to
  // put it there before this call.
  ConfigManager manager() {
    auto created = ConfigManager::locate();
    EXPECT_TRUE(created) << created.error().to_string();
    return *created;
  }

  // Truncates and rewrites the file in place: the inode stays, and a symbolic link is written
  // through. A save differs, as it renames a new file over the old one; the tests of the kept
  // document need both kinds of change.
  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order. After sorting, names that begin with a dot
    // come before "config.toml", which is why the lock file stands first in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before `root_`, which is a reference obtained from it: members are initialised in the
  // order of their declaration.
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
  // Still empty after the load: a missing file gives the defaults without being created, and a
  // load does not take the edit lock, so there is no lock file either.
  EXPECT_TRUE(fs::is_empty(root_ / "settings"));

  ASSERT_TRUE(config.save(*loaded));
  EXPECT_EQ(testing::read_file(config.path()), *to_toml(AppConfig{}));
  EXPECT_EQ(fs::status(config.path()).permissions(), static_cast<fs::perms>(0600));
  // The lock file stays behind after the save, and the temporary file is gone because it was
  // renamed to "config.toml".
  EXPECT_EQ(names_in(root_ / "settings"), (std::vector<std::string>{kSettingsLockFile, "config.toml"}));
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
  // The ports are table keys and come out in text order: "10000" stands before "3000" because '1'
  // sorts before '3'.
  EXPECT_THAT(testing::read_file(config.path()), HasSubstr("[idle.port_timeouts]\n10000 = 5\n3000 = 60\n"));

  // A save does not fill the document kept in memory, so this load has to parse the file just
  // written.
  auto loaded = ConfigManager::locate()->load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(*loaded == *document);

  // The second save carries nothing over: the favourites, timeouts and webhook of the first are
  // gone, and the text is that of a default document.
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

  // An empty file goes through the parser, unlike a missing one, and yields the defaults because
  // all sections are absent.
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
  // A blank override falls through to HOME, while one with text is used after trimming. An empty
  // HOME still counts as set and gives the relative path ".config/tarnwick"; APPDATA has its turn
  // when HOME is unset.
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
        // Unsetting matters as much as setting, since the variables of the previous case would
        // otherwise decide this one.
        home_.unset(name);
      }
    }
    auto created = ConfigManager::locate();
    ASSERT_TRUE(created) << created.error().to_string();
    // Some cases give a relative path. It is resolved against the working directory, which `SetUp`
    // made the temporary folder, so ".tarnwick" becomes `root_ / ".tarnwick"`.
    EXPECT_EQ(fs::absolute(created->path()).lexically_normal(), root_ / c.expected / "config.toml");
    EXPECT_TRUE(fs::is_directory(root_ / c.expected));
  }
}

TEST_F(ConfigManagerTest, DirectoryThatCannotBeCreatedFails) {
  // A regular file used as a parent: nothing can be created beneath it, hence error 20.
  write(root_ / "plain", "x");
  home_.set("TARNWICK_CONFIG_DIR", (root_ / "plain" / "sub").string());
  auto created = ConfigManager::locate();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), Error::Kind::ConfigError);
  EXPECT_EQ(created.error().to_string(), "config error: failed to create config dir: Not a directory (os error 20)");
  // The helper hands on the error of `locate` unchanged, without a prefix of its own.
  auto loaded = load_settings();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), created.error().to_string());
}

TEST_F(ConfigManagerTest, FileWhereTheDirectoryShouldBe) {
  write(root_ / "settings", "not a directory");
  // `locate` succeeds because something exists at the folder's path; it does not ask whether that
  // is a directory.
  ConfigManager config = manager();
  auto loaded = config.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // The status of "settings/config.toml" cannot be obtained below a plain file, and the load
  // treats that like a missing file.
  EXPECT_TRUE(*loaded == AppConfig{});

  // The lock file cannot be made here either, but that alone does not stop an edit. The error
  // comes from writing the file.
  auto saved = config.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "config error: failed to write config: Not a directory (os error 20)");
  EXPECT_EQ(testing::read_file(root_ / "settings"), "not a directory");
}

TEST_F(ConfigManagerTest, DirectoryWhereTheFileShouldBe) {
  ConfigManager config = manager();
  fs::create_directory(config.path());
  // A directory does have a status, so this is not the case of a missing file: the load must fail
  // rather than hand out defaults that a later save would write.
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
  // The failed save has also cleaned up its temporary file.
  EXPECT_EQ(names_in(root_ / "settings"), (std::vector<std::string>{kSettingsLockFile, "config.toml"}));
}

TEST_F(ConfigManagerTest, InvalidUtf8FailsToRead) {
  ConfigManager config = manager();
  // The byte 0xFF cannot occur in UTF-8. The text is checked before it is parsed, so the message
  // says "read" and not "parse".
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

  // Valid TOML this time. A section that is left out takes its defaults, but an entry of the watch
  // list has to name `enabled` itself.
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

  // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer. The document can
  // hold it, so reading the JSON succeeds and the failure comes when the TOML text is made, before
  // the save takes the lock or touches a file.
  auto document =
      from_json<AppConfig>(nlohmann::json::parse(R"({"idle":{"global_timeout_secs":9223372036854775808}})"));
  ASSERT_TRUE(document) << document.error().to_string();
  auto saved = config.save(*document);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::ConfigError);
  EXPECT_THAT(saved.error().to_string(), StartsWith("config error: failed to serialize config: "));
  EXPECT_EQ(testing::read_file(config.path()), before);
  EXPECT_EQ(names_in(root_ / "settings"), (std::vector<std::string>{kSettingsLockFile, "config.toml"}));
}

TEST_F(ConfigManagerTest, SaveKeepsPermissionsAndSymbolicLinks) {
  ConfigManager config = manager();
  fs::create_directory(root_ / "dotfiles");
  write(root_ / "dotfiles" / "tarnwick.toml", "");
  fs::permissions(root_ / "dotfiles" / "tarnwick.toml", static_cast<fs::perms>(0600));
  // The settings path is now a link into another folder, as with a user's dotfiles. The save has
  // to resolve it first, since a rename onto the link itself would replace the link.
  fs::create_symlink(root_ / "dotfiles" / "tarnwick.toml", config.path());

  ASSERT_TRUE(config.save(AppConfig{}));
  EXPECT_TRUE(fs::is_symlink(config.path()));
  EXPECT_EQ(testing::read_file(root_ / "dotfiles" / "tarnwick.toml"), *to_toml(AppConfig{}));
  EXPECT_EQ(fs::status(root_ / "dotfiles" / "tarnwick.toml").permissions(), static_cast<fs::perms>(0600));
  // The temporary file is made beside the link's target and renamed away. The lock file belongs to
  // the settings folder, so it does not appear here.
  EXPECT_EQ(names_in(root_ / "dotfiles"), std::vector<std::string>{"tarnwick.toml"});
}

// A FIFO would keep a reader waiting for a writer for ever (velmora's and the service's start
// with it); what is not a regular file is refused at once, also at the end of a link.
TEST_F(ConfigManagerTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  ConfigManager config = manager();
  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::function<void()> make;
    std::string refusal;
  };
  const Case cases[] = {
      {[&] { ASSERT_EQ(::mkfifo(config.path().c_str(), 0600), 0); }, "not a regular file but a FIFO"},
      {[&] { fs::create_symlink(fifo, config.path()); }, "not a regular file but a FIFO"},
      {[&] { fs::create_symlink("/dev/null", config.path()); }, "not a regular file but a character device"},
  };
  for (const Case& c : cases) {
    // Removes a link itself and not what it points to, so `fifo` outlives its round. In the first
    // round there is nothing to remove, which is no error.
    fs::remove(config.path());
    c.make();
    // A plain blocking open of the FIFO would hang the test here, as nobody writes to it.
    auto loaded = config.load();
    ASSERT_FALSE(loaded) << c.refusal;
    EXPECT_EQ(loaded.error().to_string(), "config error: failed to read config: " + c.refusal);
    auto through_helper = load_settings();
    ASSERT_FALSE(through_helper);
    EXPECT_EQ(through_helper.error().to_string(), loaded.error().to_string());
  }

  // A link to a regular file is read as the save writes it.
  fs::remove(config.path());
  write(root_ / "dotfiles.toml", "favorites = [22]\n");
  fs::create_symlink(root_ / "dotfiles.toml", config.path());
  auto loaded = config.load();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->favorites, std::vector<std::uint16_t>{22});
}

// The document read before comes back while the file is as it was read; any change shows at the
// next load, whoever made it and however soon: a save (a new file), an edit in place of the same
// size within the time step of the file's times, an edit in place once those times settled.
TEST_F(ConfigManagerTest, ALoadGivesTheDocumentReadBeforeUntilTheFileChanges) {
  // Documents are compared by address. `first` keeps its document alive throughout, so an equal
  // address means the same object and not a new one in reused memory.
  ConfigManager config = manager();
  write(config.path(), "favorites = [1000]\n");
  auto first = config.load_shared();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ((*first)->favorites, std::vector<std::uint16_t>{1000});
  // The file was written a moment ago, so its stamp is not yet relied on: this load reads the
  // bytes again and finds them equal to the kept text.
  auto again = config.load_shared();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());
  // The same bytes written again are the same document.
  write(config.path(), "favorites = [1000]\n");
  EXPECT_EQ(config.load_shared()->get(), first->get());

  const auto favorites = [&] {
    auto loaded = config.load_shared();
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return loaded ? (*loaded)->favorites : std::vector<std::uint16_t>{};
  };
  // As long as the text before it and written to the same inode, so size and inode do not show the
  // change. Within the time step the times may not either, and comparing the text does.
  write(config.path(), "favorites = [2000]\n");
  EXPECT_EQ(favorites(), std::vector<std::uint16_t>{2000});
  AppConfig saved;
  saved.favorites = {3000};
  ASSERT_TRUE(config.save(saved));
  EXPECT_EQ(favorites(), std::vector<std::uint16_t>{3000});
  write(config.path(), "favorites = [4000]\n");
  EXPECT_EQ(favorites(), std::vector<std::uint16_t>{4000});

  // Read again once the file's times lie well behind, then changed in place.
  const auto changed_at = fs::last_write_time(config.path());
  // 2.5 s is more than the 2 s of `kTimeStep`, so the next read finds the last change far enough
  // back to rely on the stamp alone.
  ASSERT_TRUE(testing::eventually(
      [&] { return fs::file_time_type::clock::now() - changed_at > std::chrono::milliseconds(2500); },
      std::chrono::seconds(5)));
  // This load still reads the file, because the stamp kept so far was too fresh. It finds the same
  // text and keeps the document with a stamp that has settled; the load after it can then return
  // without opening the file.
  EXPECT_EQ(favorites(), std::vector<std::uint16_t>{4000});
  auto settled = config.load_shared();
  // The size is the same again, and this time the new file times have to give the edit away.
  write(config.path(), "favorites = [5000]\n");
  EXPECT_EQ(favorites(), std::vector<std::uint16_t>{5000});
  EXPECT_NE(config.load_shared()->get(), settled->get());
}

// Another process holding the lock makes an edit wait only so long, then fail with a cause that
// names it; the file stays as it was, and once the lock is free the edit goes through.
TEST_F(ConfigManagerTest, AnEditWaitsABoundedTimeForALockAnotherProcessHolds) {
  ConfigManager config = manager();
  ASSERT_TRUE(config.save(AppConfig{}));
  const std::string before = testing::read_file(config.path());
  const fs::path dir = config.path().parent_path();
  auto holder = testing::hold_settings_lock(dir);
  ASSERT_TRUE(holder);

  // The whole text is compared, including "5 s", which is made from `kSettingsLockWait`. A change
  // of that constant has to be followed here.
  const std::string refusal =
      "config error: failed to write config: another process has held the lock on the "
      "settings folder " +
      text::debug_quote(dir.string()) + " for 5 s";
  AppConfig changed;
  changed.favorites = {8080};
  // Blocks for the full wait before it fails. The lock attempt in the block below waits as long
  // again, because the failure of this save ended together with its lock object.
  auto saved = config.save(changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), refusal);
  {
    // Inside an edit that could not take the lock, each save fails with the same cause and does
    // not try again, even once the lock is free.
    const auto editing = lock_settings_edits();
    ASSERT_FALSE(editing.held());
    // The lock is a `flock`, which the system releases when its holder is gone. Waiting for the
    // process makes sure that the lock is free before the next edit, so the refusal below comes
    // from the remembered failure.
    holder->signal(SIGKILL);
    holder->wait();
    // The load inside succeeds, as loads do not need the lock. The save then fails with the
    // remembered cause under its own prefix, which gives the same text as before.
    auto updated = update_settings([](AppConfig& document) { document.favorites = {1}; });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().to_string(), refusal);
  }
  EXPECT_EQ(testing::read_file(config.path()), before);

  // `editing` is gone, and with it the remembered failure, so this edit tries the lock again.
  ASSERT_TRUE(update_settings([](AppConfig& document) { document.favorites = {1}; }));
  EXPECT_EQ(config.load()->favorites, std::vector<std::uint16_t>{1});
}

// Another user who can read the settings folder (made before the programs ran, with the usual
// umask) locks it and the settings file it can open: an edit goes through at once all the same.
// A lock file that another user planted, or a link, is not used (and not followed): the edit goes
// on under this process's lock, and the log says why.
TEST_F(ConfigManagerTest, AnotherUserCannotHoldOffAnEdit) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  constexpr uid_t kNobody = 65534;
  const fs::path dir = root_ / "settings";
  fs::create_directories(dir);
  // The other user's process has to reach the folder and open the file, so the modes are opened up
  // on the way.
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(dir, fs::perms(0755));
  ConfigManager config = manager();
  write(config.path(), "favorites = [1]\n");
  fs::permissions(config.path(), fs::perms(0644));
  auto on_folder = testing::hold_flock(dir, kNobody);
  auto on_file = testing::hold_flock(config.path(), kNobody);
  ASSERT_TRUE(on_folder && on_file);
  {
    // Both foreign locks are held at this point. They do not matter, because edits lock a separate
    // file in the folder and neither the folder nor the settings file.
    auto updated = update_settings([](AppConfig& document) { document.favorites = {2}; });
    ASSERT_TRUE(updated) << updated.error().to_string();
    EXPECT_EQ(config.load()->favorites, std::vector<std::uint16_t>{2});
  }

  const fs::path lock = dir / kSettingsLockFile;
  const fs::path elsewhere = root_ / "elsewhere";
  // A new value in each round, so that the load proves this round's save and not an earlier one.
  std::uint16_t favorite = 3;
  for (const testing::PlantedLock& c : testing::planted_locks(lock, elsewhere, kNobody)) {
    // Clears the lock file of the update above or the one planted in the round before.
    fs::remove(lock);
    c.plant();
    testing::LogCapture log;
    auto updated = update_settings([&](AppConfig& document) { document.favorites = {favorite}; });
    ASSERT_TRUE(updated) << c.name << ": " << updated.error().to_string();
    EXPECT_EQ(config.load()->favorites, std::vector<std::uint16_t>{favorite}) << c.name;
    // Exactly one warning, although `update_settings` and the save inside it both take the lock:
    // the inner one finds the lock already entered by its thread and does not try the file again.
    EXPECT_THAT(log.messages(log::Level::Warn, "tarnwick_core::config"),
                ::testing::ElementsAre("Cannot lock the settings against other processes: " +
                                       text::debug_quote(lock.string()) + ": " + c.refusal))
        << c.name;
    ++favorite;
  }
  // Creating the lock file through a planted link would have made this file.
  EXPECT_FALSE(fs::exists(elsewhere));
}

// A writer killed between making its temporary file and renaming it leaves the file behind; the
// next save removes it, but never the temporary file of a writer that still runs.
TEST_F(ConfigManagerTest, ASaveRemovesWhatDeadWritersLeftAndNothingOfLiveOnes) {
  ConfigManager config = manager();
  const fs::path dir = config.path().parent_path();
  // The number after ".config.toml." is the process id of the writer. An ended process marks the
  // file as left over, while the parent of this test and the test itself are both still running.
  const std::string dead = ".config.toml." + std::to_string(testing::ended_pid()) + "-1.tmp";
  const std::string live = ".config.toml." + std::to_string(::getppid()) + "-1.tmp";
  const std::string own = ".config.toml." + std::to_string(::getpid()) + "-999999.tmp";
  for (const std::string& name : {dead, live, own, std::string(".config.toml.x-1.tmp"), std::string("notes.tmp")}) {
    write(dir / name, "half a document");
  }
  ASSERT_TRUE(config.save(AppConfig{}));
  // Just `dead` is missing. "x" is no process id, and "notes.tmp" does not have the name of a
  // settings file's temporary, so both stay.
  std::vector<std::string> expected{live, own, ".config.toml.x-1.tmp", kSettingsLockFile, "config.toml", "notes.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
}

// Under umask 022 the settings would otherwise be readable by every user, webhook tokens
// included.
TEST_F(ConfigManagerTest, WhatTheManagerCreatesIsTheUsersAlone) {
  const auto mode_of = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
  const fs::path shared = root_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(0755));
  // Two levels are missing below a folder that exists. Both are created with 0700, and the
  // existing one keeps its 0755.
  home_.set("TARNWICK_CONFIG_DIR", shared / "config" / "tarnwick");
  ConfigManager config = manager();
  EXPECT_EQ(mode_of(shared / "config"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(shared / "config" / "tarnwick"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(shared), static_cast<fs::perms>(0755));
  ASSERT_TRUE(config.save(AppConfig{}));
  // An ordinary new file under umask 022 would get 0666 less 022, that is 0644, and be readable by
  // everyone.
  EXPECT_EQ(mode_of(config.path()), static_cast<fs::perms>(0600));

  // What the user made keeps its mode.
  fs::permissions(config.path(), static_cast<fs::perms>(0644));
  ASSERT_TRUE(config.save(AppConfig{}));
  EXPECT_EQ(mode_of(config.path()), static_cast<fs::perms>(0644));
  // The folder is the user's own this time and stays 0755, yet the new file in it is still 0600.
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
  // Without write permission on the folder no temporary file can be made in it, although
  // "config.toml" itself would still be writable.
  fs::permissions(root_ / "settings", static_cast<fs::perms>(0555));
  AppConfig changed;
  changed.favorites = {1};
  auto saved = config.save(changed);
  // Comes before the assertions, since a failing ASSERT leaves the test at once and the folder
  // would stay write-protected when the temporary files are cleared away.
  fs::permissions(root_ / "settings", static_cast<fs::perms>(0755));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "config error: failed to write config: Permission denied (os error 13)");
  // The document of the first save is still there, without the favourite of the failed one.
  EXPECT_TRUE(*config.load() == AppConfig{});
}

}  // namespace
}  // namespace tarnwick::core
