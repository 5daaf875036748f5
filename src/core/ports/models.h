#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/base/uuid.h"

// The data model of listening ports and the processes that hold them.
namespace tarnwick::core {

enum class Protocol { Tcp, Udp };
std::string_view to_string(Protocol protocol);  // "tcp", "udp"

enum class ProcessType { NodeJs, Python, Docker, Database, WebServer, System, Unknown };
std::string_view to_string(ProcessType type);  // "node_js", ..., "unknown"
// Accepts exactly the seven texts (case-sensitive); otherwise a `Serialization` error naming
// the text and the accepted ones.
Result<ProcessType> parse_process_type(std::string_view text);

// Which text of a process a detection rule looks at.
enum class MatchTarget { Name, Cmdline, ExePath };
std::string_view to_string(MatchTarget target);  // "name", "cmdline", "exe_path"
Result<MatchTarget> parse_match_target(std::string_view text);

// An IPv4 or IPv6 address.
class IpAddress {
 public:
  static IpAddress v4(std::array<std::uint8_t, 4> octets);
  static IpAddress v6(std::array<std::uint8_t, 16> octets);
  // Dotted decimal IPv4 (exactly four decimal octets, no leading zeros) or any textual IPv6
  // form, an embedded IPv4 tail included; no zone ids, no brackets, nothing around it.
  static std::optional<IpAddress> parse(std::string_view text);

  bool is_v4() const { return v4_; }
  const std::array<std::uint8_t, 16>& octets() const { return octets_; }  // IPv4: first four

  // Dotted decimal for IPv4; RFC 5952 for IPv6, IPv4-mapped as "::ffff:a.b.c.d".
  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  bool v4_ = true;
  std::array<std::uint8_t, 16> octets_{};
};

struct ProcessInfo {
  std::uint32_t pid = 0;
  // When the process started, in clock ticks since boot; absent when the scan found no such
  // process in the process table. With `pid` it tells this process from a later one given the
  // same id, so it takes part in equality. Not part of the JSON form.
  std::optional<std::uint64_t> start_time;
  std::string name;
  std::vector<std::string> cmdline;
  std::optional<std::string> exe_path;
  std::optional<std::uint32_t> uid;
  ProcessType process_type = ProcessType::Unknown;

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// One listening endpoint group of one process, keyed within a scan by (pid, port, protocol).
struct PortView {
  std::uint16_t port = 0;
  std::vector<IpAddress> addresses;
  ProcessInfo process;
  Protocol protocol = Protocol::Tcp;
  std::optional<bool> is_active;
  bool is_favorite = false;
  bool is_watched = false;
  std::vector<Uuid> categories;
  float cpu_usage = 0.0f;
  std::uint64_t memory_bytes = 0;

  friend bool operator==(const PortView&, const PortView&) = default;
};

// One accepted line of `lsof` output.
struct LsofEntry {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  IpAddress address;
  Protocol protocol = Protocol::Tcp;

  friend bool operator==(const LsofEntry&, const LsofEntry&) = default;
};

// Optional criteria on a port list; every criterion that is set must hold.
struct PortFilter {
  std::optional<std::vector<std::uint16_t>> ports;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> port_range;  // inclusive
  std::optional<std::string> process_name;                            // case-insensitive substring of the name
  std::optional<ProcessType> process_type;
  bool favorites_only = false;
  bool active_only = false;  // only an explicit `is_active` false fails

  bool matches(const PortView& view) const;
};

// The declared JSON form: members in field order, `cpu_usage` as a 32-bit float. The process's
// start time is not written: peers read exactly these members.
OrderedJson to_json(const ProcessInfo& process);
OrderedJson to_json(const PortView& view);
OrderedJson to_json(const std::vector<PortView>& views);
// The list with its length: {"ports": [...], "count": n}.
OrderedJson to_json_with_count(const std::vector<PortView>& views);

}  // namespace tarnwick::core
