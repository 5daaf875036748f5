#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// For tests: whole files read back as bytes.
namespace tarnwick::testing {

// The file's bytes; empty when it cannot be opened, which the comparison that follows shows.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A file of the testdata folder beside this header (TARNWICK_TESTDATA_DIR, set by the build). A
// missing one is a broken checkout, not a failing behaviour, so the test stops at once.
inline std::string read_testdata(const char* name) {
  const auto path = std::filesystem::path(TARNWICK_TESTDATA_DIR) / name;
  if (!std::filesystem::is_regular_file(path)) std::abort();
  return read_file(path);
}

}  // namespace tarnwick::testing
