/*
 * Decides the type of a process by running an ordered list of regular expressions over its name,
 * command line or executable path. Rules are compiled when they are added, and detection walks
 * them in that order and stops at the first hit. The order of the built-in table is therefore part
 * of the result.
 */
#include "core/ports/process_type.h"

#include <re2/re2.h>

#include <string>

#include "core/base/log.h"

namespace tarnwick::core {

namespace {

constexpr std::string_view kLogTarget = "tarnwick_core::process_type";

struct BuiltinRule {
  MatchTarget target;
  std::string_view pattern;
  ProcessType type;
};

// Name patterns are anchored at both ends, so "node18" is not taken for node; command-line
// patterns may hit anywhere. A command line with "node_modules" is decided by the second rule,
// before the name rules for Python or nginx get a turn. "run.py --port" matches the `.py` rule,
// while "pyfile.pyc" does not, as a blank or the end must follow.
constexpr BuiltinRule kBuiltinRules[] = {
    {MatchTarget::Name, R"(^node(js)?(\.exe)?$)", ProcessType::NodeJs},
    {MatchTarget::Cmdline, R"(node_modules)", ProcessType::NodeJs},
    {MatchTarget::Name, R"(^python[0-9.]*(\.exe)?$)", ProcessType::Python},
    {MatchTarget::Cmdline, R"(\.py(\s|$))", ProcessType::Python},
    {MatchTarget::Name, R"(^(uvicorn|gunicorn|uwsgi)(\.exe)?$)", ProcessType::Python},
    {MatchTarget::Name, R"(^(docker|containerd|dockerd)(\.exe)?$)", ProcessType::Docker},
    {MatchTarget::Name, R"(^docker-proxy(\.exe)?$)", ProcessType::Docker},
    {MatchTarget::Name, R"(^runc(\.exe)?$)", ProcessType::Docker},
    {MatchTarget::Name, R"(^(mysqld?|postgres|redis-server|mongod|mariadbd?)(\.exe)?$)", ProcessType::Database},
    {MatchTarget::Name, R"(^(sqlite3?|clickhouse|cockroach)(\.exe)?$)", ProcessType::Database},
    {MatchTarget::Name, R"(^(nginx|apache2?|httpd|caddy)(\.exe)?$)", ProcessType::WebServer},
    {MatchTarget::Name, R"(^(systemd|launchd|init|sshd)$)", ProcessType::System},
    {MatchTarget::Name, R"(^(NetworkManager|dnsmasq|avahi-daemon)$)", ProcessType::System},
};

// An empty argument still gets its separator: "a", "", "b" gives two blanks between a and b.
std::string join_cmdline(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) joined += ' ';
    joined += arguments[i];
  }
  return joined;
}

}  // namespace

ProcessTypeDetector ProcessTypeDetector::with_builtin_rules() {
  ProcessTypeDetector detector;
  for (const BuiltinRule& rule : kBuiltinRules) detector.add_rule_internal(rule.pattern, rule.type, rule.target);
  return detector;
}

void ProcessTypeDetector::add_rule_internal(std::string_view pattern, ProcessType type, MatchTarget target) {
  // Without posix_syntax, "^" and "$" bind to the whole text; errors go to our log, not stderr.
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  // Pointer and length are passed on, as a string_view need not end in a NUL.
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  // A pattern that failed to compile must not reach `rules_`, since `detect` uses the stored
  // expressions without checking them.
  if (!regex->ok()) {
    log::warn(kLogTarget, "Failed to compile built-in pattern '" + std::string(pattern) + "': " + regex->error());
    return;
  }
  rules_.push_back({std::move(regex), type, target});
}

ProcessType ProcessTypeDetector::detect(const ProcessInfo& process) const {
  // Joined once, before the loop; `text` may point into it, so it has to outlive the matching.
  const std::string cmdline = join_cmdline(process.cmdline);
  for (const Rule& rule : rules_) {
    std::string_view text;
    switch (rule.target) {
      case MatchTarget::Name:
        text = process.name;
        break;
      case MatchTarget::Cmdline:
        text = cmdline;
        break;
      case MatchTarget::ExePath:
        // An absent path is matched as empty text, so a pattern such as "^$" does hit it.
        text = process.exe_path ? std::string_view(*process.exe_path) : std::string_view();
        break;
    }
    // Searches for the pattern anywhere in the text; a rule for the whole text needs its own "^"
    // and "$".
    if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *rule.regex)) return rule.type;
  }
  return ProcessType::Unknown;
}

}  // namespace tarnwick::core
