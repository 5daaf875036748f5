/*
 * Converts the port data model to and from text, writes it as JSON and tests ports against a
 * filter. Enum names come from constant tables that serve both printing and parsing. An address is
 * a family flag plus sixteen octets, which the factories fill, parse reads through inet_pton and
 * to_string prints. The to_json overloads build on one another: a counted list holds the list, the
 * list holds views, and a view holds its process and its addresses as text.
 */
#include "core/ports/models.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/base/enum_text.h"
#include "core/base/text.h"

namespace tarnwick::core {

std::string_view to_string(Protocol protocol) { return protocol == Protocol::Tcp ? "tcp" : "udp"; }

namespace {

// One table drives both to_string and parse_process_type, so the two directions cannot disagree. A
// new enumerator needs a row here and a larger array size.
constexpr EnumTexts kProcessTypes(std::array<std::pair<ProcessType, std::string_view>, 7>{{
    {ProcessType::NodeJs, "node_js"},
    {ProcessType::Python, "python"},
    {ProcessType::Docker, "docker"},
    {ProcessType::Database, "database"},
    {ProcessType::WebServer, "web_server"},
    {ProcessType::System, "system"},
    {ProcessType::Unknown, "unknown"},
}});

constexpr EnumTexts kMatchTargets(std::array<std::pair<MatchTarget, std::string_view>, 3>{{
    {MatchTarget::Name, "name"},
    {MatchTarget::Cmdline, "cmdline"},
    {MatchTarget::ExePath, "exe_path"},
}});

}  // namespace

std::string_view to_string(ProcessType type) { return kProcessTypes.name(type); }
Result<ProcessType> parse_process_type(std::string_view text) { return kProcessTypes.parse(text); }

std::string_view to_string(MatchTarget target) { return kMatchTargets.name(target); }
Result<MatchTarget> parse_match_target(std::string_view text) { return kMatchTargets.parse(text); }

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
  IpAddress address;
  // Only the first four octets are written; the other twelve keep their zero initial value.
  // Equality compares all sixteen, so they must be the same in every IPv4 address.
  std::copy(octets.begin(), octets.end(), address.octets_.begin());
  return address;
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> octets) {
  IpAddress address;
  address.v4_ = false;
  address.octets_ = octets;
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // No address text is longer than 45 characters; a NUL inside would end the C string early
  // and let what follows it pass unseen.
  if (text.empty() || text.size() > 45 || text.find('\0') != std::string_view::npos) return std::nullopt;
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  const std::string terminated(text);
  std::array<std::uint8_t, 4> v4_octets{};
  // inet_pton returns 1 only on success. Trying IPv4 first hides no IPv6 text, because every IPv6
  // form contains a colon.
  if (inet_pton(AF_INET, terminated.c_str(), v4_octets.data()) == 1) return v4(v4_octets);
  std::array<std::uint8_t, 16> v6_octets{};
  if (inet_pton(AF_INET6, terminated.c_str(), v6_octets.data()) == 1) return v6(v6_octets);
  return std::nullopt;
}

namespace {

void append_decimal(std::string& out, unsigned value) {
  // Callers pass single octets, at most three digits, so the conversion always fits and its error
  // code is not looked at.
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_dotted(std::string& out, const std::uint8_t* octets) {
  for (int i = 0; i < 4; ++i) {
    if (i != 0) out += '.';
    append_decimal(out, octets[i]);
  }
}

}  // namespace

std::string IpAddress::to_string() const {
  std::string out;
  if (v4_) {
    append_dotted(out, octets_.data());
    return out;
  }
  std::array<unsigned, 8> groups{};
  // Octets are in network order, high byte first: 0x20 and 0x01 make the group 0x2001.
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = octets_[2 * i] << 8 | octets_[2 * i + 1];

  // Mapped addresses are handled before the zero-run search, which would otherwise print their
  // last four octets as hexadecimal groups.
  const bool mapped =
      std::all_of(groups.begin(), groups.begin() + 5, [](unsigned g) { return g == 0; }) && groups[5] == 0xffff;
  if (mapped) {
    out = "::ffff:";
    append_dotted(out, octets_.data() + 12);
    return out;
  }

  // The first longest run of at least two zero groups becomes "::".
  int best_start = -1;
  int best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // The strict comparison keeps the earlier of two equal runs: 1:0:0:2:0:0:3:4 prints as
    // "1::2:0:0:3:4". A single zero group is never shortened.
    if (end - i >= 2 && end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }

  for (int i = 0; i < 8;) {
    if (i == best_start) {
      out += "::";
      i += best_length;
      continue;
    }
    // The group right after "::" gets no colon of its own. For 2001:db8:0:0:0:0:0:1 the run starts
    // at 2 with length 5, so group 7 follows directly and gives "2001:db8::1". Without a run
    // best_start stays -1 and neither comparison with it can match.
    if (i != 0 && i != best_start + best_length) out += ':';
    // A group is at most 0xffff, so four hexadecimal digits are enough; to_chars adds no
    // terminator and no leading zeros.
    char digits[4];
    auto end = std::to_chars(digits, digits + sizeof digits, groups[i], 16).ptr;
    out.append(digits, end);
    ++i;
  }
  return out;
}

bool PortFilter::matches(const PortView& view) const {
  // A list that is set but empty matches no port, unlike an unset one, which lets every port
  // through.
  if (ports && std::find(ports->begin(), ports->end(), view.port) == ports->end()) return false;
  // Both ends belong to the range; one whose first value is above its second matches nothing.
  if (port_range && !(port_range->first <= view.port && view.port <= port_range->second)) return false;
  if (process_name && text::to_lower(view.process.name).find(text::to_lower(*process_name)) == std::string::npos) {
    return false;
  }
  if (process_type && view.process.process_type != *process_type) return false;
  if (favorites_only && !view.is_favorite) return false;
  // An absent is_active does not compare equal to false, so a port of unknown state passes.
  if (active_only && view.is_active == false) return false;
  return true;
}

namespace {

template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
  // An absent value is written as null, so the member itself is always present.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// An object with room for `members`: growing an ordered object copies every member it holds,
// nested values included (their names are const, so they cannot be moved).
OrderedJson object_with_room(std::size_t members) {
  OrderedJson object = OrderedJson::object();
  object.get_ref<OrderedJson::object_t&>().reserve(members);
  return object;
}

}  // namespace

OrderedJson to_json(const ProcessInfo& process) {
  // Starting from an explicit array makes an empty command line come out as [] and not null.
  OrderedJson cmdline = OrderedJson::array();
  for (const std::string& argument : process.cmdline) cmdline.push_back(argument);

  // The figure matches the members set below and should grow with them; too small a one brings the
  // copying back.
  OrderedJson object = object_with_room(6);
  object["pid"] = process.pid;
  object["name"] = process.name;
  object["cmdline"] = std::move(cmdline);
  object["exe_path"] = optional_json(process.exe_path);
  object["uid"] = optional_json(process.uid);
  object["process_type"] = to_string(process.process_type);
  return object;
}

OrderedJson to_json(const PortView& view) {
  OrderedJson addresses = OrderedJson::array();
  for (const IpAddress& address : view.addresses) addresses.push_back(address.to_string());
  OrderedJson categories = OrderedJson::array();
  for (const Uuid& category : view.categories) categories.push_back(category.to_string());

  OrderedJson object = object_with_room(10);
  object["port"] = view.port;
  object["addresses"] = std::move(addresses);
  object["process"] = to_json(view.process);
  object["protocol"] = to_string(view.protocol);
  object["is_active"] = optional_json(view.is_active);
  object["is_favorite"] = view.is_favorite;
  object["is_watched"] = view.is_watched;
  object["categories"] = std::move(categories);
  // JSON has no notation for NaN or infinity, so such a figure is written as null.
  object["cpu_usage"] = std::isfinite(view.cpu_usage) ? OrderedJson(view.cpu_usage) : OrderedJson(nullptr);
  object["memory_bytes"] = view.memory_bytes;
  return object;
}

OrderedJson to_json(const std::vector<PortView>& views) {
  OrderedJson array = OrderedJson::array();
  for (const PortView& view : views) array.push_back(to_json(view));
  return array;
}

OrderedJson to_json_with_count(const std::vector<PortView>& views) {
  OrderedJson object = object_with_room(2);
  object["ports"] = to_json(views);
  object["count"] = static_cast<std::uint64_t>(views.size());
  return object;
}

}  // namespace tarnwick::core
