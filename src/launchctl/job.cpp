/*
 * Turns a parsed property list into a `Job`, or into a failure at the first entry that does not
 * fit. `job_from_plist` reads the keys in a fixed order, required ones first, through small
 * helpers that look a key up, check its type and supply the default when it is absent. Since NULs,
 * relative output paths and odd labels are refused here, code that receives the `Job` need not
 * check for them again.
 */
#include "launchctl/job.h"

#include <algorithm>

namespace tarnwick::launchctl {
namespace {

// Linear search in list order, so the first entry wins if a key is repeated. The pointer refers
// into `dict` and lasts only as long as it does; null means the key is absent.
const PlistValue* find(const PlistDict& dict, std::string_view key) {
  for (const PlistEntry& entry : dict) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

// A NUL would cut the text short wherever it is passed on as a C string, such as a program
// argument or a path.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// An absent key counts as false, while a present key of another type is an error:
// <string>yes</string> is refused rather than read as true.
Outcome<bool> boolean(const PlistDict& dict, std::string_view key) {
  const PlistValue* value = find(dict, key);
  if (value == nullptr) return false;
  if (const bool* b = value->boolean()) return *b;
  return core::fail(failure(std::string(key) + " must be <true/> or <false/>"));
}

// Three results are kept apart: an empty optional for an absent key, the path for a good one, and
// a failure for a wrong type or a path that is empty, relative or holds a NUL.
Outcome<std::optional<std::string>> absolute_path(const PlistDict& dict, std::string_view key) {
  const PlistValue* value = find(dict, key);
  if (value == nullptr) return std::optional<std::string>();
  const std::string* path = value->string();
  if (path == nullptr) return core::fail(failure(std::string(key) + " must be a <string>"));
  if (path->empty() || path->front() != '/' || has_nul(*path))
    return core::fail(failure(std::string(key) + " must be an absolute path"));
  return std::optional<std::string>(*path);
}

}  // namespace

bool is_valid_label(std::string_view label) {
  // A leading '-' would reach systemctl as an option.
  if (label.empty() || label.size() > 200 || label.front() == '.' || label.front() == '-') return false;
  // Plain ASCII ranges rather than isalnum, so the answer does not depend on the locale and each
  // byte of a UTF-8 letter such as "é" is refused.
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

Outcome<Job> job_from_plist(const PlistValue& plist) {
  const PlistDict* dict = plist.dict();
  if (dict == nullptr) return core::fail(failure(std::string("the property list must hold a <dict>")));
  Job job;

  const PlistValue* label = find(*dict, "Label");
  if (label == nullptr || label->string() == nullptr)
    return core::fail(failure(std::string("Label must be a <string>")));
  if (!is_valid_label(*label->string())) {
    return core::fail(failure("Label \"" + *label->string() +
                              "\" must hold only letters, digits, '.', '_' and '-', and not begin with '.' or '-'"));
  }
  job.label = *label->string();

  const PlistValue* arguments = find(*dict, "ProgramArguments");
  if (arguments == nullptr || arguments->array() == nullptr || arguments->array()->empty()) {
    return core::fail(failure(std::string("ProgramArguments must be an <array> of at least one <string>")));
  }
  for (const PlistValue& argument : *arguments->array()) {
    if (argument.string() == nullptr || has_nul(*argument.string())) {
      return core::fail(failure(std::string("ProgramArguments must hold only <string> values")));
    }
    job.program_arguments.push_back(*argument.string());
  }
  // Only the program itself has to be non-empty; later arguments may be empty strings. front() is
  // valid because an empty array was turned away above.
  if (job.program_arguments.front().empty())
    return core::fail(failure(std::string("ProgramArguments must begin with the program")));

  auto run_at_load = boolean(*dict, "RunAtLoad");
  // This tests whether the read succeeded, not the flag: a list that says <false/> passes here and
  // the value is taken on the next line.
  if (!run_at_load) return core::fail(std::move(run_at_load).error());
  job.run_at_load = *run_at_load;
  auto keep_alive = boolean(*dict, "KeepAlive");
  if (!keep_alive) return core::fail(std::move(keep_alive).error());
  job.keep_alive = *keep_alive;

  auto stdout_path = absolute_path(*dict, "StandardOutPath");
  if (!stdout_path) return core::fail(std::move(stdout_path).error());
  job.stdout_path = std::move(*stdout_path);
  auto stderr_path = absolute_path(*dict, "StandardErrorPath");
  if (!stderr_path) return core::fail(std::move(stderr_path).error());
  job.stderr_path = std::move(*stderr_path);

  if (const PlistValue* environment = find(*dict, "EnvironmentVariables")) {
    if (environment->dict() == nullptr)
      return core::fail(failure(std::string("EnvironmentVariables must be a <dict>")));
    for (const PlistEntry& entry : *environment->dict()) {
      // The environment is handed over as name=value text, where the first '=' ends the name. A
      // name "A=B" with value "1" would read back as A set to "B=1". Values may hold '=' freely.
      if (entry.key.empty() || entry.key.find('=') != std::string::npos || has_nul(entry.key)) {
        return core::fail(failure("EnvironmentVariables: \"" + entry.key + "\" is no variable name"));
      }
      if (entry.value.string() == nullptr || has_nul(*entry.value.string())) {
        return core::fail(failure("EnvironmentVariables: " + entry.key + " must be a <string>"));
      }
      job.environment.emplace_back(entry.key, *entry.value.string());
    }
  }
  return job;
}

}  // namespace tarnwick::launchctl
