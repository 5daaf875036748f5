/*
 * Turns the CPU time a step spent into the wait before it runs again.
 */
#include "core/ports/step_spacing.h"

#include <time.h>

namespace tarnwick::core {

MonotonicDuration spacing_after(std::chrono::nanoseconds cost) {
  const auto spacing = std::chrono::duration_cast<MonotonicDuration>(cost * kCostlyStepSpacing);
  // A cost of 20 ms gives exactly 2 s and so no wait; 21 ms gives 2.1 s.
  return spacing > kLoopTick ? spacing : MonotonicDuration::zero();
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace tarnwick::core
