/*
 * Parses launchctl's domain and service targets strictly: the whole text must match, and the uid
 * must be the caller's. parse_service_target cuts the text at the slash after the uid and hands
 * the front to parse_domain, so both forms share the same uid checks and errors.
 */
#include "launchctl/target.h"

#include <charconv>

#include "launchctl/job.h"

namespace tarnwick::launchctl {

Outcome<uid_t> parse_domain(std::string_view text, uid_t current_uid) {
  constexpr std::string_view kPrefix = "gui/";
  const Failure unknown =
      failure("Unrecognized target specifier \"" + std::string(text) + "\": expected gui/<uid>", kUsageExit);
  if (!text.starts_with(kPrefix)) return core::fail(unknown);
  const std::string_view digits = text.substr(kPrefix.size());
  unsigned long uid = 0;
  // Parsing as unsigned rejects a minus sign; "501x" stops at the 'x', which the check on `end`
  // below catches.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return core::fail(unknown);
  // Compared at full width before the cast, so a number too large for uid_t cannot wrap round to
  // the caller's uid.
  if (uid != current_uid) {
    return core::fail(failure("Domain \"" + std::string(text) + "\" belongs to another user: only gui/" +
                                  std::to_string(current_uid) + " can be managed by this user",
                              1));
  }
  return static_cast<uid_t>(uid);
}

Outcome<ServiceTarget> parse_service_target(std::string_view text, uid_t current_uid) {
  // Starts past the four characters of "gui/". In "gui/501/a/b" it finds index 7, leaving "a/b" as
  // the label, which is then refused for its slash.
  const auto slash = text.find('/', 4);
  if (!text.starts_with("gui/") || slash == std::string_view::npos) {
    return core::fail(
        failure("Unrecognized target specifier \"" + std::string(text) + "\": expected gui/<uid>/<label>", kUsageExit));
  }
  auto uid = parse_domain(text.substr(0, slash), current_uid);
  if (!uid) return core::fail(std::move(uid).error());
  const std::string_view label = text.substr(slash + 1);
  if (!is_valid_label(label)) {
    return core::fail(failure(
        "Invalid label \"" + std::string(label) + "\": only letters, digits, '.', '_' and '-', not first '.' or '-'",
        kUsageExit));
  }
  return ServiceTarget{*uid, std::string(label)};
}

}  // namespace tarnwick::launchctl
