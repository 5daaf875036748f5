/*
 * Pins down the text helpers and the UUID type with literal inputs and expected results. The text
 * cases cover full case mapping, white space beyond ASCII, empty pieces between separators and
 * bytes that do not decode. The UUID cases send several spellings through parsing to one canonical
 * output, then inspect generated ids.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

#include "core/base/uuid.h"

namespace tarnwick::core {
namespace {

TEST(TextTest, CaseMappingsAreFullUnicode) {
  EXPECT_EQ(text::to_lower("NODE"), "node");
  EXPECT_EQ(text::to_lower("ÄRGER"), "ärger");
  EXPECT_EQ(text::to_upper("straße"), "STRASSE");
  EXPECT_EQ(text::to_upper("post"), "POST");
}

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("  \t/tmp/x \n"), "/tmp/x");
  // The ideographic space and the no-break space both have the White_Space property, so both go.
  EXPECT_EQ(text::trim("\u3000GET\u00a0"), "GET");
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim("a b"), "a b");
  EXPECT_EQ(text::trim_end("  a b \u3000\r\n"), "  a b");
  EXPECT_EQ(text::trim_end("\t "), "");
}

TEST(TextTest, SplitWhiteSpaceCountsEverySeparator) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(text::split_white_space("a  b\u3000c"), (Parts{"a", "", "b", "c"}));
  // The double blank uses up the second piece, so the third takes the rest unsplit.
  EXPECT_EQ(text::split_white_space("a  b c d", 3), (Parts{"a", "", "b c d"}));
  EXPECT_EQ(text::split_white_space(" x", 3), (Parts{"", "x"}));
  // Empty input still gives one empty piece, not an empty list.
  EXPECT_EQ(text::split_white_space("", 3), (Parts{""}));
  EXPECT_EQ(text::split_white_space("a b", 1), (Parts{"a b"}));
  // A byte that is not UTF-8 is no separator.
  EXPECT_EQ(text::split_white_space("a\xff b"), (Parts{"a\xff", "b"}));
}

TEST(TextTest, LossyDecodingReplacesIllFormedSequences) {
  EXPECT_TRUE(text::is_valid_utf8("端口"));
  EXPECT_FALSE(text::is_valid_utf8("a\xff"));
  EXPECT_EQ(text::from_utf8_lossy("a\xffz"), "a\uFFFDz");
  // A three-byte sequence cut short after two bytes is one ill-formed run, hence one replacement
  // character.
  EXPECT_EQ(text::from_utf8_lossy("\xe2\x82"), "\uFFFD");
}

TEST(TextTest, DebugQuoteEscapesLikeAPathInAMessage) {
  EXPECT_EQ(text::debug_quote("/tmp/a b"), "\"/tmp/a b\"");
  EXPECT_EQ(text::debug_quote("q\"\\\n\x1b"), "\"q\\\"\\\\\\n\\u{1b}\"");
  EXPECT_EQ(text::debug_quote("bad\xff"), "\"bad\\xFF\"");
}

TEST(UuidTest, ParsesStandardFormsAndWritesLowerHyphenated) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* form : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto id = Uuid::parse(form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(id->to_string(), canonical);
  }
  // In order: empty, one digit short, a wrong character in a hyphen's place, and a letter that is
  // not hexadecimal.
  for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
                          "g7e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(UuidTest, NewIdsAreRandomVersion4) {
  Uuid a = Uuid::new_v4();
  Uuid b = Uuid::new_v4();
  EXPECT_NE(a, b);
  const std::string text = a.to_string();
  // Index 14 holds the version digit; index 19 holds the variant, whose top bits 10 allow only 8,
  // 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::core
