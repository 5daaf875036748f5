/*
 * Locates the build from the running executable: /b/tests/t gives /b, and program x is /b/bin/x.
 */
#include "testing/programs.h"

namespace tarnwick::testing {

std::filesystem::path build_folder() {
  static const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return folder;
}

std::string built_program(std::string_view name) { return (build_folder() / "bin" / name).string(); }

}  // namespace tarnwick::testing
