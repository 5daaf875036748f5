/*
 * Parses URLs with the state machine of the WHATWG URL Standard and writes them back in normalized
 * form. parse cleans the input, then walks it byte by byte; the states fill the parts of a Url and
 * step back with --p when the next state has to see the same byte again. Hosts go through
 * parse_host, which picks the IPv6, opaque, domain or IPv4 handling. Credentials, path, query and
 * fragment are percent-encoded as they are stored, so serialize only joins the parts. resolve
 * parses the base first and hands it to a second parse.
 */
#include "core/net/url.h"

#include <unicode/uidna.h>

#include <array>
#include <limits>
#include <memory>

#include "core/base/ascii.h"
#include "core/base/percent_encoding.h"
#include "core/base/text.h"

namespace tarnwick::core::url {

namespace {

// Lies outside the range of a byte, so the end of input cannot be mistaken for input. is_alpha and
// is_digit accept it and answer false.
constexpr int kEof = -1;

// ---- Percent-encoding ----

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be percent-encoded in a given part of the URL. Controls, DEL and the
// bytes of non-ASCII characters qualify in every set, so the switch only adds printable
// characters. '%' is in none of the sets, which leaves escapes already in the input alone: "%20"
// stays "%20" instead of becoming "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any_of(" \"<>`");
    case EncodeSet::Query:
      return any_of(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::Path:
      return any_of(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

// The input is valid UTF-8 here, so encoding byte by byte encodes each code point's UTF-8 form.
void encode_into(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  append_percent_encoded(out, c);
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (const char c : text) encode_into(out, static_cast<unsigned char>(c), set);
  return out;
}

// ---- Characters ----

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
using ascii::hex_value;
using ascii::to_lower;

// Accepts both "C:" and "C|"; the path state rewrites the second form to the first.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The drive letter has to be the whole text or be followed by a delimiter: "C:/x" counts, "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view rest) {
  if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2))) return false;
  return rest.size() == 2 || std::string_view("/\\?#").find(rest[2]) != std::string_view::npos;
}

// The escaped spelling counts too, since "%2e" would otherwise stay in the path as an ordinary
// segment.
bool is_single_dot(std::string_view segment) { return segment == "." || to_lower(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  const std::string s = to_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Doubles as the list of special schemes, which is_special_scheme completes with "file", the one
// that has no port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// ---- Hosts ----

Unexpected<std::string> failure(std::string text) { return fail(std::move(text)); }

// One number of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values beyond 32 bits
// are clamped, since any of them fails the address anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && (part.starts_with("0x") || part.starts_with("0X"))) {
    // A bare "0x" leaves no digits, so the loop does not run and the number is 0.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The clamp also keeps the next multiplication, by 16 at most, far from overflowing 64 bits.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, the whole text when it has no dot, so callers may use back() without
// a check. "1.2." gives "1", "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether parse_host must read a domain as an IPv4 address. One trailing dot is ignored
// and only the last part counts, so "foo.1" goes to parse_ipv4 and fails there instead of passing
// as a name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit parts count even when they are not valid numbers: "09" is no octal number, yet such
  // a host must reach parse_ipv4 and be refused.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

TextResult<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return failure("IPv4 address with a part that is not a number");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure("IPv4 address with a part out of range");
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return failure("IPv4 address out of range");
  }
  std::uint64_t address = numbers.back();
  // Each leading part moves to its own byte from the top: in "127.1" the 127 is shifted by 24
  // bits, which with the final 1 gives 2130706433.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets, fills eight 16-bit pieces and returns the shortened form
// with the brackets put back. Pieces are stored from the left; a "::" only records where it stood,
// and the gap is opened once the number of pieces is known.
TextResult<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives kEof, so the lookahead below needs no bounds checks.
  const auto at = [&](std::size_t i) {
    return i < in.size() ? static_cast<int>(static_cast<unsigned char>(in[i])) : kEof;
  };
  const Unexpected<std::string> invalid = failure("invalid IPv6 address");

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // compress is the index of the first piece after the gap. The gap itself uses up one piece, so
    // it stands for at least one zero.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of the two gaps undetermined.
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits; a fifth is then found where a colon or the end must be, and fails
    // the address.
    while (length < 4 && at(p) != kEof && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 0x10 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      p -= length;
      // The IPv4 tail takes up two pieces and so must start at index 6 at the latest.
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return invalid;
          ++p;
        }
        if (!is_digit(at(p))) return invalid;
        while (is_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            // A further digit after a leading zero is refused here, whereas parse_ipv4 reads such
            // a number as octal.
            return invalid;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return invalid;
          ++p;
        }
        // Two numbers share one piece, the first in the high byte: 192 and 168 give 0xC0A8. That
        // is why piece moves on only after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end lacks the piece it announces. A final "::" does not get here,
      // because its second colon is still unread and is handled at the top of the loop.
      if (at(p) == kEof) return invalid;
    } else if (at(p) != kEof) {
      return invalid;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2" stores 1 at index 0 and 2
    // at index 2, with compress at 2; one swap puts the 2 at index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }

  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> run_start;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // lets the first of two equal runs win.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (run_start && i == *run_start) {
      // The piece before the run has already written a colon after itself, so only a run at the
      // very start needs both.
      out += i == 0 ? "::" : ":";
      // The loop's own increment steps over the last piece of the run.
      i += run_length - 1;
      continue;
    }
    std::string digits;
    // Puts digits in front from the lowest up and tests after writing, so zero still gives "0" and
    // leading zeros do not appear.
    for (unsigned v = address[i];; v >>= 4) {
      digits.insert(digits.begin(), ascii::kLowerHexDigits[v & 0xF]);
      if (v < 0x10) break;
    }
    out += digits;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool has_forbidden_host_code_point(std::string_view text) {
  // The length is given because the list starts with a NUL, which would otherwise end it at once.
  return text.find_first_of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) != std::string_view::npos;
}

// Applied to the converted domain. A '%' that remains after parse_host has decoded the host once,
// as in "a%2541", is refused here.
bool has_forbidden_domain_code_point(std::string_view text) {
  if (has_forbidden_host_code_point(text)) return true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '%' || c == 0x7F) return true;
  }
  return false;
}

// UTS #46 ToASCII with the standard's options: non-transitional, bidi and joiner checks on,
// hyphen, STD3 and DNS length checks off.
TextResult<std::string> domain_to_ascii(const std::string& domain) {
  // An ASCII name without an "xn--" label only needs lower case and skips ICU. Names with such a
  // label go through ICU, which checks their Punycode.
  bool plain = true;
  for (const char c : domain) plain &= static_cast<unsigned char>(c) < 0x80;
  std::string lowered = to_lower(domain);
  if (plain) {
    for (const std::string_view label : split_dots(lowered)) plain &= !label.starts_with("xn--");
    if (plain) return lowered;
  }
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(
          UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
          &status),
      &uidna_close);
  if (U_FAILURE(status)) return failure("cannot convert the domain name");
  // If the converted name does not fit, ICU sets an overflow status, which the check below turns
  // into a failure.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                             static_cast<std::int32_t>(out.size()), &info, &status);
  // ICU reports these errors without an option to turn them off, so masking them is what relaxes
  // the length and hyphen checks. Other errors still fail the name.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return failure("invalid domain name");
  out.resize(static_cast<std::size_t>(length));
  // The mapping can remove every character, as it does for a lone soft hyphen.
  if (out.empty()) return failure("empty domain name");
  return out;
}

// Brackets mean IPv6, `opaque` (set for schemes that are not special) keeps the text nearly as
// written, and the rest is a domain that may turn out to be an IPv4 address. The order matters:
// decoding comes before the conversion and the number test after it, so "%31.1" is recognized as
// 1.0.0.1.
TextResult<std::string> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return failure("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    if (has_forbidden_host_code_point(input)) return failure("forbidden character in the host");
    return encode(input, EncodeSet::C0Control);
  }
  auto ascii = domain_to_ascii(text::from_utf8_lossy(percent_decode(input)));
  if (!ascii) return ascii;
  if (has_forbidden_domain_code_point(*ascii)) return failure("forbidden character in the host");
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- The parser ----

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Trims spaces and controls at both ends, repairs invalid UTF-8 and removes tabs and line breaks
// anywhere, so a URL wrapped over two lines still reads as one. The result is the valid UTF-8 that
// encode_into relies on.
std::string prepared(std::string_view raw) {
  std::string_view trimmed = raw;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
  std::string out;
  for (const char c : text::from_utf8_lossy(trimmed)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

// Walks the input and then handles kEof, so that the state reached last can finish its part.
// `base` may be null, in which case relative input fails.
TextResult<Url> parse(std::string_view raw, const Url* base) {
  const std::string input = prepared(raw);
  // Signed, because states step p back, even to -1, before the loop's increment.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // '?' opens the query and '#' the fragment, from several states.
  const auto opens_query_or_fragment = [&](int c) {
    if (c == '?') {
      url.query = "";
      state = State::Query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::Fragment;
    } else {
      return false;
    }
    return true;
  };
  // Called only in states that are entered with a base, so the pointer is not checked.
  const auto take_authority = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<int>(static_cast<unsigned char>(input[static_cast<std::size_t>(p)])) : kEof;
    const std::string_view rest = p < n ? std::string_view(input).substr(static_cast<std::size_t>(p) + 1) : "";
    const std::string_view from_here = p < n ? std::string_view(input).substr(static_cast<std::size_t>(p)) : "";
    // Holds for the scheme as it was before this character; a state that sets the scheme itself
    // asks url.special() again.
    const bool special = url.special();
    const bool slash = c == '/' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          // The exchange also empties buffer, in which later states gather their own text.
          url.scheme = std::exchange(buffer, {});
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (rest.starts_with('/')) {
            state = State::PathOrAuthority;
            // Skips the slash seen in `rest`, so that the next state looks at the character after
            // it.
            ++p;
          } else {
            // No slash follows the colon, as in "mailto:x", so everything up to '?' or '#' is one
            // text without segments.
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // There was no scheme after all; the loop's increment makes p 0 and the input is read
          // again from the start.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque base has no segments to resolve against, so only a fragment can be put on it.
        if (base == nullptr || (base->opaque_path && c != '#')) return failure("relative URL without a base");
        if (base->opaque_path) {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && rest.starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Starts from the base's parts. An empty reference keeps path and query, "?x" replaces
          // the query, and other text also replaces the last path segment: "c" against "/a/b"
          // gives "/a/c". The base's fragment is not carried over.
          take_authority();
          url.path = base->path;
          url.query = base->query;
          if (!opens_query_or_fragment(c) && c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          take_authority();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && rest.starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' turns out to belong to the credentials, so it is put back in encoded
          // form; only the last one ends them. "a@b@h" gives the user name "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first ':' separates user name and password. The flag outlives this loop
            // because a later '@' continues the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                        EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return failure("credentials without a host");
          // Goes back to just after the last '@', or to the start of the authority, so that the
          // host state reads this text again. The extra 1 offsets the loop's increment.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return fail(std::move(host).error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return failure("missing host");
          auto host = parse_host(buffer, !special);
          if (!host) return fail(std::move(host).error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so a long run of digits is refused before the 32-bit
              // value can overflow.
              if (port > 65535) return failure("port out of range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return failure("invalid port");
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!opens_query_or_fragment(c) && c != kEof) {
            url.query.reset();
            // A reference such as "C|/x" names its own drive and replaces the base's whole path;
            // other references replace only the last segment.
            if (!starts_with_windows_drive_letter(from_here)) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from_here) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is the path's first segment, taken up by the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(std::move(host).error());
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!opens_query_or_fragment(c) && c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A ".." that ends the path leaves an empty segment, which keeps the final slash:
            // "/a/b/.." becomes "/a/". A final "." does the same.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The '|' is still there to be replaced because the path's encode set does not contain
            // it.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          opens_query_or_fragment(c);
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (!opens_query_or_fragment(c) && c != kEof) {
          encode_into(url.opaque, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // Further '?' characters belong to the query; only '#' or the end stops it.
        if (c == '#' || c == kEof) {
          *url.query += encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          opens_query_or_fragment(c);
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        // A further '#' is kept as it is, since only the end of input stops the fragment.
        if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // A state that steps back at the end leaves p below n, so the loop goes on and the next state
    // sees kEof as well. Without such a step the URL is complete.
    if (p >= n) return url;
  }
}

// Present but empty differs from absent: an empty host still writes "//", and an empty query or
// fragment keeps its '?' or '#'.
std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.opaque_path) {
    out += url.opaque;
  } else {
    // "/." keeps a path that starts with an empty segment from reading as a host.
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const std::string& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

TextResult<std::string> parse_absolute(std::string_view text) {
  auto url = parse(text);
  if (!url) return core::fail(std::move(url).error());
  return serialize(*url);
}

// The base has to be absolute by itself; its failure is returned before the reference is read.
TextResult<std::string> resolve(std::string_view base, std::string_view reference) {
  auto parsed_base = parse(base);
  if (!parsed_base) return core::fail(std::move(parsed_base).error());
  auto url = parse(reference, &*parsed_base);
  if (!url) return core::fail(std::move(url).error());
  return serialize(*url);
}

// Replaces any fragment that `base` has. The text is taken literally, without a leading '#', and
// an empty one leaves a bare '#' at the end.
TextResult<std::string> with_fragment(std::string_view base, std::string_view fragment) {
  auto url = parse(base);
  if (!url) return core::fail(std::move(url).error());
  url->fragment = "";
  for (const char c : text::from_utf8_lossy(fragment)) {
    if (c != '\t' && c != '\n' && c != '\r')
      encode_into(*url->fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
  }
  return serialize(*url);
}

// Keeps only scheme, host and port, which leaves credentials, path and query out of the log. Text
// that does not parse or has no host, such as "mailto:x", becomes "<invalid>".
std::string loggable(std::string_view text) {
  auto url = parse(text);
  if (!url || !url->host) return "<invalid>";
  return url->scheme + "://" + *url->host + (url->port ? ":" + std::to_string(*url->port) : "");
}

}  // namespace tarnwick::core::url
