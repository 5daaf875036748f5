#pragma once

// The mark that every program a test starts inherits, so that whatever the test leaves running
// ends with it (guard.cpp). Its value names the guarded test; a program that finds it set was
// started by a guarded test and is swept with that one.
namespace tarnwick::testing {

inline constexpr const char* kGuardVariable = "TARNWICK_TEST_GUARD";

}  // namespace tarnwick::testing
