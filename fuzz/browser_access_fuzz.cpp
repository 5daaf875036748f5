// Feeds arbitrary request parts to the checks every request to the browser shell passes: the
// token header, the Host and Origin headers, and the addresses and window operations that
// pages may ask for. Besides not crashing: the token compares as plain equality, and only the
// shell's own host and origin pass.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/bridge_routes.h"
#include "gui/browser/access.h"
#include "gui/capability.h"
#include "property.h"

using namespace tarnwick::gui;
using namespace tarnwick::gui::browser;
using tarnwick::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  // The token, then the header value, a line the shell no longer reads (the corpus keeps it) and
  // the address, one per line.
  const auto [token, rest] = tarnwick::fuzz::split_at(input, '\n');
  const auto [header, rest2] = tarnwick::fuzz::split_at(rest, '\n');
  const std::string_view address = tarnwick::fuzz::split_at(rest2, '\n').second;

  require(same_secret(token, header) == (token == header), "the token comparison is equality");

  const Access access{std::string(token), port};
  require(access.host_allowed(header) == (header == "127.0.0.1:" + std::to_string(port)), "only the own host passes");
  require(access.origin_allowed(std::string(header)) == (header == "http://127.0.0.1:" + std::to_string(port)),
          "only the own origin passes");
  require(access.origin_allowed(std::nullopt), "a request without an origin passes the origin check");
  require(access.token_allowed(std::string(header)) == (header == token), "only the token passes");
  require(!access.token_allowed(std::nullopt), "a request without a token does not pass");

  if (open_allowed(address)) {
    require(address.find_first_of("\r\n") == std::string_view::npos, "an address to open holds no line break");
    require(address.starts_with("mailto:") || address.starts_with("tel:") || address.starts_with("http://") ||
                address.starts_with("https://"),
            "only mail, telephone and web addresses may be opened", address);
  }
  (void)parse_window_operation(header);
  (void)window_covered(header);
  return 0;
}
