#include "daemon/daemonize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/files.h"
#include "testing/patience.h"
#include "testing/processes.h"
#include "testing/temp_home.h"

namespace tarnwick::daemon {
namespace {

namespace fs = std::filesystem;

// How long a starter may take on a quiet machine: its detached process's report comes within
// `kReportWait`.
constexpr std::chrono::seconds kStarterWait{60};

// What the process that started a detached service went through: its exit status and what it
// wrote on standard error.
struct Starter {
  int status = -1;
  std::string stderr_text;
};

// Runs `daemonize` in a child of this test (the starter, which never returns from it); the
// detached grandchild writes down its pid, does what `detached` says with the report it owes
// the starter, and then stays until the test ends it (`lingers`) or ends.
Starter start_detached(const fs::path& folder, const std::function<void(StartReport&)>& detached, bool lingers) {
  const fs::path err = folder / "starter.err";
  const fs::path pid_file = folder / "detached.pid";
  const pid_t starter = ::fork();
  if (starter == 0) {
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err_fd, STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    auto report = daemonize(DaemonizeOptions{folder, 027, null_fd, null_fd, folder / "tarnwickd.log"});
    if (!report) ::_exit(3);
    std::ofstream(pid_file) << ::getpid();
    detached(*report);
    while (lingers) ::pause();
    ::_exit(0);
  }
  Starter outcome;
  int status = 0;
  // Without a bound of its own the starter would wait as long as its detached service lives.
  const auto deadline = std::chrono::steady_clock::now() + testing::patient(kStarterWait);
  while (::waitpid(starter, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(starter, SIGKILL);
      ::waitpid(starter, &status, 0);
      ADD_FAILURE() << "the starter was still waiting after " << testing::patient(kStarterWait).count() << " ms";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  outcome.stderr_text = testing::read_file(err);
  // The detached process is this test's own grandchild, alive until it is ended here.
  const pid_t detached_pid = static_cast<pid_t>(std::atoi(testing::read_file(pid_file).c_str()));
  if (lingers && detached_pid > 0) {
    ::kill(detached_pid, SIGKILL);
    EXPECT_TRUE(testing::ends_within(detached_pid, std::chrono::seconds(10)));
  }
  return outcome;
}

TEST(DaemonizeTest, TheStarterExitsWithTheDetachedProcesssWord) {
  testing::TempHome home;
  const Starter ready = start_detached(
      home.root(),
      [](StartReport& report) {
        report.ready();
        report.failed("Error: too late\n");  // only the first word counts
      },
      true);
  EXPECT_EQ(ready.status, 0);
  EXPECT_EQ(ready.stderr_text, "");

  const Starter failed = start_detached(
      home.root(), [](StartReport& report) { report.failed("Error: no\n"); }, true);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.stderr_text, "Error: no\n");

  const Starter died = start_detached(
      home.root(), [](StartReport&) {}, false);
  EXPECT_EQ(died.status, 1);
  EXPECT_EQ(died.stderr_text, "Error: tarnwickd ended before it was ready; its log may say why: " +
                                  (home.root() / "tarnwickd.log").string() + "\n");
}

TEST(DaemonizeTest, TheStarterWaitsForAHungServiceABoundedTime) {
  testing::TempHome home;
  const Starter hung = start_detached(
      home.root(), [](StartReport&) {}, true);
  EXPECT_EQ(hung.status, 1);
  EXPECT_EQ(hung.stderr_text,
            "Error: tarnwickd did not report ready within 10 s; it may still be starting, and "
            "its log may say why: " +
                (home.root() / "tarnwickd.log").string() + "\n");
}

}  // namespace
}  // namespace tarnwick::daemon
