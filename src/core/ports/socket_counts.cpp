#include "core/ports/socket_counts.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_read.h"
#include "core/system/proc_text.h"

namespace tarnwick::core {
namespace {

// The number after "inuse" on the line that `label` starts ("UDP:"), in `text`.
std::optional<std::uint64_t> in_use(std::string_view text, std::string_view label) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::vector<std::string_view> fields = proc::fields(line);
    if (fields.size() >= 3 && fields[0] == label && fields[1] == "inuse") return proc::to_u64(fields[2]);
  }
  return std::nullopt;
}

struct CountFile {
  const char* path;
  std::string_view tcp;  // the labels of its lines
  std::string_view udp;
  bool may_be_missing;  // a kernel without IPv6 has no sockstat6, and no IPv6 sockets either
};

constexpr CountFile kCountFiles[] = {
    {"/proc/net/sockstat", "TCP:", "UDP:", false},
    {"/proc/net/sockstat6", "TCP6:", "UDP6:", true},
};

// Adds the counts of `file` to `counts`.
Result<void> add_counts(const CountFile& file, std::string& text, SocketCounts& counts) {
  const std::string failure = std::string("cannot count the sockets in ") + file.path + ": ";
  if (auto read = read_file_into(file.path, text); !read) {
    if (file.may_be_missing && read.error().code() == ENOENT) return {};
    return fail(Error::scan_failed(failure + read.error().to_string()));
  }
  const auto tcp = in_use(text, file.tcp);
  const auto udp = in_use(text, file.udp);
  if (!tcp || !udp) {
    return fail(Error::scan_failed(failure + "no \"" + std::string(tcp ? file.udp : file.tcp) + " inuse\" count"));
  }
  counts.tcp += *tcp;
  counts.udp += *udp;
  return {};
}

}  // namespace

Result<SocketCounts> read_socket_counts() {
  SocketCounts counts;
  std::string text;
  for (const CountFile& file : kCountFiles) {
    if (auto added = add_counts(file, text, counts); !added) return fail(std::move(added).error());
  }
  return counts;
}

}  // namespace tarnwick::core
