#pragma once

#include <chrono>

#include "core/base/clock.h"

// How long a step whose cost the machine's state sets waits before it runs again, and the CPU
// time that measures that cost.
namespace tarnwick::core {

// A step spaced by less than this runs on every tick of the loops.
inline constexpr std::chrono::seconds kLoopTick{2};

// How long to wait after a step that cost `cost` of CPU before it runs again: `kCostlyStepSpacing`
// times its cost once that is longer than `kLoopTick`, else nothing.
MonotonicDuration spacing_after(std::chrono::nanoseconds cost);

// The CPU time that the calling thread has spent, in user and kernel mode: what the kernel
// spends on the thread's system calls (listing sockets) is counted there.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tarnwick::core
