/*
 * Turns raw /proc text into typed values without opening any file itself. The fields and to_u64
 * functions cut text at blanks and read strict decimal numbers; parse_stat and parse_status_uid
 * build on both, while split_cmdline works on NUL-separated bytes. The two parsers return nothing
 * when the structure they need is missing.
 */
#include "core/system/proc_text.h"

#include <charconv>

namespace tarnwick::core::proc {
namespace {

// The fields of /proc/<pid>/stat that are read, by the numbers proc(5) gives them (the pid is
// field 1, the name in parentheses field 2).
enum class StatField : std::size_t { State = 3, Ppid = 4, Utime = 14, Stime = 15, Starttime = 22, Rss = 24 };
constexpr std::size_t kFirstFieldAfterName = 3;

// Position in the list that begins after the name: Starttime, field 22, is at 22 - 3 = 19.
constexpr std::size_t index(StatField field) { return static_cast<std::size_t>(field) - kFirstFieldAfterName; }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// A run of separators counts as one, so no field is empty. The views point into the text, which
// must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (i > start) found.push_back(text.substr(start, i - start));
  }
  return found;
}

std::optional<std::uint64_t> to_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end is compared to refuse "12ab"; empty text,
  // a minus sign or an overflow is already an error.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<StatFields> parse_stat(std::string_view text) {
  const auto open_paren = text.find('(');
  // The name may hold parentheses itself, so the last one ends it: "7 (a) b) S 1" has the name "a)
  // b".
  const auto close_paren = text.rfind(')');
  if (open_paren == std::string_view::npos || close_paren == std::string_view::npos || close_paren < open_paren) {
    return std::nullopt;
  }
  const std::vector<std::string_view> after_name = fields(text.substr(close_paren + 1));
  // Rss has the highest index in use, 21, so this one check covers all the lookups below.
  if (after_name.size() <= index(StatField::Rss)) return std::nullopt;
  // A field that is not an unsigned number counts as 0 and does not fail the whole parse.
  auto number = [&after_name](StatField field) { return to_u64(after_name[index(field)]).value_or(0); };
  StatFields stat;
  stat.comm = std::string(text.substr(open_paren + 1, close_paren - open_paren - 1));
  stat.state = after_name[index(StatField::State)].front();
  stat.ppid = number(StatField::Ppid);
  stat.utime = number(StatField::Utime);
  stat.stime = number(StatField::Stime);
  stat.start_time = number(StatField::Starttime);
  stat.rss = number(StatField::Rss);
  return stat;
}

std::optional<std::uint32_t> parse_status_uid(std::string_view text) {
  const auto uid_line = text.find("\nUid:");
  if (uid_line == std::string_view::npos) return std::nullopt;
  // Skips the 5 bytes of the key; the first number after it is the real user id.
  const auto uid_fields = fields(text.substr(uid_line + 5, 64));
  if (uid_fields.empty()) return std::nullopt;
  const auto uid = to_u64(uid_fields[0]);
  if (!uid) return std::nullopt;
  return static_cast<std::uint32_t>(*uid);
}

std::vector<std::string> split_cmdline(std::string_view bytes) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    // Empty arguments are kept: the bytes of "a", NUL, NUL, "b", NUL give "a", "" and "b", and the
    // last NUL adds nothing.
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace tarnwick::core::proc
