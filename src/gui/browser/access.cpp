/*
 * Makes the random token, compares secrets, and builds from the port the one host and origin text
 * that requests are matched against.
 */
#include "gui/browser/access.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace tarnwick::gui::browser {

std::optional<std::string> random_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // One call may give fewer bytes than asked or be interrupted by a signal, so the loop asks for
    // the rest.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xf];
  }
  return text;
}

bool same_secret(std::string_view a, std::string_view b) {
  // A length mismatch is recorded first: the loop covers only the shorter length, so "ab" would
  // otherwise match "abc".
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Access::Access(std::string token, std::uint16_t port)
    : token_(std::move(token)),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://127.0.0.1:" + std::to_string(port)) {}

}  // namespace tarnwick::gui::browser
