/*
 * Compares whole report texts for chains with no cause, one and two, then checks that a wrapped
 * error's cause lands below its message. Chains come from context calls or from core and PID-file
 * errors.
 */
#include "daemon/error_chain.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnwick::daemon {
namespace {

TEST(ErrorChainTest, ReportWritesTheChainBelowTheOutermostMessage) {
  EXPECT_EQ(ErrorChain("config error: failed to parse config: bad").report(),
            "Error: config error: failed to parse config: bad\n");
  EXPECT_EQ(ErrorChain("Unable to fork: busy").context("Failed to daemonize").report(),
            "Error: Failed to daemonize\n\nCaused by:\n    Unable to fork: busy\n");
  // Each context call inserts at the front, so the last one, outer, becomes the headline and root
  // ends up as cause 1.
  ErrorChain deep = ErrorChain("root").context("middle").context("outer");
  EXPECT_EQ(deep.to_string(), "outer");
  EXPECT_EQ(deep.report(), "Error: outer\n\nCaused by:\n    0: middle\n    1: root\n");
  // Later lines of a multi-line cause stay under its first.
  EXPECT_EQ(ErrorChain("line 1\nline 2").context("outer").report(),
            "Error: outer\n\nCaused by:\n    line 1\n    line 2\n");
}

TEST(ErrorChainTest, WrappedErrorsBecomeCauses) {
  const core::Error io = core::Error::io_errno(ENOENT);
  const ErrorChain from_io = ErrorChain::from(io);
  EXPECT_EQ(from_io.to_string(), io.to_string());
  EXPECT_EQ(from_io.causes(), std::vector<std::string>{*io.cause()});
  // With nothing wrapped the chain holds its message alone, so causes() is an empty range.
  EXPECT_TRUE(ErrorChain::from(core::Error::config_error("x")).causes().empty());

  // The second field is the optional cause; being the only one, it is printed unnumbered.
  const ErrorChain pid =
      ErrorChain::from(ipc::PidFileError{"Failed to remove PID file: \"/p\"", "Permission denied (os error 13)"});
  EXPECT_EQ(pid.report(),
            "Error: Failed to remove PID file: \"/p\"\n\nCaused by:\n    Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace tarnwick::daemon
