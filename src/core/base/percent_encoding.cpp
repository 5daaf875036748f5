/*
 * Encodes and decodes percent escapes byte by byte, with no regard to character boundaries.
 * percent_encode asks keeps about each byte and hands the refused ones to append_percent_encoded,
 * and encode_query_pairs builds on percent_encode for both sides of a pair.
 */
#include "core/base/percent_encoding.h"

#include "core/base/ascii.h"

namespace tarnwick::core {
namespace {

// "~" is left out because Form escapes it; the sets that keep it add it themselves in keeps.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool keeps(PercentEncodeSet set, unsigned char c) {
  // Defined by what it excludes, so it is answered before the lists of kept characters. "%" stays,
  // so an escape already in the text is not escaped again.
  if (set == PercentEncodeSet::Fragment) {
    return c > 0x20 && c < 0x7F && std::string_view("\"<>`").find(static_cast<char>(c)) == std::string_view::npos;
  }
  if (is_unreserved(c)) return true;
  switch (set) {
    case PercentEncodeSet::Form:
      return c == '*';
    case PercentEncodeSet::Component:
      return c == '~';
    case PercentEncodeSet::PathSegment:
      return c == '~' || std::string_view("!$&'()*+,=:@").find(static_cast<char>(c)) != std::string_view::npos;
    case PercentEncodeSet::Fragment:
      break;
  }
  return false;
}

}  // namespace

std::string percent_encode(std::string_view bytes, PercentEncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    // Where char is signed, a byte such as 0xC3 would be negative and break both the range tests
    // and the digit lookup.
    const auto c = static_cast<unsigned char>(byte);
    if (keeps(set, c)) {
      out += byte;
    } else if (c == ' ' && set == PercentEncodeSet::Form) {
      out += '+';
    } else {
      append_percent_encoded(out, c);
    }
  }
  return out;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
  out += '%';
  out += ascii::kUpperHexDigits[byte >> 4];
  out += ascii::kUpperHexDigits[byte & 0x0F];
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%41" passes at i = 0 since 2 < 3, "%4" does not since
    // 2 < 2 fails.
    if (c == '%' && i + 2 < text.size()) {
      const int high = ascii::hex_value(text[i + 1]);
      const int low = ascii::hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the whole escape. The decoded byte is not
        // read again, so "%2541" becomes "%41" and "%2B" stays a plus even in form data.
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

std::string encode_query_pairs(const std::vector<QueryPair>& pairs, PercentEncodeSet set) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair adds at least "=", so out is empty only before the first one, even when names and
    // values are empty.
    if (!out.empty()) out += '&';
    out += percent_encode(name, set);
    out += '=';
    out += percent_encode(value, set);
  }
  return out;
}

}  // namespace tarnwick::core
