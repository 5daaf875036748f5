/*
 * Tests the range checks on idle settings and the compiled name patterns, mostly with tables of
 * inputs and expected results. Validation cases sit on and just outside each limit, and some break
 * two rules at once to pin down which error is reported. The pattern tests cover matching, list
 * order, the automatic flag and compile errors.
 */
#include "core/idle/rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::core {
namespace {

// Reduces a result to one string so that the table can compare it directly: an empty string stands
// for success. The error kind is checked on the way.
std::string validation_text(const IdleConfig& config) {
  auto result = validate(config);
  if (result) return "";
  EXPECT_EQ(result.error().kind(), Error::Kind::ConfigError);
  return result.error().message();
}

TEST(IdleValidateTest, RangesAreInclusiveAndCheckedInOrder) {
  const std::string global = "global_timeout_secs must be between 10 and 86400";
  const std::string multiplier = "power_saving_multiplier must be between 0.1 and 2.0";
  const std::string cpu = "cpu_threshold must be between 0.0 and 100.0";
  // NaN compares false with everything, so a check written as "below low or above high" would let
  // it through. The table expects it to be refused.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    IdleConfig config;
    std::string expected;
  };
  // The nextafter case is the closest float below 0.1f and must fail, while 0.1f itself passes,
  // which shows that the bound is exact. In the last two cases two settings are wrong: a timeout
  // of 5 is reported ahead of a CPU threshold of 200, and a multiplier of 3.0 is also reported
  // ahead of it.
  const Case cases[] = {
      {IdleConfig{}, ""},
      {IdleConfig{.global_timeout_secs = 10}, ""},
      {IdleConfig{.global_timeout_secs = 86400}, ""},
      {IdleConfig{.global_timeout_secs = 9}, global},
      {IdleConfig{.global_timeout_secs = 86401}, global},
      {IdleConfig{.power_saving_multiplier = 0.1f}, ""},
      {IdleConfig{.power_saving_multiplier = 2.0f}, ""},
      {IdleConfig{.power_saving_multiplier = 2.5f}, multiplier},
      {IdleConfig{.power_saving_multiplier = std::nextafter(0.1f, 0.0f)}, multiplier},
      {IdleConfig{.power_saving_multiplier = nan}, multiplier},
      {IdleConfig{.cpu_threshold = 0.0f}, ""},
      {IdleConfig{.cpu_threshold = 100.0f}, ""},
      {IdleConfig{.cpu_threshold = -0.5f}, cpu},
      {IdleConfig{.cpu_threshold = 100.5f}, cpu},
      {IdleConfig{.cpu_threshold = nan}, cpu},
      // Zero timeouts, a zero grace period and any network threshold need no range.
      {IdleConfig{.port_timeouts = {{3000, 0}},
                  .process_timeouts = {{"node", 0}},
                  .grace_period_secs = 0,
                  .network_threshold = 0},
       ""},
      // The first failing check decides.
      {IdleConfig{.global_timeout_secs = 5, .cpu_threshold = 200.0f}, global},
      {IdleConfig{.cpu_threshold = 200.0f, .power_saving_multiplier = 3.0f}, multiplier},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index in the message identifies the failing row, as the loop carries on after a
    // mismatch.
    EXPECT_EQ(validation_text(cases[i].config), cases[i].expected) << "case " << i;
  }
}

TEST(CompiledRulesTest, PatternsMatchCaseSensitivelyAnywhereInTheName) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  // The anchored pattern "^node$" refuses "nodemon", which plain "node" accepts. "Node" refuses
  // both lower-case names, and the empty pattern matches anything.
  const Case cases[] = {
      {"node", "node", true},     {"node", "nodemon", true},    {"node", "my-node-app", true},
      {"^node$", "node", true},   {"^node$", "nodemon", false}, {"Node", "node", false},
      {"Node", "nodemon", false}, {"py.*3", "python3", true},   {"", "anything", true},
  };
  for (const Case& c : cases) {
    // The same pattern goes into both lists, so one expected value checks both lookups.
    auto rules = CompiledRules::create({c.pattern}, {c.pattern}, {});
    ASSERT_TRUE(rules) << rules.error().to_string();
    EXPECT_EQ(rules->whitelisted(c.name), c.matches) << c.pattern << " on " << c.name;
    EXPECT_EQ(rules->blacklist_match(c.name) != nullptr, c.matches) << c.pattern << " on " << c.name;
  }
}

TEST(CompiledRulesTest, BlacklistRulesKeepOrderAndTakeTheirFlagFromExactTexts) {
  // Only the middle pattern has its exact text in the automatic list. "java " with a trailing
  // blank differs from "java" and must not set the flag.
  auto rules = CompiledRules::create({}, {"redis", "^redis-server$", "java"}, {"^redis-server$", "java "});
  ASSERT_TRUE(rules) << rules.error().to_string();
  // An assertion, because the lines below index into the list and would read past its end if it
  // were shorter.
  ASSERT_EQ(rules->blacklist.size(), 3u);
  EXPECT_FALSE(rules->blacklist[0].auto_terminate);
  EXPECT_TRUE(rules->blacklist[1].auto_terminate);
  EXPECT_FALSE(rules->blacklist[2].auto_terminate) << "a text with an extra blank is not the pattern";

  // The first matching rule in list order decides, even when a later one is automatic.
  EXPECT_EQ(rules->blacklist_match("redis-server"), &rules->blacklist[0]);
  // Comparing addresses proves which rule was returned, not merely that some rule matched.
  EXPECT_EQ(rules->blacklist_match("java"), &rules->blacklist[2]);
  EXPECT_EQ(rules->blacklist_match("postgres"), nullptr);
  EXPECT_FALSE(rules->whitelisted("redis-server"));
}

TEST(CompiledRulesTest, BadPatternNamesItselfAndTheBlacklistIsCompiledFirst) {
  // The first whitelist entry is valid, so the error has to name the second one.
  auto white = CompiledRules::create({"ok", "("}, {}, {});
  ASSERT_FALSE(white);
  EXPECT_EQ(white.error().kind(), Error::Kind::ConfigError);
  EXPECT_EQ(white.error().message(), "无效的正则表达式 '(': missing ): (");

  // Both lists hold a bad pattern, and the blacklist's must be the one reported. Only the start of
  // the message is compared, which leaves out the regex engine's own wording.
  auto both = CompiledRules::create({"("}, {"[a-"}, {});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message().rfind("无效的正则表达式 '[a-': ", 0), 0u) << both.error().message();

  // Backreferences are not part of the syntax.
  EXPECT_FALSE(CompiledRules::create({R"((a)\1)"}, {}, {}));
}

}  // namespace
}  // namespace tarnwick::core
