#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/system/subprocess.h"

// For tests of the desktop windows: a private X server (Xvfb, or Xorg where a test needs several
// monitors) on a display number it picks itself, and pictures of its windows.
namespace tarnwick::testing {

class Display {
 public:
  // Starts Xvfb with one screen of `size` pixels ("WIDTHxHEIGHT"); nothing when it did not
  // start within 10 s, scaled for this machine (the reason is printed).
  static std::optional<Display> start(const std::string& size = "1280x800");
  // Starts Xorg with the dummy driver and two 1920 × 1080 outputs side by side, the left one
  // primary; the reason when it did not start within 20 s (no Xorg, no dummy driver, no right
  // to run it).
  static core::TextResult<Display> start_two_outputs();
  Display(Display&&) noexcept = default;
  Display& operator=(Display&&) noexcept = default;
  // Stops the server (SIGTERM, then SIGKILL after 5 s, scaled for this machine).
  ~Display();

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  Display(core::subprocess::Child server, std::string name, std::filesystem::path folder = {})
      : server_(std::move(server)), name_(std::move(name)), folder_(std::move(folder)) {}

  std::optional<core::subprocess::Child> server_;
  std::string name_;
  std::filesystem::path folder_;  // the server's own files, removed after it stops
};

// Writes a PNG of one window (its X id, "root" for the whole screen) with ImageMagick's
// `import`; false when that failed (the reason is printed).
bool screenshot(const std::string& display, const std::string& window, const std::filesystem::path& png);

// The number of distinct colours in a picture (ImageMagick's `identify`); 0 when it cannot be read.
std::size_t distinct_colours(const std::filesystem::path& png);

}  // namespace tarnwick::testing
