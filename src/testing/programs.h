#pragma once

// The programs and folders of the build that a test program belongs to. Test programs live in
// <build>/tests/ and the build's programs in <build>/bin/, so each is found from the running
// test program's own path rather than compiled in: the test objects are then alike in the default
// and the sanitizer build, which share them through the compiler cache. A test program that
// runs another set of programs (the unpacked package's) defines the names below itself.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// The build folder: the parent of the folder that holds the running test program.
std::filesystem::path build_folder();

// <build>/bin/<name>.
std::string built_program(std::string_view name);

}  // namespace tarnwick::testing

#ifndef TARNWICKD_PATH
#define TARNWICKD_PATH (::tarnwick::testing::built_program("tarnwickd"))
#endif
#ifndef VELMORA_PATH
#define VELMORA_PATH (::tarnwick::testing::built_program("velmora"))
#endif
#ifndef LAUNCHCTL_PATH
#define LAUNCHCTL_PATH (::tarnwick::testing::built_program("launchctl"))
#endif
// Where the tests leave their screenshots for a person to look at.
#define TARNWICK_TEST_ARTIFACTS (::tarnwick::testing::build_folder() / "test-artifacts")
