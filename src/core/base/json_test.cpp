#include "core/base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::core {
namespace {

TEST(CompactJsonTest, EscapesOnlyWhatJsonRequiresAndRepairsBadUtf8) {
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

}  // namespace
}  // namespace tarnwick::core
