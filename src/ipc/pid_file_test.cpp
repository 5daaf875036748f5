/*
 * Exercises the PID-file guard on a real file system and against real processes: children are
 * forked, helpers run under chosen names, and locks are held from other processes. The fixture
 * supplies a temporary home in which PidFile::make places the file, and captured log lines are
 * compared word for word. A typical test plants some content at the guard's path, calls read or
 * create, and then checks the result, the file and the log together. Two tests need root and are
 * skipped without it.
 */
#include "ipc/pid_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/base/text.h"
#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/ipc_server.h"
#include "testing/lock_holder.h"
#include "testing/log_capture.h"
#include "testing/processes.h"
#include "testing/temp_home.h"

namespace tarnwick::ipc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
// Has to equal the target that the guard logs under, because captured messages are asked for by
// target; with another name the expected warnings would not be found.
constexpr std::string_view kTarget = "tarnwick_daemon::pid";

using testing::read_file;

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the next line of a test runs. Earlier content is truncated.
void write_file(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

// A process id that belonged to a child which has since been reaped.
pid_t gone_pid() {
  // Until it is waited for, the child would remain as a zombie, which look_up also reports as not
  // running; reaping it frees the id altogether.
  pid_t child = ::fork();
  // _exit and not exit: the child must not run the test program's exit handlers or flush output
  // buffers it copied from the parent.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class PidFileTest : public ::testing::Test {
 protected:
  // Each call gives a new guard for the same path as long as the environment is unchanged, so a
  // test can plant a file through one guard and claim it with another.
  PidFile guard() {
    auto made = PidFile::make();
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return std::move(made).value();
  }
  // Outlives the guards in a test's body, so one that removes its file when dropped still finds
  // the folder there.
  testing::TempHome env_;
};

// The start-up report shows a PID-file failure as its message over the system error's text.
TEST(PidFileErrorTest, AsAnErrorTheSystemTextIsTheCause) {
  const PidFileError removal{"Failed to remove PID file: \"/p\"", "Permission denied (os error 13)"};
  const core::Error pid = removal.as_error();
  EXPECT_EQ(pid.to_string(), "Failed to remove PID file: \"/p\"");
  EXPECT_EQ(pid.report(),
            "Error: Failed to remove PID file: \"/p\"\n\nCaused by:\n    Permission denied (os error 13)\n");
  // Without a cause the report has no "Caused by" part. The last field, service_running, is for
  // the caller and leaves no trace in the text.
  const PidFileError running{"Daemon already running with PID 7. PID file: \"/p\"", std::nullopt, true};
  EXPECT_EQ(running.as_error().report(), "Error: Daemon already running with PID 7. PID file: \"/p\"\n");
}

TEST_F(PidFileTest, LivesInTheCacheDirectoryWhichItCreates) {
  PidFile pid_file = guard();
  EXPECT_EQ(pid_file.path(), env_.root() / "cache" / "tarnwick" / "tarnwickd.pid");
  EXPECT_TRUE(fs::is_directory(pid_file.path().parent_path()));
  // Making a guard prepares the folder only; the file appears with create, so merely asking for
  // the status leaves no file behind.
  EXPECT_FALSE(fs::exists(pid_file.path()));
  EXPECT_FALSE(pid_file.created());
}

TEST_F(PidFileTest, WithoutAHomeDirectoryMovesToTheRuntimeDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "the account entry of a normal user always names a home";
  // After setuid the child neither owns these folders nor is root: it needs write access to "run"
  // to make "tarnwick" there, and search access to the root above it.
  ASSERT_EQ(::chmod((env_.root() / "run").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(env_.root().c_str(), 0755), 0);
  // Only a process whose account has no home directory has no home directory at all.
  pid_t child = ::fork();
  // Changing the environment and the user id happens in a child because both belong to the whole
  // process, and root given up by setuid cannot be regained.
  if (child == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CACHE_HOME");
    // The id is meant to have no account entry, so that no home directory can be found that way
    // either. Exit code 3 tells a failed setuid from a wrong path, which gives 1.
    if (::setuid(987654) != 0) ::_exit(3);
    auto made = PidFile::make();
    ::_exit(made && made->path() == fs::path(std::getenv("XDG_RUNTIME_DIR")) / "tarnwick" / "tarnwickd.pid" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The log lives beside the PID file; under umask 022 a plain mkdir would let every user in.
TEST_F(PidFileTest, TheCacheFolderItCreatesIsTheUsersAlone) {
  const auto mode_of = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // otherwise leave the test and pass 022 on to later ones.
  const mode_t saved = ::umask(022);
  ::setenv("XDG_CACHE_HOME", (env_.root() / "xdg" / "cache").c_str(), 1);
  // Three levels are missing here, "xdg", "cache" and "tarnwick", and each must come out as 0700,
  // not just the last.
  auto fresh = PidFile::make();
  fs::create_directories(env_.root() / "own");
  fs::permissions(env_.root() / "own", static_cast<fs::perms>(0755));
  // Made by the test itself under umask 022, so its mode is 0777 & ~022 = 0755, and make has to
  // leave that as it finds it.
  fs::create_directory(env_.root() / "own" / "tarnwick");
  ::setenv("XDG_CACHE_HOME", (env_.root() / "own").c_str(), 1);
  auto existing = PidFile::make();
  ::umask(saved);
  ASSERT_TRUE(fresh && existing);
  EXPECT_EQ(mode_of(env_.root() / "xdg"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(env_.root() / "xdg" / "cache"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(env_.root() / "xdg" / "cache" / "tarnwick"), static_cast<fs::perms>(0700));
  EXPECT_EQ(mode_of(env_.root() / "own"), static_cast<fs::perms>(0755));
  EXPECT_EQ(mode_of(env_.root() / "own" / "tarnwick"), static_cast<fs::perms>(0755));
}

TEST_F(PidFileTest, FolderCreationFailureIsReported) {
  // A regular file where the cache folder should be stops the creation of a folder below it even
  // for root, whom missing write permission would not stop.
  write_file(env_.root() / "blocker", "");
  ::setenv("XDG_CACHE_HOME", (env_.root() / "blocker").c_str(), 1);
  auto made = PidFile::make();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message,
            "Failed to create cache dir: \"" + (env_.root() / "blocker" / "tarnwick").string() + "\"");
  EXPECT_TRUE(made.error().cause.has_value());
}

TEST_F(PidFileTest, ReadsOnlyAnUnsigned32BitDecimalNumber) {
  PidFile pid_file = guard();
  EXPECT_EQ(*pid_file.read(), std::nullopt);  // no file
  // Blank and garbled content both read as none without an error; the warning alone tells them
  // apart. 4294967295 is the largest 32-bit value and 4294967296 overflows. 0 and 4294967295 are
  // read as numbers here although create treats them as naming no service.
  struct Case {
    std::string content;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"123\n", 123},
      {"+42", 42},
      {"  7 \r\n", 7},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"-1", std::nullopt},
      {"4294967296", std::nullopt},
      {"12ab", std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
  };
  const std::vector<std::string> one_warning{"Invalid PID content in file: \"" + pid_file.path().string() + "\""};
  for (const Case& c : cases) {
    write_file(pid_file.path(), c.content);
    // A new capture in each round holds the lines of this one read only, so a warning from an
    // earlier row cannot satisfy a later one.
    testing::LogCapture log;
    auto read = pid_file.read();
    ASSERT_TRUE(read) << c.content;
    EXPECT_EQ(*read, c.pid) << c.content;
    // Garbage warns once; a number or blank content says nothing.
    bool garbage = !c.pid && !core::text::trim(c.content).empty();
    EXPECT_EQ(log.messages(core::log::Level::Warn, kTarget), garbage ? one_warning : std::vector<std::string>())
        << c.content;
  }
}

TEST_F(PidFileTest, UnreadableFilesGiveTheReadError) {
  PidFile pid_file = guard();
  // Opening a folder this way fails with EISDIR, which read words as a failure to read, not to
  // open.
  fs::create_directory(pid_file.path());
  auto read = pid_file.read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Failed to read PID file: \"" + pid_file.path().string() + "\"");
  fs::remove(pid_file.path());

  // 0xff occurs nowhere in UTF-8. Such content is an error, unlike garbled but valid text, which
  // gives none and a warning.
  write_file(pid_file.path(), "\xff\xfe");
  read = pid_file.read();
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().message, HasSubstr("Failed to read PID file: "));
}

TEST_F(PidFileTest, RemoveAndDrop) {
  {
    // This guard goes out of scope while a file stands at its path that it did not create, so its
    // destructor has something it could delete and must not.
    PidFile pid_file = guard();
    testing::LogCapture log;
    EXPECT_TRUE(pid_file.remove());  // missing: fine, and nothing to say
    EXPECT_TRUE(log.messages(core::log::Level::Info, kTarget).empty());
    write_file(pid_file.path(), "1");
  }
  // A guard that did not create the file leaves it alone when dropped.
  PidFile pid_file = guard();
  EXPECT_TRUE(fs::exists(pid_file.path()));
  EXPECT_TRUE(pid_file.remove());
  EXPECT_FALSE(fs::exists(pid_file.path()));
}

TEST_F(PidFileTest, CreateWritesOurPidAndTheGuardRemovesItOnDrop) {
  // Kept outside the block because the path is needed after both guards have gone.
  fs::path path;
  {
    PidFile pid_file = guard();
    path = pid_file.path();
    ASSERT_TRUE(pid_file.create());
    EXPECT_TRUE(pid_file.created());
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // An exact match works because a umask can only take bits away from the 0600 that open asks
    // for, and the usual ones leave the owner's bits alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    PidFile moved = std::move(pid_file);  // the claim moves with the guard
    // NOLINTNEXTLINE(bugprone-use-after-move): what the moved-from guard still claims is the point
    EXPECT_FALSE(pid_file.created());
    // Both guards end with the block, the moved-to one first. If the other still claimed the file,
    // its destructor could delete one that a new service had put there in between.
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PidFileTest, CreateReplacesFilesThatNameNoLiveService) {
  PidFile pid_file = guard();
  const std::string quoted = "\"" + pid_file.path().string() + "\"";
  {
    const pid_t gone = gone_pid();
    write_file(pid_file.path(), std::to_string(gone));
    testing::LogCapture log;
    // The claim is made by a second guard inside the block, so its drop removes the file and the
    // next block starts with a free path.
    PidFile claim = guard();
    ASSERT_TRUE(claim.create());
    EXPECT_EQ(
        log.messages(core::log::Level::Warn, kTarget),
        std::vector<std::string>{"Stale PID file found (PID " + std::to_string(gone) + " not running), removing"});
    // The order matters: the stale file is removed first, since the exclusive open that follows
    // would fail with EEXIST on it.
    EXPECT_EQ(log.messages(core::log::Level::Info, kTarget),
              (std::vector<std::string>{"PID file removed: " + quoted,
                                        "PID file created at " + quoted + " with PID " + std::to_string(::getpid())}));
  }
  {
    write_file(pid_file.path(), " \n");
    testing::LogCapture log;
    PidFile claim = guard();
    ASSERT_TRUE(claim.create());
    EXPECT_EQ(log.messages(core::log::Level::Warn, kTarget),
              std::vector<std::string>{"Invalid/empty PID file found, removing: " + quoted});
  }
  // 0 and 4294967295 name no single process: as a signed id the latter is -1, which kill(2) takes
  // as every process. The test's own id is stale too, because a claimant that finds its own id
  // recorded cannot be a service already running beside itself.
  for (const std::string& stale :
       {std::to_string(gone_pid()), std::string("letters"), std::string(""), std::string(" \n"), std::string("0"),
        std::string("4294967295"), std::to_string(::getpid())}) {
    write_file(pid_file.path(), stale);
    PidFile claim = guard();
    ASSERT_TRUE(claim.create()) << stale;
    EXPECT_EQ(read_file(claim.path()), std::to_string(::getpid())) << stale;
  }
}

TEST_F(PidFileTest, CreateRefusesOnlyWhileTheRecordedServiceRuns) {
  // The last part of this path is what makes the helper count as the service: names_service looks
  // at the file name of the executable or of the first argument.
  auto service = testing::start_helper_as(env_.root() / "tarnwickd", "ignore-term");
  ASSERT_TRUE(service);
  const pid_t pid = service->child.pid();
  PidFile pid_file = guard();
  // create writes the digits without a line feed, so finding this one again at the end shows that
  // the file was left as it was and not written anew.
  write_file(pid_file.path(), std::to_string(pid) + "\n");
  auto created = pid_file.create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "Daemon already running with PID " + std::to_string(pid) + ". PID file: \"" +
                                         pid_file.path().string() + "\"");
  // The flag lets a caller tell this refusal from a real failure without reading the message.
  EXPECT_TRUE(created.error().service_running);
  // As the claim failed, dropping this guard must not delete the file of the service that is
  // running.
  EXPECT_FALSE(pid_file.created());
  EXPECT_EQ(read_file(pid_file.path()), std::to_string(pid) + "\n");
}

TEST_F(PidFileTest, ALiveProcessThatIsNoServiceMakesTheFileStale) {
  // The service's id taken over by the user's own program, and a process of another user (or,
  // for a privileged test, init): neither is the service, so the file is replaced and the
  // process is left alone.
  auto sleeper = core::subprocess::Child::spawn("sleep", {"60"});
  ASSERT_TRUE(sleeper);
  // The name it is started under only begins with "tarnwickd"; a comparison by prefix would take
  // it for the service.
  auto other_name = testing::start_helper_as(env_.root() / "tarnwickd-helper", "named", "tarnwickd");
  ASSERT_TRUE(other_name);
  // The line says what the id names instead.
  const auto stale = [](const std::string& pid, const std::string& found) {
    return "Stale PID file found (PID " + pid + " " + found + "), removing";
  };
  // The path is asked of /proc while the process is alive, because where sleep really lives, or
  // which program stands behind that name, differs between systems.
  const auto runs = [&](pid_t pid) {
    return stale(std::to_string(pid),
                 "runs " + core::text::debug_quote(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").native()) +
                     ", not tarnwickd");
  };
  using ::testing::Eq;
  // For a privileged test init is this user's, and what it runs may be hidden even then.
  const ::testing::Matcher<std::string> init =
      ::getuid() == 0
          ? ::testing::Matcher<std::string>(::testing::AllOf(::testing::StartsWith("Stale PID file found (PID 1 runs "),
                                                             ::testing::EndsWith(", not tarnwickd), removing")))
          : Eq(stale("1", "is a process of another user"));
  const std::string gone = std::to_string(gone_pid());
  const std::string self = std::to_string(::getpid());
  // Each row pairs the recorded id with the one warning it must cause, and together the rows reach
  // each of look_up's reasons for finding no service.
  const std::vector<std::pair<std::string, ::testing::Matcher<std::string>>> cases{
      {std::to_string(sleeper->pid()), Eq(runs(sleeper->pid()))},
      {"1", init},
      {std::to_string(other_name->child.pid()), Eq(runs(other_name->child.pid()))},
      {gone, Eq(stale(gone, "not running"))},
      {self, Eq(stale(self, "is this process"))},
      {"0", Eq(stale("0", "is no process id"))},
      {"4294967295", Eq(stale("4294967295", "is no process id"))},
  };
  for (const auto& [pid, warning] : cases) {
    PidFile pid_file = guard();
    write_file(pid_file.path(), pid);
    testing::LogCapture log;
    ASSERT_TRUE(pid_file.create()) << pid;
    EXPECT_EQ(read_file(pid_file.path()), self);
    // ElementsAre with one matcher also demands that there is no second warning.
    EXPECT_THAT(log.messages(core::log::Level::Warn, kTarget), ::testing::ElementsAre(warning)) << pid;
  }
  // Replacing the file must not touch the processes it named, so both still run after all the
  // claims.
  EXPECT_TRUE(testing::is_running(sleeper->pid()));
  EXPECT_TRUE(testing::is_running(other_name->child.pid()));
}

// A FIFO opened for reading waits for a writer: read, it would hold the status (and a start)
// for ever. Nothing but a regular file is read, and a link is not followed.
TEST_F(PidFileTest, WhatIsNoRegularFileIsRefusedAtOnceAndReplacedByAClaim) {
  PidFile pid_file = guard();
  const std::string quoted = "\"" + pid_file.path().string() + "\"";
  const fs::path holder = env_.root() / "holder";
  // The linked file holds a valid id, so a read that followed the link would succeed and be caught
  // by the check for a refusal.
  write_file(holder, std::to_string(::getpid()));
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string refusal;
  };
  // A folder is not among the rows: create does not replace one, but returns the error that read
  // gives for it.
  const std::vector<Case> cases{
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, " is not a regular file"},
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(holder, p); },
       " is a symbolic link, which is not followed"},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(env_.root() / "absent", p); },
       " is a symbolic link, which is not followed"},
  };
  for (const Case& c : cases) {
    // The path is free in each round because the claim of the round before removed its file when
    // it was dropped.
    c.make(pid_file.path());
    auto read = pid_file.read();
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, "PID file " + quoted + c.refusal) << c.name;

    testing::LogCapture log;
    PidFile claim = guard();
    ASSERT_TRUE(claim.create()) << c.name;
    EXPECT_EQ(log.messages(core::log::Level::Warn, kTarget),
              std::vector<std::string>{"PID file " + quoted + c.refusal + ", replacing it"})
        << c.name;
    // The link itself has to be gone; writing through it would have left it in place and changed
    // the file it points to.
    EXPECT_FALSE(fs::is_symlink(claim.path())) << c.name;
    EXPECT_EQ(read_file(claim.path()), std::to_string(::getpid())) << c.name;
    EXPECT_EQ(read_file(holder), std::to_string(::getpid())) << "a linked file is left alone";
  }
  // Opening the dangling link with O_CREAT alone would have created its target. create unlinks the
  // link first, and O_EXCL refuses any link that appears afterwards.
  EXPECT_FALSE(fs::exists(env_.root() / "absent"));
}

// Another start that holds the claim's lock is waited for a bounded time only.
TEST_F(PidFileTest, AClaimWaitsForAnotherStartsLockABoundedTime) {
  PidFile pid_file = guard();
  const fs::path folder = pid_file.path().parent_path();
  // The name must be the one lock_claims builds, "." + "tarnwickd.pid" + ".lock"; with any other
  // the claim would not have to wait.
  auto holder = testing::hold_flock(folder / ".tarnwickd.pid.lock");
  ASSERT_TRUE(holder);
  // Blocks for about kClaimLockWait, 5 seconds, before it gives up.
  auto created = pid_file.create();
  // The holder is killed and reaped before an ASSERT can end the test. The kernel drops its lock
  // with it, which lets the last create go through.
  holder->signal(SIGKILL);
  holder->wait();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "Failed to lock the PID file's folder \"" + folder.string() +
                                         "\": another start held it for " + std::to_string(kClaimLockWait.count()) +
                                         " s");
  // The lock is taken before anything else, so a claim that fails on it has neither removed nor
  // created a file.
  EXPECT_FALSE(fs::exists(pid_file.path()));
  ASSERT_TRUE(pid_file.create());
}

// Another user who can read the folder (made before the service ran, with the usual umask)
// holds locks on it and on a stale PID file it can open: a claim goes through at once all the
// same. A lock file that another user planted, or a link, is refused and not followed.
TEST_F(PidFileTest, AnotherUserCannotHoldOffAClaim) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  constexpr uid_t kNobody = 65534;
  PidFile pid_file = guard();
  const fs::path folder = pid_file.path().parent_path();
  // Climbs from the PID file's folder up to and including the temporary root. The other user needs
  // search permission on each level to reach the files, and read permission on the folder to open
  // and lock it.
  for (fs::path at = folder; at != env_.root().parent_path(); at = at.parent_path()) {
    fs::permissions(at, fs::perms(0755));
  }
  write_file(pid_file.path(), std::to_string(gone_pid()));
  // Readable by others, unlike the 0600 of a file made by create, so that the other user can open
  // it for a lock.
  fs::permissions(pid_file.path(), fs::perms(0644));
  auto on_folder = testing::hold_flock(folder, kNobody);
  auto on_file = testing::hold_flock(pid_file.path(), kNobody);
  ASSERT_TRUE(on_folder && on_file);
  {
    auto created = pid_file.create();
    ASSERT_TRUE(created) << created.error().message;
  }
  // Clears the path, so that a PID file found in the loop below could only come from a claim that
  // should have been refused.
  ASSERT_TRUE(pid_file.remove());

  const fs::path lock = folder / ".tarnwickd.pid.lock";
  const fs::path elsewhere = env_.root() / "elsewhere";
  for (const testing::PlantedLock& c : testing::planted_locks(lock, elsewhere, kNobody)) {
    // Makes room for the next planted lock; removing a path where nothing stands is no error.
    fs::remove(lock);
    c.plant();
    auto created = pid_file.create();
    ASSERT_FALSE(created) << c.name;
    // The message is the same for each planted lock; what was wrong with it is found in the cause
    // alone.
    EXPECT_EQ(created.error().message,
              "Failed to lock the PID file's folder " + core::text::debug_quote(folder.string()))
        << c.name;
    EXPECT_EQ(created.error().cause, c.refusal) << c.name;
    EXPECT_FALSE(fs::exists(pid_file.path())) << c.name;
  }
  // A lock opened through a planted link with creation allowed could have made this file, so its
  // absence shows that no link was followed.
  EXPECT_FALSE(fs::exists(elsewhere));
}

// A reader that found a stale id removes the file only while it still records that id: a
// service that has replaced the file since keeps its own.
TEST_F(PidFileTest, ARemovalOfAStaleIdLeavesAFileThatRecordsAnother) {
  PidFile pid_file = guard();
  write_file(pid_file.path(), "41");
  // Another id in the file is no failure: 41 is not 42, so the call succeeds and deletes nothing.
  ASSERT_TRUE(pid_file.remove_if_records(42));
  EXPECT_EQ(read_file(pid_file.path()), "41");
  ASSERT_TRUE(pid_file.remove_if_records(41));
  EXPECT_FALSE(fs::exists(pid_file.path()));
  EXPECT_TRUE(pid_file.remove_if_records(41));  // gone: nothing to do
}

TEST_F(PidFileTest, TheServiceIsATarnwickdOfThisUser) {
  auto by_link = testing::start_helper_as(env_.root() / "tarnwickd", "ignore-term");
  ASSERT_TRUE(by_link);
  auto sleeper = core::subprocess::Child::spawn("sleep", {"60"});
  ASSERT_TRUE(sleeper);
  const std::optional<core::ProcessRecord> service = PidFile::service_process(by_link->child.pid());
  ASSERT_TRUE(service);
  EXPECT_EQ(service->pid, static_cast<std::uint32_t>(by_link->child.pid()));
  // A process id can be reused, but together with the start time it pins one process, so the
  // record must carry a real one.
  EXPECT_GT(service->start_time, 0u);
  // One id for each way of being no service: another program, init, no process, out of the signed
  // range, the caller itself, and a process that has ended.
  for (const std::uint32_t pid : {static_cast<std::uint32_t>(sleeper->pid()), 1u, 0u, 4294967295u,
                                  static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(gone_pid())}) {
    EXPECT_FALSE(PidFile::service_process(pid)) << pid;
  }
}

}  // namespace
}  // namespace tarnwick::ipc
