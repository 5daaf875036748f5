/*
 * Runs real programs from the search path, mostly `sh` with short scripts, and checks the captured
 * bytes, the exit status and what is left of the process. Most cases use `run`, which covers a
 * child from start to reaping. Those that must act while the child runs hold a `Child` and call
 * `read_line` or `try_wait` before `wait`, which reaps it. Detached and watched programs give no
 * handle back, so their results arrive through files or a promise.
 */
#include "core/system/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "testing/files.h"
#include "testing/patience.h"
#include "testing/processes.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace tarnwick::core::subprocess {
namespace {

TEST(SubprocessTest, CapturesBothOutputsAndTheExitCode) {
  auto out = run("sh", {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->stdout_text, "out\n");
  EXPECT_EQ(out->stderr_text, "err");
  // `code` is optional, and an empty one never equals 3, so this also proves that a code was
  // recorded.
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->status.signal.has_value());
  EXPECT_FALSE(out->status.success());
  EXPECT_FALSE(out->timed_out);
}

TEST(SubprocessTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  auto out = run("printf", {"%s|", "a b", "$HOME", "*", ""});
  ASSERT_TRUE(out);
  // `printf` repeats its format for each argument, so four arguments give four fields ending in a
  // bar; the empty one adds the last bar. A shell would have expanded `$HOME` and `*`.
  EXPECT_EQ(out->stdout_text, "a b|$HOME|*||");
  EXPECT_TRUE(out->status.success());
}

TEST(SubprocessTest, LargeOutputOnBothPipesDoesNotDeadlock) {
  // More than a pipe buffer on each stream, written interleaved.
  auto out = run("sh", {"-c",
                        "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                        "echo 0123456789012345678901234567890123456789 >&2; i=$((i+1)); done"});
  ASSERT_TRUE(out);
  // Each line is 40 digits and a line feed, so 2000 lines make 82,000 bytes a stream, above the
  // usual 65,536 of a Linux pipe. Reading one stream to its end before the other would leave both
  // sides blocked.
  EXPECT_EQ(out->stdout_text.size(), 2000u * 41u);
  EXPECT_EQ(out->stderr_text.size(), 2000u * 41u);
}

TEST(SubprocessTest, ExtraEnvironmentOverridesInheritedVariables) {
  Options options;
  // HOME is normally inherited and shows replacement; the second name is new and shows addition.
  options.extra_env = {"HOME=/nowhere", "TARNWICK_SUBPROCESS_TEST=1"};
  auto out = run("sh", {"-c", "printf '%s %s' \"$HOME\" \"$TARNWICK_SUBPROCESS_TEST\""}, options);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "/nowhere 1");
}

TEST(SubprocessTest, SignalledChildReportsTheSignalAndMinusOne) {
  auto out = run("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->status.code.has_value());
  EXPECT_EQ(out->status.signal, SIGTERM);
  EXPECT_EQ(out->status.code_or_minus_one(), -1);
}

TEST(SubprocessTest, MissingProgramIsAnIoErrorWithTheSystemText) {
  auto out = run("tarnwick-no-such-program", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), Error::Kind::Io);
  // The failure comes from the start itself, not as an exit code of 127 as a shell would report
  // it.
  EXPECT_EQ(out.error().code(), ENOENT);
  EXPECT_EQ(out.error().message(), "No such file or directory (os error 2)");
}

TEST(SubprocessTest, ChildPastItsDeadlineIsKilledAndReaped) {
  Options options;
  options.timeout = std::chrono::milliseconds(100);
  // `exec` puts `sleep` in the shell's place, so the kill hits the sleeping process itself and
  // leaves no orphan.
  auto out = run("sh", {"-c", "echo started; exec sleep 30"}, options);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->status.signal, SIGKILL);
  EXPECT_EQ(out->stdout_text, "started\n");
}

// Cancelled from another thread, a wait ends at once instead of at its deadline; the request
// stays, so a later wait on it (through a copy) ends at once too.
TEST(SubprocessTest, ACancellationKillsTheChildrenThatWaitOnIt) {
  const Cancellation cancellation;
  Options options;
  options.timeout = std::chrono::seconds(30);
  options.cancellation = cancellation;
  auto child = Child::spawn("sh", {"-c", "echo started; exec sleep 30"}, options);
  ASSERT_TRUE(child);
  // Having read a line, the test knows the script is running before the cancellation is sent.
  ASSERT_EQ(child->read_line(testing::patient(std::chrono::seconds(5))), "started");
  std::thread canceller([copy = cancellation] { copy.cancel(); });
  const Output out = child->wait(options.timeout);
  // Joined before any check, since destroying a joinable thread ends the program.
  canceller.join();
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.status.signal, SIGKILL);
  EXPECT_TRUE(cancellation.cancelled());

  auto later = run("sleep", {"30"}, options);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->cancelled);
  EXPECT_EQ(later->status.signal, SIGKILL);
}

// A child that leads a group of its own is killed at its deadline with what it started and
// left running.
TEST(SubprocessTest, AGroupLeaderPastItsDeadlineTakesItsGroupAlong) {
  Options options;
  options.timeout = std::chrono::milliseconds(200);
  options.own_process_group = true;
  // The shell prints the pid of its background `sleep`, then `wait` keeps the shell alive until
  // the deadline.
  auto out = run("sh", {"-c", "sleep 30 & echo $!; wait"}, options);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  const pid_t started = std::stoi(out->stdout_text);
  // The `sleep` is not a child of this process and cannot be waited for here, so its end is polled
  // for.
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(started); }, std::chrono::seconds(5)));
}

TEST(SubprocessTest, HugeTimeoutsMeanNoDeadline) {
  // A limit far beyond the clock's range must not wrap into the past and kill at once.
  Options options;
  options.timeout = std::chrono::milliseconds::max();
  // The child sleeps briefly so that a deadline wrapped into the past would strike before `done`
  // is printed.
  auto out = run("sh", {"-c", "sleep 0.2; echo done"}, options);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->timed_out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_text, "done\n");

  auto child = Child::spawn("sh", {"-c", "sleep 0.2; echo line"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_line(std::chrono::milliseconds::max()), "line");
}

// A pipe reports end of file only when its last writer closes it, so waiting for that would last
// as long as the background `sleep`, not the shell.
TEST(SubprocessTest, GrandchildHoldingThePipesDoesNotHoldTheCaller) {
  // The shell ends at once; its background sleep keeps the output pipes open.
  auto out = run("sh", {"-c", "echo done; sleep 3 & exit 0"});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_text, "done\n");
}

TEST(SubprocessTest, ReadLineHandsOverLinesAndKeepsTheRestForWait) {
  auto child = Child::spawn("sh", {"-c", "printf 'one\\ntwo\\nrest'"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_line(testing::patient(std::chrono::seconds(5))), "one");
  EXPECT_EQ(child->read_line(testing::patient(std::chrono::seconds(5))), "two");
  EXPECT_EQ(child->read_line(testing::patient(std::chrono::seconds(5))), std::nullopt);  // no line feed follows
  // `rest` had no line feed, so `read_line` left it buffered; the two lines already handed over do
  // not appear again.
  const Output out = child->wait();
  EXPECT_EQ(out.stdout_text, "rest");
  EXPECT_TRUE(out.status.success());
  EXPECT_FALSE(child->signal(SIGTERM));  // reaped: nothing left to signal
}

TEST(SubprocessTest, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = Child::spawn("sleep", {"30"});
    ASSERT_TRUE(child);
    pid = child->pid();
    ASSERT_EQ(kill(pid, 0), 0);
  }
  // Signal 0 only tests for existence, and a zombie still passes that test, so ESRCH shows that
  // the child was reaped as well as killed.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SubprocessTest, OutputsHandedToDescriptorsGoThereAndTryWaitReapsWithoutBlocking) {
  testing::TempHome home;
  const std::filesystem::path log = home.root() / "log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  Options options;
  options.stdout_fd = fd;
  options.stderr_fd = fd;
  // The child writes through its own duplicates of the descriptor, so the caller may close its
  // copy once the spawn has returned.
  auto child = Child::spawn("sh", {"-c", "read line; echo out; echo err >&2; exit 4"}, options);
  ::close(fd);
  ASSERT_TRUE(child);
  // Standard input is /dev/null, so `read` returns at once and the child ends by itself.
  std::optional<ExitStatus> status;
  ASSERT_TRUE(testing::eventually([&] { return (status = child->try_wait()).has_value(); }));
  EXPECT_EQ(status->code, 4);
  EXPECT_EQ(child->try_wait()->code, 4);  // the same status once reaped
  EXPECT_EQ(testing::read_file(log), "out\nerr\n");

  // Still running at the end of the test, this child is killed by its handle's destructor, not
  // waited for.
  auto sleeper = Child::spawn("sleep", {"30"});
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->try_wait().has_value());
}

TEST(SubprocessTest, DetachedProgramRunsInASessionOfItsOwnAndIsNoChildOfOurs) {
  testing::TempHome home;
  // Both paths follow the script as arguments, where the shell sees them as `$0` and `$1`.
  const std::filesystem::path out = home.root() / "detached";
  const std::filesystem::path done = home.root() / "done";
  // Writes its pid, its parent and its session, then marks the file complete.
  ASSERT_TRUE(spawn_detached(
      "sh", {"-c", "echo $$ $PPID $(ps -o sid= -p $$) > \"$0\"; touch \"$1\"", out.string(), done.string()}));
  // The redirection creates the first file before anything is written to it, so only the second
  // one shows that the line is complete.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(done); }));
  long pid = 0, parent = 0, session = 0;
  ASSERT_EQ(std::sscanf(testing::read_file(out).c_str(), "%ld %ld %ld", &pid, &parent, &session), 3);
  EXPECT_NE(parent, static_cast<long>(getpid()));
  // A session's id is the pid of its leader, so equality means the program leads its own session.
  EXPECT_EQ(session, pid);
}

TEST(SubprocessTest, DetachedMissingProgramIsTheSpawnError) {
  // The program is started by an intermediate process, yet its error number must still reach this
  // caller.
  auto started = spawn_detached("tarnwick-no-such-program", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), Error::Kind::Io);
  EXPECT_EQ(started.error().code(), ENOENT);
}

// A watched program is reaped on the shared thread, which hands over how it ended and the
// start of its error output; a writer past 64 KiB gets errors, never SIGPIPE.
TEST(SubprocessTest, AWatchedProgramEndsWithItsStatusAndTheStartOfItsErrorOutput) {
  struct Case {
    std::string script;
    int code;
    std::string stderr_start;
    std::size_t stderr_size;
  };
  // The last script writes 100,000 bytes, of which 65,536 are kept. Its closing `exit 0` sets the
  // status whatever becomes of the failed writes.
  const Case cases[] = {
      {"echo err >&2; exit 3", 3, "err\n", 4},
      {"exit 0", 0, "", 0},
      {"head -c 100000 /dev/zero | tr '\\0' x >&2; exit 0", 0, "xxx", 64 * 1024},
  };
  for (const Case& c : cases) {
    std::promise<WatchedEnd> ended;
    ASSERT_TRUE(spawn_watched("sh", {"-c", c.script}, [&](WatchedEnd end) { ended.set_value(std::move(end)); }));
    auto end = ended.get_future();
    // A bounded wait lets the test fail, not hang, if the callback never comes.
    ASSERT_EQ(end.wait_for(testing::patient(std::chrono::seconds(10))), std::future_status::ready) << c.script;
    const WatchedEnd got = end.get();
    EXPECT_EQ(got.status.code, c.code) << c.script;
    EXPECT_FALSE(got.status.signal) << c.script;
    EXPECT_EQ(got.stderr_text.size(), c.stderr_size) << c.script;
    // Only the beginning is compared; for the silent script that is empty against empty, so the
    // size check above decides.
    EXPECT_EQ(got.stderr_text.substr(0, c.stderr_start.size()), c.stderr_start) << c.script;
  }
  auto missing = spawn_watched("tarnwick-no-such-program", {}, [](const WatchedEnd&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
}

}  // namespace
}  // namespace tarnwick::core::subprocess
