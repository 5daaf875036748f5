// Feeds arbitrary file contents to the reader of "daemon-control.json" (a file in the user's
// cache that anything may have written). Besides not crashing and never throwing: whatever the
// file holds gives a value, and the file the desktop application writes reads back as the
// value it wrote.
#include <cstdint>
#include <string_view>

#include "desktop/service/control_file.h"
#include "property.h"

using namespace tarnwick::desktop::commands;
using tarnwick::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool auto_restart = parse_daemon_control_config(text);
  require(parse_daemon_control_config(render_daemon_control_config(auto_restart)) == auto_restart,
          "the file written for a value reads back as that value");
  return 0;
}
