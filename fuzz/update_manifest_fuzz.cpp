// Feeds arbitrary documents to the reader of the update manifest (a server's answer) and
// arbitrary version texts to the version comparison. Besides not crashing and answering an
// error text for whatever it refuses (never an exception): a manifest it reads, written
// again as JSON, reads back the same; versions compare as a total order would.
#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "desktop/commands/update_manifest.h"
#include "property.h"

using namespace tarnwick::desktop;
using tarnwick::fuzz::require;

namespace {

std::string written(const UpdateManifest& manifest) {
  nlohmann::json document = {{"version", manifest.version}};
  if (manifest.published_at) document["published_at"] = *manifest.published_at;
  if (manifest.notes) document["notes"] = *manifest.notes;
  if (manifest.download_page) document["download_page"] = *manifest.download_page;
  if (manifest.downloads) document["downloads"] = *manifest.downloads;
  return document.dump();
}

bool same(const UpdateManifest& a, const UpdateManifest& b) {
  return a.version == b.version && a.published_at == b.published_at && a.notes == b.notes &&
         a.download_page == b.download_page && a.downloads == b.downloads;
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

void check_versions(std::string_view a, std::string_view b) {
  require(!parse_version_numbers(a).empty(), "every version text has at least one number");
  require(compare_versions(a, a) == std::strong_ordering::equal, "a version equals itself");
  require(compare_versions(a, b) == reversed(compare_versions(b, a)),
          "comparing the other way round reverses the order");
  // A trailing ".0" changes nothing (1.2 equals 1.2.0) once the text is a plain version.
  const std::string plain = [&] {
    std::string numbers;
    for (const std::uint64_t n : parse_version_numbers(a)) numbers += (numbers.empty() ? "" : ".") + std::to_string(n);
    return numbers;
  }();
  require(compare_versions(plain, a) == std::strong_ordering::equal, "a version equals its numbers written out", plain);
  require(compare_versions(plain + ".0", a) == std::strong_ordering::equal, "a trailing .0 changes nothing", plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = parse_manifest(text);
  if (manifest) {
    const std::string again_text = written(*manifest);
    const auto again = parse_manifest(again_text);
    require(again.has_value() && same(*again, *manifest), "a manifest written again reads back the same", again_text);
    check_versions(manifest->version, "0.1.0");
    if (manifest->downloads) (void)select_download_path(*manifest->downloads);
  }
  const auto [a, b] = tarnwick::fuzz::split_at(text, '\n');
  check_versions(a, b);
  return 0;
}
