#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>

#include "core/system/subprocess.h"

// For the tests that end velmora by a signal: it must end as its command "quit_app" does.
namespace tarnwick::testing {

// The two signals that end velmora, with the line it logs for each.
inline constexpr std::pair<int, const char*> kQuitSignals[] = {{SIGTERM, "Received SIGTERM"},
                                                               {SIGINT, "Received SIGINT"}};

// Success when the program ended with exit code 0 after logging `received` and then the line of
// "quit_app".
inline ::testing::AssertionResult ended_as_quit_app(const core::subprocess::Output& ended, const char* received) {
  if (!ended.status.code) {
    return ::testing::AssertionFailure() << "ended by signal " << ended.status.signal.value_or(0) << "\n"
                                         << ended.stdout_text;
  }
  if (*ended.status.code != 0) return ::testing::AssertionFailure() << "exit code " << *ended.status.code;
  const auto logged = ended.stdout_text.find(received);
  if (logged == std::string::npos || ended.stdout_text.find("Command: quit_app", logged) == std::string::npos) {
    return ::testing::AssertionFailure() << "no \"" << received << "\" followed by \"Command: quit_app\" in:\n"
                                         << ended.stdout_text;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tarnwick::testing
