#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

// A 128-bit UUID value, written in the 36-character lower-case hyphenated form.
class Uuid {
 public:
  Uuid() = default;

  // A random version-4 UUID from libuuid.
  static Uuid new_v4();
  // Reads the standard textual forms: hyphenated, 32 plain hex digits, braced
  // ("{...}") and URN ("urn:uuid:..."), in either letter case.
  static std::optional<Uuid> parse(std::string_view text);

  std::string to_string() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tarnwick::core
