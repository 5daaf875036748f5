#pragma once

#include <chrono>

#include "core/base/clock.h"

// How long a step whose cost the machine's state sets waits before it runs again, and the CPU
// time that measures that cost.
namespace tarnwick::core {

// A step whose cost the machine's state sets waits this many times its cost before it runs
// again, once that is longer than a tick of the loops (2 s), so that each such step takes at
// most 1% of a core: a read of one socket table, which another user can fill (97,500 UDP sockets
// on one port take the kernel seconds to list, and 30 ms even from another network),
// a walk of every descriptor (at most every `kFullScanMaxAge`, or longer when it costs more),
// and a scan that failed (an lsof cut short by its bound spent its CPU for nothing). The ticks in
// between check the holders against the last read of the tables, or answer the failure.
inline constexpr int kCostlyStepSpacing = 100;

// A step spaced by less than this runs on every tick of the loops.
inline constexpr std::chrono::seconds kLoopTick{2};

// How long to wait after a step that cost `cost` of CPU before it runs again: `kCostlyStepSpacing`
// times its cost once that is longer than `kLoopTick`, else nothing.
MonotonicDuration spacing_after(std::chrono::nanoseconds cost);

// The CPU time that the calling thread has spent, in user and kernel mode: what the kernel
// spends on the thread's system calls (listing sockets) is counted there.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tarnwick::core
