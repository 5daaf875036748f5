/*
 * Handles UTF-8 text through ICU, either as whole strings or one code point at a time. Case
 * mapping goes through a UTF-16 string and back, while trimming and splitting step over the raw
 * bytes and return views into the caller's memory, so those results last only as long as the input
 * does. Validation, lossy conversion and quoting share one decoding loop and differ only in the
 * callbacks they give it.
 */
#include "core/base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace tarnwick::core::text {
namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

void append_code_point(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  // The macro checks neither c nor the room left; c comes from decode's well-formed branch, and
  // the buffer holds the longest encoding.
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, c);
  out.append(buffer, static_cast<size_t>(length));
}

// Walks `bytes` as UTF-8; calls `on_char(c)` for each code point and `on_invalid(begin, end)`
// for each maximal ill-formed subsequence.
template <typename OnChar, typename OnInvalid>
void decode(std::string_view bytes, OnChar on_char, OnInvalid on_invalid) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // Moves i past at least one byte even on bad input, so the loop ends; c is then negative and
    // [start, i) is the bad run.
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      on_invalid(start, i);
    } else {
      on_char(c);
    }
  }
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  // The root locale keeps the result independent of the user's language; Turkish rules would map
  // "I" to a dotless letter.
  return to_utf8(text.toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  return to_utf8(text.toUpper(icu::Locale::getRoot()));
}

std::string_view trim(std::string_view utf8) {
  const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(data, next, length, c);
    // An ill-formed byte is not white space, so it stops the trimming and is kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return trim_end(utf8.substr(static_cast<size_t>(begin)));
}

std::string_view trim_end(std::string_view utf8) {
  const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t end = static_cast<int32_t>(utf8.size());
  while (end > 0) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(data, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(0, static_cast<size_t>(end));
}

std::vector<std::string_view> split_white_space(std::string_view utf8, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  if (max_parts == 0) return parts;
  const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t piece = 0;
  int32_t i = 0;
  // One place is kept for the rest: with max_parts 3, "a  b c d" stops after "a" and "", and piece
  // then marks the start of "b c d".
  while (i < length && parts.size() + 1 < max_parts) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      parts.push_back(utf8.substr(static_cast<size_t>(piece), static_cast<size_t>(start - piece)));
      piece = i;
    }
  }
  parts.push_back(utf8.substr(static_cast<size_t>(piece)));
  return parts;
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  decode(
      bytes, [](UChar32) {}, [&](int32_t, int32_t) { valid = false; });
  return valid;
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(
      bytes, [&](UChar32 c) { append_code_point(out, c); }, [&](int32_t, int32_t) { out += "\xEF\xBF\xBD"; });
  return out;
}

std::string debug_quote(std::string_view bytes) {
  std::string out = "\"";
  char buffer[16];
  decode(
      bytes,
      [&](UChar32 c) {
        switch (c) {
          case '"':
            out += "\\\"";
            return;
          case '\\':
            out += "\\\\";
            return;
          case '\n':
            out += "\\n";
            return;
          case '\r':
            out += "\\r";
            return;
          case '\t':
            out += "\\t";
            return;
          case '\0':
            out += "\\0";
            return;
          default:
            break;
        }
        if (u_charType(c) == U_CONTROL_CHAR) {
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          append_code_point(out, c);
        }
      },
      [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
          // The unsigned cast keeps byte 0xFF as FF; a signed char would be widened and print as
          // FFFFFFFF.
          std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(bytes[static_cast<size_t>(i)]));
          out += buffer;
        }
      });
  out += '"';
  return out;
}

}  // namespace tarnwick::core::text
