#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/ports/models.h"

namespace re2 {
class RE2;
}

// Classifies the process behind a port into a coarse `ProcessType`.
namespace tarnwick::core {

// An ordered list of rules; the first rule whose pattern is found in its target text decides.
// Once built it is only read, so one detector may be shared between threads.
class ProcessTypeDetector {
 public:
  // The thirteen built-in rules, in priority order.
  static ProcessTypeDetector with_builtin_rules();

  // Appends a rule matched case-insensitively. A pattern that does not compile is left out
  // with a warning; the detector keeps the rules it has.
  void add_rule_internal(std::string_view pattern, ProcessType type, MatchTarget target);

  // The type of the first matching rule, `Unknown` when none matches.
  ProcessType detect(const ProcessInfo& process) const;

 private:
  struct Rule {
    std::shared_ptr<const re2::RE2> regex;  // shared: copies of a detector reuse the compiled form
    ProcessType type;
    MatchTarget target;
  };
  std::vector<Rule> rules_;
};

}  // namespace tarnwick::core
