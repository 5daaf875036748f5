#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_home.h"

// For tests: stand-ins for system tools, shell scripts in a folder of the temporary home that
// goes first on the search path for the life of the object (the home puts PATH back).
namespace tarnwick::testing {

class StandInTools {
 public:
  explicit StandInTools(TempHome& home) : dir_(home.root() / "stand-ins") {
    std::filesystem::create_directories(dir_);
    const char* path = std::getenv("PATH");
    home.set("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  const std::filesystem::path& dir() const { return dir_; }

  // A tool `name` running `body` under /bin/sh.
  void add(const std::string& name, const std::string& body) const {
    const std::filesystem::path file = dir_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
  }

  // A tool `name` that appends its arguments as one line to `calls_file(name)`, prints `out`
  // and `err` and exits with `code`.
  void add_recording(const std::string& name, int code = 0, const std::string& out = "",
                     const std::string& err = "") const {
    add(name, "echo \"$*\" >> '" + calls_file(name).string() + "'\nprintf '%s' '" + out + "'\nprintf '%s' '" + err +
                  "' >&2\nexit " + std::to_string(code));
  }

  std::filesystem::path calls_file(const std::string& name) const { return dir_ / (name + ".calls"); }

 private:
  std::filesystem::path dir_;
};

}  // namespace tarnwick::testing
