#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Percent-encoding of texts for the parts of an address: query pairs, components, path
// segments and fragments.
namespace tarnwick::core {

enum class PercentEncodeSet {
  // Form encoding of query pairs: letters, digits and "*-._" stay, a blank becomes "+".
  Form,
  // Letters, digits and "-._~" stay; a blank becomes "%20".
  Component,
  // One path segment: the unreserved characters and "!$&'()*+,=:@" stay, so that neither
  // "/", "?", "#", ";" nor "%" inside the text can change the URL's structure.
  PathSegment,
  // A fragment: everything stays but controls, the blank, '"', '<', '>', '`' and every byte
  // from 0x7F up.
  Fragment,
};

// Every byte outside the set's kept characters as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view bytes, PercentEncodeSet set);

// Appends `byte` as "%" and two upper-case hexadecimal digits, for encoders with sets of their own.
void append_percent_encoded(std::string& out, unsigned char byte);

// Every "%" with two hexadecimal digits as the byte they name; a "%" without them stays as it
// is. With `plus_is_space` (form data) a "+" becomes a blank.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// A name and its text value, both unencoded.
using QueryPair = std::pair<std::string, std::string>;

// "name=value" pairs, each side encoded by `set`, joined by "&".
std::string encode_query_pairs(const std::vector<QueryPair>& pairs, PercentEncodeSet set);

}  // namespace tarnwick::core
