/*
 * Turns manifest text into a checked structure and supplies the version and address rules applied
 * to it. Parsing goes in two passes: a callback notes repeated members while nlohmann builds the
 * document, then each member is checked for its type and copied out. Versions are reduced to lists
 * of numbers before they are compared, and addresses are trimmed and resolved by functions that
 * hold no state, so they can be called in any order.
 */
#include "desktop/commands/update_manifest.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/text.h"
#include "core/net/url.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
constexpr std::string_view kMembers[] = {"version", "published_at", "notes", "download_page", "downloads"};

bool is_member(std::string_view key) {
  for (std::string_view name : kMembers) {
    if (key == name) return true;
  }
  return false;
}

std::string type_error(const Json& value, std::string_view member, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + " at `" + std::string(member) + "`, expected " +
         std::string(expected);
}

// The outer result carries a type error and the inner optional an absent member, so callers must
// check the first before they read the second.
core::TextResult<std::optional<std::string>> optional_text(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return core::fail(type_error(*it, name, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::uint64_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
  // The whole part has to be read: "2a" counts as 0, not 2. Overflow is reported by from_chars as
  // an error and gives 0 as well.
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) return 0;
  return number;
}

}  // namespace

core::TextResult<UpdateManifest> parse_manifest(std::string_view text) {
  // nlohmann keeps the last of a repeated key, so repeats of the manifest's members are
  // caught while parsing.
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the manifest's own level, so a platform named "version" inside "downloads" is not
    // a repeat.
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_member(key) && !seen.insert(key).second && !repeated) repeated = key;
    }
    // Returning true keeps the value in the document; false would discard it. The repeat is
    // therefore only noted here and reported after parsing, which means a syntax error takes
    // precedence over it.
    return true;
  };
  Json document;
  try {
    // Parsing covers the whole text, so empty input and anything but white space after the
    // document throw here.
    document = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& error) {
    return core::fail(std::string(error.what()));
  }
  if (repeated) return core::fail("duplicate field `" + *repeated + "`");
  if (!document.is_object()) {
    return core::fail("invalid type: " + std::string(document.type_name()) + ", expected struct UpdateManifest");
  }

  UpdateManifest manifest;
  const auto version = document.find("version");
  if (version == document.end() || version->is_null()) return core::fail("missing field `version`");
  if (!version->is_string()) return core::fail(type_error(*version, "version", "a string"));
  manifest.version = version->get<std::string>();
  // Pairs each optional member's name with the field it fills, so all three follow the same rule.
  // The first one of the wrong type ends the parse.
  for (auto [name, member] : {std::pair{"published_at", &manifest.published_at}, std::pair{"notes", &manifest.notes},
                              std::pair{"download_page", &manifest.download_page}}) {
    auto value = optional_text(document, name);
    if (!value) return core::fail(value.error());
    *member = std::move(*value);
  }
  if (const auto downloads = document.find("downloads"); downloads != document.end() && !downloads->is_null()) {
    if (!downloads->is_object()) return core::fail(type_error(*downloads, "downloads", "a map"));
    std::map<std::string, std::string> paths;
    for (const auto& [platform, path] : downloads->items()) {
      if (!path.is_string()) return core::fail(type_error(path, "downloads." + platform, "a string"));
      paths[platform] = path.get<std::string>();
    }
    // Stored only once every value has proved to be a string. An empty object gives a present but
    // empty map, unlike a missing or null one.
    manifest.downloads = std::move(paths);
  }
  return manifest;
}

std::vector<std::uint64_t> parse_version_numbers(std::string_view version) {
  version = core::text::trim(version);
  while (version.starts_with('v') || version.starts_with('V')) version.remove_prefix(1);
  // When the mark is not found, `find` gives npos and `substr` keeps the whole text.
  // "1.2.3-beta+5" becomes "1.2.3-beta" and then "1.2.3", so a pre-release ranks the same as its
  // release.
  version = version.substr(0, version.find('+'));
  version = version.substr(0, version.find('-'));
  std::vector<std::uint64_t> numbers;
  // Runs at least once, so the list is never empty: "" gives {0}. A trailing dot leaves an empty
  // last part, which adds a 0, as in "1." giving {1, 0}.
  while (true) {
    const std::size_t dot = version.find('.');
    numbers.push_back(version_part(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> left = parse_version_numbers(a);
  const std::vector<std::uint64_t> right = parse_version_numbers(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    // The first differing position decides, as numbers: 0.1.10 is above 0.1.9 because 10 > 9.
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::optional<std::string> select_download_path(const std::map<std::string, std::string>& downloads) {
  // The order of this list sets the priority, not the order of the map. A blank value passes the
  // choice on to the next key, and keys must match in exact case.
  for (const char* key : {"macos", "darwin", "mac"}) {
    const auto it = downloads.find(key);
    if (it == downloads.end()) continue;
    const std::string_view path = core::text::trim(it->second);
    if (!path.empty()) return std::string(path);
  }
  return std::nullopt;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view text) {
  text = core::text::trim(text);
  if (text.empty()) return std::nullopt;
  // Tried first so that a text with its own scheme, such as "mailto:...", is kept and the base
  // ignored.
  if (auto absolute = core::url::parse_absolute(text)) return std::move(*absolute);
  if (auto resolved = core::url::resolve(base, text)) return std::move(*resolved);
  return std::nullopt;
}

std::optional<std::string> resolve_download_page_url(std::string_view folder, std::string_view text) {
  text = core::text::trim(text);
  if (text.empty()) return std::nullopt;
  if (text.starts_with('#')) {
    // For a text of nothing but "#", `find_first_not_of` gives npos; `min` limits it to the size,
    // because removing more than the view holds is undefined. The fragment is then empty.
    text.remove_prefix(std::min(text.find_first_not_of('#'), text.size()));
    if (auto page = core::url::with_fragment(folder, text)) return std::move(*page);
    return std::nullopt;
  }
  return resolve_url(folder, text);
}

}  // namespace tarnwick::desktop
