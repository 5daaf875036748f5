#include "gui/capability.h"

#include <gtest/gtest.h>

namespace tarnwick::gui {
namespace {

TEST(Capability, OpensOnlyMailTelephoneAndWebAddresses) {
  using namespace std::literals;
  struct Case {
    std::string_view address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/releases", true},
      {"http://host", true},
      {"mailto:dev@example.org", true},
      {"tel:12345", true},
      {"https://", false},   // nothing after the scheme
      {"https://x", false},  // the pattern wants one more character after a word character
      {"file:///etc/passwd", false},
      {"/home/user/notes.txt", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"HTTPS://example.org", false},  // the pattern is case-sensitive
      {" https://example.org", false},
      {"https://a.example\nfile:///etc/passwd", false},
      {"https://example.org/\0 --help"sv, false},  // the opener would see the address cut at the NUL
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(open_allowed(c.address), c.allowed) << c.address;
}

TEST(Capability, CoversOnlyTheMainWindowAndThePopover) {
  EXPECT_TRUE(window_covered("main"));
  EXPECT_TRUE(window_covered("popover"));
  EXPECT_FALSE(window_covered("Main"));
  EXPECT_FALSE(window_covered("other"));
}

}  // namespace
}  // namespace tarnwick::gui
