/*
 * Turns the text printed by lsof and ps into socket entries and per-process CPU figures. Both
 * entry points walk the text with for_each_line, cut each line after the first into columns with
 * split_columns, and convert those columns with strict parsers that return nullopt on bad input. A
 * line that fails a step adds nothing and the walk goes on. Columns are views into the caller's
 * text, and the column vector and name buffer are reused from line to line.
 */
#include "core/ports/lsof_parser.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "core/base/text.h"

namespace tarnwick::core {
namespace {

// Length in bytes of the white-space character at `i`, or 0 when there is none there.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) return (byte == ' ' || (byte >= '\t' && byte <= '\r')) ? 1 : 0;
  std::size_t next = i;
  UChar32 c = 0;
  // Moves `next` past one whole character and sets `c` negative for malformed UTF-8, which then
  // counts as no white space and stays in its column. An EM SPACE (E2 80 83) gives 3.
  U8_NEXT(s.data(), next, s.size(), c);
  return c >= 0 && u_isUWhiteSpace(c) ? next - i : 0;
}

// The limit is tested after each digit, so `value` is at most `max` before the next
// multiplication; with the callers' limits of 32 bits or less it cannot overflow. For max 65535,
// "65536" reaches 6553, then 65536, and is refused.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<float> parse_float(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so a leading "+" is removed here.
  if (text.starts_with('+')) text.remove_prefix(1);
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must stop exactly at the end of the text; otherwise "1.5x" would pass as 1.5.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Byte length of the UTF-8 character that starts with `lead`.
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

std::optional<LsofEntry> parse_line(const std::vector<std::string_view>& columns, std::string& name) {
  // COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME...
  if (columns.size() < 9) return std::nullopt;
  const auto pid = parse_decimal_u32(columns[1]);
  if (!pid) return std::nullopt;
  const std::string_view type = columns[4];
  const Protocol protocol = parse_protocol(columns[7]);

  // The name columns joined by single blanks, up to the first "(" (as in "(LISTEN)").
  name.clear();
  for (std::size_t i = 8; i < columns.size(); ++i) {
    if (i > 8) name += ' ';
    const auto paren = columns[i].find('(');
    name.append(columns[i].substr(0, paren));
    if (paren != std::string_view::npos) break;
  }
  // A view into `name`, so `name` must stay unchanged while the address is taken apart.
  std::string_view address = text::trim(name);
  // A connected socket shows "local->remote". A connected UDP socket is a client's (a resolver
  // query, a multicast sender), not a port anybody can reach, so it is left out. The TCP run
  // lists listening sockets only; should a pair show up there, its local end is the port.
  const std::size_t arrow = address.find("->");
  if (arrow != std::string_view::npos && protocol == Protocol::Udp) return std::nullopt;
  address = address.substr(0, arrow);

  std::string_view host;
  std::string_view port_text;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = address.substr(1, close - 1);
    // The character after "]" (":" from lsof) is passed over whatever it is.
    const std::size_t separator = close + 1;
    if (separator >= address.size()) return std::nullopt;
    // The length comes from the lead byte alone and may point past the end of a cut-off character,
    // so the bound is tested again before substr, which throws on a start beyond the end.
    const std::size_t port_start = separator + char_length(static_cast<unsigned char>(address[separator]));
    if (port_start >= address.size()) return std::nullopt;
    port_text = address.substr(port_start);
  } else {
    // The last colon splits host from port, so an IPv6 host without brackets still works: "::1:80"
    // gives "::1" and "80".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
  }

  const auto port = parse_decimal_u16(port_text);
  if (!port) return std::nullopt;
  std::optional<IpAddress> ip = parse_ip_addr(host);
  if (!ip) ip = type == "IPv6" ? IpAddress::v6({}) : IpAddress::v4({});
  return LsofEntry{*pid, *port, *ip, protocol};
}

}  // namespace

// White space is skipped by whole characters, column text byte by byte. That works because a UTF-8
// continuation byte read on its own is malformed and so never counts as white space.
void split_columns(std::string_view line, std::vector<std::string_view>& columns) {
  columns.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t ws;
    while (i < line.size() && (ws = white_space_at(line, i)) > 0) i += ws;
    const std::size_t start = i;
    while (i < line.size() && white_space_at(line, i) == 0) ++i;
    // After trailing white space `start` equals the line's size, and no empty column is added.
    if (i > start) columns.push_back(line.substr(start, i - start));
  }
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  const auto value = parse_decimal(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) {
  const auto value = parse_decimal(text, std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<IpAddress> parse_ip_addr(std::string_view text) {
  while (text.starts_with('[')) text.remove_prefix(1);
  while (text.ends_with(']')) text.remove_suffix(1);
  // The star has to be caught here, since IpAddress::parse accepts only real address texts.
  if (text == "*" || text == "0.0.0.0") return IpAddress::v4({});
  if (text == "::") return IpAddress::v6({});
  return IpAddress::parse(text);
}

Protocol parse_protocol(std::string_view text) {
  std::string upper;
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Plain ASCII, the usual case, is upper-cased by hand; only other text goes through
  // text::to_upper.
  if (ascii) {
    upper.reserve(text.size());
    for (const char c : text) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  } else {
    upper = text::to_upper(text);
  }
  return upper == "UDP" || upper == "UDP4" || upper == "UDP6" ? Protocol::Udp : Protocol::Tcp;
}

std::vector<LsofEntry> parse_lsof_output(std::string_view text) {
  std::vector<LsofEntry> entries;
  std::vector<std::string_view> columns;
  std::string name;
  bool header = true;
  for_each_line(text, [&](std::string_view line) {
    if (header) {
      header = false;
      return;
    }
    split_columns(line, columns);
    // Equal entries are kept, so one process listening twice on a port appears twice.
    if (auto entry = parse_line(columns, name)) entries.push_back(*entry);
  });
  return entries;
}

std::unordered_map<std::uint32_t, float> parse_ps_cpu_output(std::string_view text) {
  std::unordered_map<std::uint32_t, float> figures;
  std::vector<std::string_view> columns;
  bool header = true;
  for_each_line(text, [&](std::string_view line) {
    // std::exchange yields the old flag while clearing it, so only the first line returns here.
    if (std::exchange(header, false)) return;
    split_columns(line, columns);
    if (columns.size() < 2) return;
    const auto pid = parse_decimal_u32(columns[0]);
    const auto cpu = parse_float(columns[1]);
    if (pid && cpu) figures[*pid] = *cpu;
  });
  return figures;
}

}  // namespace tarnwick::core
