#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

// What the targets check beyond "no crash". A property that does not hold ends the run with a
// message naming it (and what differed), so that libFuzzer keeps the input as a crash.
namespace tarnwick::fuzz {

[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property does not hold: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  __builtin_trap();
}

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

// Two texts that should be equal, shown side by side when they are not.
inline void require_equal(std::string_view a, std::string_view b, std::string_view property) {
  if (a != b) fail(property, "first:  " + std::string(a) + "\nsecond: " + std::string(b));
}

// The input cut at its first `separator`: the part before it, and the rest after it.
inline std::pair<std::string_view, std::string_view> split_at(std::string_view input, char separator) {
  const auto at = input.find(separator);
  if (at == std::string_view::npos) return {input, {}};
  return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace tarnwick::fuzz
