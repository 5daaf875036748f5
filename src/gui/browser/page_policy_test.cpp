#include "gui/browser/page_policy.h"

#include <gtest/gtest.h>

namespace tarnwick::gui::browser {
namespace {

TEST(PagePolicy, EachInlineStyleBlockGetsTheHashOfItsText) {
  EXPECT_EQ(inline_style_sources("<p>no style</p>"), std::vector<std::string>{});
  // SHA-256 of "" and of "a", as the browser computes them over the block's text.
  EXPECT_EQ(inline_style_sources("<style></style><style>a</style><style>unclosed"),
            (std::vector<std::string>{"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
                                      "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='"}));
}

}  // namespace
}  // namespace tarnwick::gui::browser
