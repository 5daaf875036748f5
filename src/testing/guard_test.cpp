#include "testing/guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "core/system/subprocess.h"
#include "testing/patience.h"
#include "testing/processes.h"
#include "testing/programs.h"
#include "testing/wait.h"

namespace tarnwick::testing {
namespace {

// Whether the process a lookup saw has ended (its id free, or another process's by now).
bool gone(const core::ProcessIdentity& seen) {
  const core::ProcessIdentity now = identity_of(static_cast<pid_t>(seen.pid));
  return !is_running(static_cast<pid_t>(seen.pid)) || now.start_time != seen.start_time;
}

// A stand-in test, guarded as every test program is, starts a program in its own process group
// and one in a session of its own (as a detached service is), then ends: killed by SIGKILL, as
// CTest ends a test past its time limit, or by itself. Neither program outlives it.
TEST(TestGuard, WhatATestStartedEndsWithTheTestHoweverItEnds) {
  struct Case {
    const char* name;
    const char* last;  // what the stand-in does once it has started both
    bool killed;
  };
  const Case cases[] = {{"killed", "exec sleep 300", true}, {"ended by itself", "read never", false}};
  for (const Case& c : cases) {
    // Without this test's own mark, so that only the stand-in's guard can end what it starts.
    const std::string script = std::string("sleep 300 & echo $!; setsid sleep 300 & echo $!; ") + c.last;
    auto test = core::subprocess::Child::spawn(
        "env", {"-u", kGuardVariable, (testing::build_folder() / "tests" / "guarded").string(), "sh", "-c", script});
    ASSERT_TRUE(test) << test.error().to_string();
    std::vector<core::ProcessIdentity> started;
    for (int i = 0; i < 2; ++i) {
      auto line = test->read_line(patient(std::chrono::seconds(10)));
      ASSERT_TRUE(line) << c.name;
      started.push_back(identity_of(std::stoi(*line)));
      EXPECT_TRUE(is_running(static_cast<pid_t>(started.back().pid))) << c.name;
    }
    if (c.killed) {
      ASSERT_TRUE(test->signal(SIGKILL));
    }
    // Standard input is /dev/null: `read` ends the stand-in at once.
    const auto ended = test->wait(patient(std::chrono::seconds(10)));
    EXPECT_EQ(ended.status.signal.has_value(), c.killed) << c.name;
    for (const core::ProcessIdentity& program : started) {
      EXPECT_TRUE(eventually([&] { return gone(program); })) << c.name << ": pid " << program.pid << " still runs";
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
