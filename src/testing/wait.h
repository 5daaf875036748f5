#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "testing/patience.h"

namespace tarnwick::testing {

// Whether `done` holds within `patience` (scaled for this machine), asked every few
// milliseconds: for what another process or thread brings about without telling anyone.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patient(patience);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarnwick::testing
