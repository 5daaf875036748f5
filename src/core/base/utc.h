#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::core {

// A moment read on the UTC calendar: "YYYY-MM-DDTHH:MM:SS" and the nanoseconds past that
// second, for the writers that each add their own fraction and zone.
struct UtcStamp {
  std::string seconds;
  std::uint32_t nanos = 0;
};

UtcStamp utc_stamp(std::chrono::system_clock::time_point time);

}  // namespace tarnwick::core
