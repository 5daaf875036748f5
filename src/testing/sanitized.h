#pragma once

namespace tarnwick::testing {

// Whether this build's programs and libraries carry the address sanitizer, whose shadow memory and
// quarantine of freed blocks change what a memory figure says. Asked at run time: the test
// programs' own code is compiled alike in both builds.
bool sanitized_build();

}  // namespace tarnwick::testing
