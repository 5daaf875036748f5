/*
 * Checks both target parsers as the user with uid 501: what is accepted, and which of two exit
 * codes a refusal carries, 1 for a well-formed target of another user and 64 for a malformed one.
 */
#include "launchctl/target.h"

#include <gtest/gtest.h>

namespace tarnwick::launchctl {
namespace {

TEST(TargetTest, TheCallersOwnDomainAndServicesAreAccepted) {
  // A failure would give 0 here, which cannot pass for 501.
  EXPECT_EQ(parse_domain("gui/501", 501).value_or(0), 501u);
  auto target = parse_service_target("gui/501/com.tarnwick.daemon", 501);
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->label, "com.tarnwick.daemon");
  EXPECT_EQ(target->text(), "gui/501/com.tarnwick.daemon");
}

TEST(TargetTest, AnotherUsersDomainIsRefusedWithExitOne) {
  // The service target's label is valid, so only the uid can cause the refusal.
  const Failure refusals[] = {parse_domain("gui/0", 501).error(),
                              parse_service_target("gui/0/com.tarnwick.daemon", 501).error()};
  for (const Failure& refused : refusals) {
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.message.find("belongs to another user: only gui/501"), std::string::npos) << refused.message;
  }
}

TEST(TargetTest, MalformedTargetsAreUsageErrors) {
  // These fail at the prefix, on an empty or non-numeric uid, or on characters left after it.
  for (const char* text : {"gui/", "gui/x", "user/501", "gui/501x", "gui/-1", "system", ""}) {
    auto domain = parse_domain(text, 501);
    ASSERT_FALSE(domain) << text;
    EXPECT_EQ(domain.error().exit_code, 64) << text;
  }
  // In turn: no slash after the uid, an empty label, two labels with a slash in them, and a uid
  // that parse_domain rejects.
  for (const char* text : {"gui/501", "gui/501/", "gui/501/a/b", "gui/501/../x", "gui/x/label"}) {
    auto target = parse_service_target(text, 501);
    ASSERT_FALSE(target) << text;
    EXPECT_EQ(target.error().exit_code, 64) << text;
  }
}

}  // namespace
}  // namespace tarnwick::launchctl
