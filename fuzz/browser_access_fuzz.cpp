// Feeds arbitrary request parts to the checks every request to the browser shell passes: the
// token (header or cookie), the Host and Origin headers, and the addresses and window
// operations that pages may ask for. Besides not crashing: the token compares as plain
// equality, the cookie the shell sets reads back as the token behind any other cookies, and
// only the shell's own host and origin pass.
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
  // The token, then the header value, the cookie header and the address, one per line.
  const auto [token, rest] = tarnwick::fuzz::split_at(input, '\n');
  const auto [header, rest2] = tarnwick::fuzz::split_at(rest, '\n');
  const auto [cookies, address] = tarnwick::fuzz::split_at(rest2, '\n');

  require(same_secret(token, header) == (token == header), "the token comparison is equality");

  const Access access{std::string(token), port};
  require(access.host_allowed(header) == (header == "127.0.0.1:" + std::to_string(port)), "only the own host passes");
  require(access.origin_allowed(std::string(header)) == (header == "http://127.0.0.1:" + std::to_string(port)),
          "only the own origin passes");
  require(access.origin_allowed(std::nullopt), "a request without an origin passes the origin check");
  require(access.token_allowed(std::string(header)) == (header == token), "only the token passes");
  require(!access.token_allowed(std::nullopt), "a request without a token does not pass");

  (void)cookie_value(cookies, kTokenCookie);
  // A cookie pair is cut at ";" and its blanks trimmed, so only such tokens can round-trip.
  const bool cookie_safe = token.find(';') == std::string_view::npos && !token.starts_with(' ') && !token.ends_with(' ');
  if (cookie_safe) {
    const std::string set_cookie = token_cookie(token);
    require(cookie_value(set_cookie, kTokenCookie) == std::string(token), "the cookie set reads back as the token",
            set_cookie);
    // What a browser sends back: the pair after the page's other cookies.
    const std::string pair = set_cookie.substr(0, set_cookie.find("; "));
    if (cookie_value(cookies, kTokenCookie) == std::nullopt) {
      const std::string sent = std::string(cookies) + "; " + pair;
      require(cookie_value(sent, kTokenCookie) == std::string(token), "the token cookie is found behind other cookies",
              sent);
    }
  }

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
