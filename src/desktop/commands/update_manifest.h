#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

// The update manifest as the update server publishes it, versions and the addresses it names.
namespace tarnwick::desktop {

struct UpdateManifest {
  std::string version;
  std::optional<std::string> published_at;
  std::optional<std::string> notes;
  std::optional<std::string> download_page;
  std::optional<std::map<std::string, std::string>> downloads;
};

// A JSON object with `version` required; null members count as absent, other names are
// ignored. A member of the wrong type, a member given twice or anything but white space after
// the document fails with the parser's text.
core::TextResult<UpdateManifest> parse_manifest(std::string_view text);

// The numbers of a version text: trimmed, leading "v"/"V" dropped, cut before "+" and then
// "-", split at "."; a part that is not an unsigned 64-bit decimal counts as 0.
std::vector<std::uint64_t> parse_version_numbers(std::string_view version);
// Position by position, a missing one counting as 0 (1.2 equals 1.2.0).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The first of "macos", "darwin", "mac" whose value is not blank, trimmed.
std::optional<std::string> select_download_path(const std::map<std::string, std::string>& downloads);
// `text` trimmed: absolute by itself, else resolved against `base`; none when blank or neither.
std::optional<std::string> resolve_url(std::string_view base, std::string_view text);
// As `resolve_url` against the manifest's folder, except that a text starting with "#" becomes
// the folder's own fragment (every leading "#" dropped).
std::optional<std::string> resolve_download_page_url(std::string_view folder, std::string_view text);

}  // namespace tarnwick::desktop
