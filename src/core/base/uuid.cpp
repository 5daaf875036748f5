/*
 * Creates, reads and writes UUIDs as sixteen bytes in text order, so parsing what was written
 * gives the same value back. Parsing first strips a URN prefix or braces, then checks length,
 * hyphens and digits.
 */
#include "core/base/uuid.h"

#include <uuid/uuid.h>

#include "core/base/ascii.h"

namespace tarnwick::core {

Uuid Uuid::new_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  Uuid id;
  for (size_t i = 0; i < 16; ++i) id.bytes_[i] = raw[i];
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (ascii::starts_with_ignoring_case(text, "urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;

  Uuid id;
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Hyphens are required at these four places, which leaves exactly 32 digits for the 16 bytes.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = ascii::hex_value(text[i]);
    if (value < 0) return std::nullopt;
    // An even-numbered digit fills the high half and the next one the low half: "67" gives 0x60,
    // then 0x67.
    id.bytes_[digit / 2] = static_cast<std::uint8_t>(id.bytes_[digit / 2] | (digit % 2 ? value : value << 4));
    ++digit;
  }
  return id;
}

std::string Uuid::to_string() const {
  constexpr std::string_view kDigits = ascii::kLowerHexDigits;
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0xF];
  }
  return out;
}

}  // namespace tarnwick::core
