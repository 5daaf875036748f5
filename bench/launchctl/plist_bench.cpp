// Times reading a list of 1 MiB whose <dict> holds 38,828 distinct keys (each key checked
// against those before it) against a list of the same size whose <array> holds as many
// strings, measured in the same run. Prints the times and their ratio; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "launchctl/plist.h"
#include "smoke.h"

namespace {

using Clock = std::chrono::steady_clock;

// Entries of 27 bytes ("<key>k000000</key><string/>") fill 1 MiB with 38,828 of them.
const int kEntries = tarnwick::bench::full_or_brief(38'828, 500);
const int kRounds = tarnwick::bench::full_or_brief(5, 1);

std::string numbered(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%06d", i);
  return text;
}

// A list whose `open` element holds the entries `entry` gives for 0 up to `kEntries`.
template <typename Entry>
std::string list_of(const std::string& open, const std::string& close, Entry entry) {
  std::string document = "<plist>" + open;
  for (int i = 0; i < kEntries; ++i) document += entry(numbered(i));
  return document + close + "</plist>";
}

// The median time of reading `document`, in seconds; negative when it does not read.
double read_time(const std::string& document) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    const bool read = tarnwick::launchctl::parse_plist(document).has_value();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!read) return -1;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const std::string dict =
      list_of("<dict>", "</dict>", [](const std::string& n) { return "<key>k" + n + "</key><string/>"; });
  // Blanks after each string give the same size.
  const std::string array =
      list_of("<array>", "</array>", [](const std::string& n) { return "<string>s" + n + "</string>   "; });
  const double dict_s = read_time(dict);
  const double array_s = read_time(array);
  if (dict_s < 0 || array_s < 0) {
    std::fprintf(stderr, "a list did not read\n");
    return 1;
  }
  std::printf("plist <dict> of %d keys (%zu bytes): %.4f s\n", kEntries, dict.size(), dict_s);
  std::printf("plist <array> of %d strings (%zu bytes): %.4f s\n", kEntries, array.size(), array_s);
  std::printf("ratio dict/array: %.2f\n", dict_s / array_s);
  return 0;
}
