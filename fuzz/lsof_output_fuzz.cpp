// Feeds arbitrary text to the reader of `lsof -nP -i...` output. Besides not crashing, lines
// are read independently of each other, and every entry it reads, written back as lsof shows
// such a socket, reads back as itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/lsof_parser.h"
#include "property.h"

using namespace tarnwick::core;
using tarnwick::fuzz::require;

namespace {

constexpr std::string_view kHeader = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";

std::string line_of(const LsofEntry& entry) {
  const bool udp = entry.protocol == Protocol::Udp;
  const std::string host = entry.address.is_v4() ? entry.address.to_string() : "[" + entry.address.to_string() + "]";
  return "node " + std::to_string(entry.pid) + " dev 23u " + (entry.address.is_v4() ? "IPv4" : "IPv6") + " 0x1 0t0 " +
         (udp ? "UDP " : "TCP ") + host + ":" + std::to_string(entry.port) + (udp ? "" : " (LISTEN)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<LsofEntry> entries = parse_lsof_output(text);

  std::vector<LsofEntry> one_by_one;
  bool header = true;
  for_each_line(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    for (const LsofEntry& entry : parse_lsof_output(std::string(kHeader) + std::string(line)))
      one_by_one.push_back(entry);
  });
  require(one_by_one == entries, "each line reads the same alone as within the whole output");

  for (const LsofEntry& entry : entries) {
    const std::string line = line_of(entry);
    const std::vector<LsofEntry> again = parse_lsof_output(std::string(kHeader) + line);
    require(again.size() == 1 && again.front() == entry, "an entry written as lsof shows it reads back as itself",
            line);
  }
  return 0;
}
