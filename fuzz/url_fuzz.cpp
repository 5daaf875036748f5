// Feeds arbitrary addresses and references to the URL helpers (parsing, resolving, setting a
// fragment, the log form) and to the update check's address resolution built on them. Only
// texts are built; nothing is resolved or sent. Besides not crashing: every address they give
// is absolute and already in normal form, and the log form shows no path, query, fragment or
// user information.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/net/url.h"
#include "desktop/commands/update_manifest.h"
#include "property.h"

using namespace tarnwick;
using tarnwick::fuzz::require;
using tarnwick::fuzz::require_equal;

namespace {

void check_normal(const std::string& address, std::string_view what) {
  const auto again = core::url::parse_absolute(address);
  require(again.has_value(), what, address);
  require_equal(*again, address, what);
}

// As `check_normal`, but an empty fragment keeps its bare "#", which parsing alone would drop.
void check_normal_with_fragment(const std::string& address, bool empty_fragment, std::string_view what) {
  if (!empty_fragment) return check_normal(address, what);
  require(address.ends_with('#'), "an empty fragment leaves a bare #", address);
  // Only an opaque path holds raw spaces, and it keeps trailing ones only before a fragment:
  // without the "#" they go, as parsing drops them.
  std::string without = address.substr(0, address.size() - 1);
  while (without.ends_with(' ')) without.pop_back();
  check_normal(without, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [base, reference] = tarnwick::fuzz::split_at(input, '\n');

  if (const auto parsed = core::url::parse_absolute(base)) check_normal(*parsed, "a parsed address is in normal form");
  if (const auto resolved = core::url::resolve(base, reference)) {
    check_normal(*resolved, "a resolved address is absolute and in normal form");
  }
  if (const auto page = core::url::with_fragment(base, reference)) {
    check_normal_with_fragment(*page, reference.empty(),
                               "an address with a fragment set is absolute and in normal form");
  }
  const std::string loggable = core::url::loggable(base);
  if (loggable != "<invalid>") {
    const std::string_view after_scheme = std::string_view(loggable).substr(loggable.find("://") + 3);
    require(after_scheme.find_first_of("/?#@") == std::string_view::npos,
            "the log form shows scheme, host and port only", loggable);
  }
  if (const auto url = desktop::resolve_url(base, reference)) check_normal(*url, "a download address is absolute");
  if (const auto url = desktop::resolve_download_page_url(base, reference)) {
    // A page given as fragments only ("#", "##") is the folder with an empty fragment.
    const std::string_view page = core::text::trim(reference);
    const bool empty_fragment = page.starts_with('#') && page.find_first_not_of('#') == std::string_view::npos;
    check_normal_with_fragment(*url, empty_fragment, "a download page address is absolute");
  }
  return 0;
}
