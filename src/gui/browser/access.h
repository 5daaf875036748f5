#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Who may talk to the browser shell: requests must carry the token in a header (never a cookie,
// which the browser would send to every port of 127.0.0.1), name the server's own loopback
// address in `Host`, and come from its own origin when they name one.
namespace tarnwick::gui::browser {

inline constexpr std::string_view kTokenHeader = "X-Tarnwick-Token";

// 32 random bytes in lower-case hex; nothing when the system has no randomness to give.
std::optional<std::string> random_token();

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

class Access {
 public:
  Access(std::string token, std::uint16_t port);

  const std::string& token() const { return token_; }
  // "127.0.0.1:PORT" and "http://127.0.0.1:PORT".
  const std::string& host() const { return host_; }
  const std::string& origin() const { return origin_; }

  bool host_allowed(std::string_view host_header) const { return host_header == host_; }
  // An absent origin is allowed (same-origin navigations and non-browser clients send none).
  bool origin_allowed(const std::optional<std::string>& origin_header) const {
    return !origin_header || *origin_header == origin_;
  }
  bool token_allowed(const std::optional<std::string>& presented) const {
    return presented && same_secret(*presented, token_);
  }

 private:
  std::string token_;
  std::string host_;
  std::string origin_;
};

}  // namespace tarnwick::gui::browser
