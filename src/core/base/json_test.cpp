/*
 * Checks the compact writer's escaping, UTF-8 repair, member order and float text, then the
 * nesting limit of parse_within. The parsing cases sit in one table that pairs a text with its
 * expected refusal, or with none when it must parse.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {
namespace {

TEST(CompactJsonTest, EscapesOnlyWhatJsonRequiresAndRepairsBadUtf8) {
  // The slash, the é and the byte 0x7F must come out unescaped; the quotation mark, the backslash
  // and the control characters must not.
  EXPECT_EQ(compact_json(nlohmann::json{{"k", "a\"b\\c\n\x01/é\x7f"}}), "{\"k\":\"a\\\"b\\\\c\\n\\u0001/é\x7f\"}");
  EXPECT_EQ(compact_json(nlohmann::json("bad\xff")), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(compact_json(nlohmann::json(static_cast<double>(0.1f))), "0.10000000149011612");
}

TEST(CompactJsonTest, DeclaredRecordsKeepTheirOrderAndTheirShortFloats) {
  OrderedJson record = OrderedJson::object();
  record["z"] = 0.1f;
  record["a"] = "bad\xff";
  record["m"] = OrderedJson::array({12.0f, nullptr});
  const std::string expected = "{\"z\":0.1,\"a\":\"bad\xEF\xBF\xBD\",\"m\":[12.0,null]}";
  EXPECT_EQ(compact_json(record), expected);
  // Written into a text that held something longer: only the new value remains.
  std::string out(200, 'x');
  compact_json_into(record, out);
  EXPECT_EQ(out, expected);
}

// For example, nested(2, "1") gives [[1]].
std::string nested(std::size_t levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

TEST(ParseWithinTest, RefusesTextsThatNestPastTheLimitAndTellsWhy) {
  struct Case {
    std::string text;
    std::optional<JsonRefusal> refusal;  // none: parsed
  };
  // Objects count like arrays: one around 127 arrays makes 128 levels and passes, one around 128
  // makes 129 and is refused.
  const Case cases[] = {
      {" {\"a\": [1, {\"b\": null}]} ", std::nullopt},
      {nested(kMaxNesting, "1"), std::nullopt},
      {"{\"a\":" + nested(kMaxNesting - 1) + "}", std::nullopt},
      {nested(kMaxNesting + 1), JsonRefusal::TooDeep},
      {"{\"a\":" + nested(kMaxNesting) + "}", JsonRefusal::TooDeep},
      // Refused at the level past the limit, before the parser meets the text's end.
      {std::string(16 << 20, '['), JsonRefusal::TooDeep},
      {nested(3) + "x", JsonRefusal::Malformed},
      {"[1,]", JsonRefusal::Malformed},
      {"{} {}", JsonRefusal::Malformed},
      {"", JsonRefusal::Malformed},
  };
  for (const Case& c : cases) {
    // One text is 16 MiB long, too much for a failure message.
    const std::string shown = c.text.substr(0, 40);
    auto parsed = parse_within(c.text);
    if (!c.refusal) {
      ASSERT_TRUE(parsed) << shown;
      // The library's unbounded parse is the reference: the limit must not change the value that
      // is built.
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text)) << shown;
    } else {
      ASSERT_FALSE(parsed) << shown;
      EXPECT_EQ(parsed.error(), *c.refusal) << shown;
    }
  }
  EXPECT_FALSE(parse_within("[[1]]", 1));
  EXPECT_TRUE(parse_within("[[1]]", 2));
}

}  // namespace
}  // namespace tarnwick::core
