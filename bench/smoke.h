#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A smoke run (TARNWICK_BENCH_SMOKE set to anything but "" or "0", as `make bench-smoke` does)
// takes every road of a benchmark once and briefly, to show that it still runs; its figures
// mean nothing then. A benchmark fails only when it cannot run, never on a figure.
namespace tarnwick::bench {

inline bool smoke_run() {
  const char* value = std::getenv("TARNWICK_BENCH_SMOKE");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

// `full` in a measuring run, `brief` in a smoke run.
template <typename T>
T full_or_brief(T full, T brief) {
  return smoke_run() ? brief : full;
}

// Prints "goal: <goal>: met" (or "missed"), the goal formatted as printf does; in a measuring
// run only, since a smoke run's figure says nothing about the goal.
__attribute__((format(printf, 2, 3))) inline void print_verdict(bool met, const char* goal, ...) {
  if (smoke_run()) return;
  std::fputs("goal: ", stdout);
  va_list arguments;
  va_start(arguments, goal);
  std::vfprintf(stdout, goal, arguments);
  va_end(arguments);
  std::printf(": %s\n", met ? "met" : "missed");
}

}  // namespace tarnwick::bench
