#pragma once

#include <chrono>
#include <thread>

// For cross-process tests: a condition on another process, polled until it holds.
namespace tarnwick::testing {

// Polls `done` every 50 ms until it holds or `patience` passes; returns `done()`.
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace tarnwick::testing
