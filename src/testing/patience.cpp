/*
 * Scales test waits by a whole-number factor that is read from the environment on first use and
 * kept for the process.
 */
#include "testing/patience.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnwick::testing {

int patience_factor() {
  static const int factor = [] {
    const char* text = std::getenv(kPatienceVariable);
    if (text == nullptr || *text == '\0') return 1;
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    // Parsing stops at the first character that is no digit, so "2x" gives 2 with `at` short of
    // `end` and is refused, as are "0" and an overflow.
    if (error != std::errc() || at != end || value < 1) {
      std::fprintf(stderr, "%s must be a whole number of at least 1, not \"%s\"\n", kPatienceVariable, text);
      std::exit(2);
    }
    return value;
  }();
  return factor;
}

std::chrono::milliseconds patient(std::chrono::milliseconds bound) { return bound * patience_factor(); }

}  // namespace tarnwick::testing
