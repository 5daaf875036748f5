#pragma once

#include <chrono>

// How long the tests wait for what they expect. Each bound is the one a quiet machine needs,
// scaled by the factor TARNWICK_TEST_PATIENCE sets (a whole number, 1 when unset), which a
// small or busy machine raises; `.ci/run` sets it from the cores it has. A wait still ends as
// soon as its condition holds, so the factor costs nothing where the condition comes in time.
namespace tarnwick::testing {

inline constexpr const char* kPatienceVariable = "TARNWICK_TEST_PATIENCE";

// The factor of this run; a value that is not a whole number of at least 1 stops the tests.
int patience_factor();

// `bound` scaled by the factor.
std::chrono::milliseconds patient(std::chrono::milliseconds bound);

}  // namespace tarnwick::testing
