// Feeds arbitrary text to the reader of `ps -eo pid,%cpu` output. Besides not crashing, the
// figures it reads, written again as ps writes them, read back the same.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/ports/lsof_parser.h"
#include "property.h"

using namespace tarnwick::core;
using tarnwick::fuzz::require;

namespace {

bool same_figure(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::unordered_map<std::uint32_t, float> figures = parse_ps_cpu_output(text);

  std::string written = "    PID %CPU\n";
  for (const auto& [pid, cpu] : figures) {
    char number[64];
    const auto end = std::to_chars(number, number + sizeof number, cpu).ptr;
    written += "  " + std::to_string(pid) + "  " + std::string(number, end) + "\n";
  }
  const auto again = parse_ps_cpu_output(written);
  require(again.size() == figures.size(), "every figure written reads back", written);
  for (const auto& [pid, cpu] : figures) {
    const auto found = again.find(pid);
    require(found != again.end() && same_figure(found->second, cpu), "a figure written reads back the same", written);
  }
  return 0;
}
