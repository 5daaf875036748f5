/*
 * Turns text into escaped text, one byte at a time and without any state, for writers that add
 * their own quotes around it.
 */
#include "launchctl/escape.h"

#include <cstdio>

namespace tarnwick::launchctl {

std::string backslash_escaped(std::string_view text, std::string_view also_escaped, bool hex_controls) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Backslash and the three named controls are settled before `also_escaped` is consulted, so
    // listing one of them there does not escape it twice.
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (also_escaped.find(c) != std::string_view::npos) {
          out += '\\';
          out += c;
        } else if (hex_controls && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) {
          // Room for the backslash, 'x', two digits and the closing NUL. The unsigned cast keeps a
          // negative char from printing as more than two digits.
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string doubled(std::string_view text, std::string_view doubled_ones) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (doubled_ones.find(c) != std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace tarnwick::launchctl
