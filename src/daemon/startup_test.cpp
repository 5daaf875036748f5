/*
 * Checks how the daemon flag is recognised and how the refresh interval is limited, without
 * starting the service.
 */
#include "daemon/startup.h"

#include <gtest/gtest.h>

#include "daemon/service.h"

namespace tarnwick::daemon {
namespace {

TEST(StartupTest, DaemonFlagIsAnyWholeArgument) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases{
      {{"tarnwickd"}, false},
      {{"tarnwickd", "-d"}, true},
      {{"tarnwickd", "x", "--daemon", "y"}, true},
      {{"--daemon"}, true},  // the program path counts too
      {{"tarnwickd", "--daemon=1"}, false},
      {{"tarnwickd", "--DAEMON", "-D", "daemon", "d", "-daemon"}, false},
  };
  // Names the failing case by its last argument, so every case needs at least one.
  for (const auto& [args, expected] : cases) EXPECT_EQ(has_daemon_flag(args), expected) << args.back();
}

TEST(StartupTest, RefreshPeriodHasAFloorAndACeiling) {
  EXPECT_EQ(refresh_period(core::Seconds(0)), kMinRefreshPeriod);
  EXPECT_EQ(refresh_period(core::Seconds(1)), std::chrono::milliseconds(1000));
  EXPECT_EQ(refresh_period(core::Seconds(2)), std::chrono::milliseconds(2000));
  // The largest 64-bit count of seconds: multiplied by 1000 for milliseconds it would overflow,
  // yet the result must be the ceiling.
  EXPECT_EQ(refresh_period(core::Seconds(~std::uint64_t{0})), kMaxRefreshPeriod);
}

}  // namespace
}  // namespace tarnwick::daemon
