/*
 * Exercises the argument decoders through `decode_arg`, the way a command reaches them, so the
 * wording around a complaint is tested along with the decoding. A table of JSON texts per type
 * goes through `check`, which relies on `accepts` to decode each one and turn the result back into
 * JSON for comparison. Separate tests cover the nesting limit, the exact error texts and the
 * settings document.
 */
#include "desktop/args.h"

#include <gtest/gtest.h>

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;

// Whether `text` (a JSON value, or absent when empty) is accepted as a T; `decoded` is the value
// written back as JSON when it is.
template <typename T>
std::optional<Json> accepts(const std::string& text) {
  // An empty text leaves the member out altogether, which is different from \"null\", where the
  // member is present and holds null.
  const Json args = text.empty() ? Json::object() : Json{{"k", Json::parse(text)}};
  auto decoded = decode_arg<T>(args, "cmd", "k");
  if (!decoded) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the complaint after it is left to the other tests.
    EXPECT_EQ(decoded.error().rfind("invalid args `k` for command `cmd`: ", 0), 0u) << decoded.error();
    return std::nullopt;
  }
  // Each kind of result needs its own way back to JSON: the record is unwrapped by hand, and an
  // empty optional becomes null.
  if constexpr (std::is_same_v<T, ObjectArg>) {
    return decoded->value;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                       std::is_same_v<T, std::optional<std::uint64_t>>) {
    return *decoded ? Json(**decoded) : Json();
  } else {
    return Json(*decoded);
  }
}

struct Case {
  const char* json;  // "" for an absent member
  bool accepted;
};

// Runs every case for one type and compares both the verdict and the decoded value, so a number
// that was accepted but cut short would fail too.
template <typename T>
void check(const char* type, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    const auto got = accepts<T>(c.json);
    // The type and input go into the message because all cases fail on this same line.
    EXPECT_EQ(got.has_value(), c.accepted) << type << " <- " << (*c.json ? c.json : "(absent)");
    // Absent and null inputs are checked for acceptance only; an absent one has no text to parse
    // for the comparison.
    if (got && c.accepted && *c.json && std::string(c.json) != "null") {
      EXPECT_EQ(*got, Json::parse(c.json)) << type;
    }
  }
}

TEST(ArgDecoders, AcceptAndRejectByTypeAndRange) {
  // The range cases sit on both sides of the limit, 65535 and 65536, while 5.0 and 5e0 show that a
  // whole number in float notation is still refused.
  check<std::uint16_t>("u16", {{"0", true},
                               {"65535", true},
                               {"3000", true},
                               {"65536", false},
                               {"70000", false},
                               {"-1", false},
                               {"3.5", false},
                               {"5.0", false},
                               {"5e0", false},
                               {"\"80\"", false},
                               {"true", false},
                               {"null", false},
                               {"", false},
                               {"[80]", false},
                               {"{}", false}});
  check<std::uint32_t>("u32", {{"0", true},
                               {"4294967295", true},
                               {"4294967296", false},
                               {"-7", false},
                               {"1.5", false},
                               {"\"1\"", false},
                               {"null", false},
                               {"", false}});
  // The third entry is one above the largest 64-bit value; the parser stores it as a float, so it
  // is refused by type and not by range.
  check<std::uint64_t>("u64", {{"0", true},
                               {"18446744073709551615", true},
                               {"18446744073709551616", false},
                               {"-1", false},
                               {"0.5", false},
                               {"1e3", false},
                               {"null", false},
                               {"", false}});
  check<bool>(
      "bool",
      {{"true", true}, {"false", true}, {"\"true\"", false}, {"1", false}, {"0", false}, {"null", false}, {"", false}});
  check<std::string>("text",
                     {{"\"\"", true}, {"\"名字\"", true}, {"5", false}, {"null", false}, {"[]", false}, {"", false}});
  check<std::optional<std::string>>("optional text",
                                    {{"\"GET\"", true}, {"null", true}, {"", true}, {"1", false}, {"false", false}});
  check<std::optional<std::uint64_t>>(
      "optional u64", {{"300", true}, {"null", true}, {"", true}, {"-1", false}, {"2.5", false}, {"\"300\"", false}});
  // Null is accepted here but refused for the object type below, and a missing member is refused
  // by both.
  check<Json>("json", {{"null", true}, {"{\"a\":1}", true}, {"[1]", true}, {"\"x\"", true}, {"", false}});
  check<ObjectArg>("object",
                   {{"{\"name\":\"x\"}", true}, {"[\"x\"]", true}, {"null", false}, {"\"x\"", false}, {"", false}});
}

// Copying or writing a value recurses once per level, so a request body of a few hundred
// kilobytes of "[" used to exhaust the stack of the thread that decodes the arguments.
TEST(ArgDecoders, ValuesNestedTooDeeplyAreRefused) {
  // Builds nested arrays under \"k\"; one level gives {\"k\":[]}. The enclosing object does not
  // count towards the limit, because the decoder sees only the member's value.
  const auto args_nested = [](std::size_t levels) {
    return Json::parse("{\"k\":" + std::string(levels, '[') + std::string(levels, ']') + "}");
  };
  for (const std::size_t levels : {1, 128}) {
    EXPECT_TRUE(decode_arg<Json>(args_nested(levels), "cmd", "k")) << levels;
    EXPECT_TRUE(decode_arg<ObjectArg>(args_nested(levels), "cmd", "k")) << levels;
  }
  // The first depth is one past the limit, and the second is deep enough that a recursive copy
  // made before the check could exhaust the stack.
  for (const std::size_t levels : {129, 200000}) {
    // Parsed once and then passed by reference, so the test itself never copies the deep value.
    const Json args = args_nested(levels);
    EXPECT_EQ(decode_arg<Json>(args, "cmd", "k").error(),
              "invalid args `k` for command `cmd`: invalid value: nested more than 128 levels deep")
        << levels;
    EXPECT_FALSE(decode_arg<ObjectArg>(args, "cmd", "k")) << levels;
  }
}

TEST(ArgDecoders, TextsNameKeyCommandAndComplaint) {
  // Both members are present but wrong in different ways: the port has the right type and is out
  // of range, while the flag is a text instead of a boolean.
  const Json args = {{"port", 70000}, {"force", "true"}};
  EXPECT_EQ(decode_arg<std::uint16_t>(args, "kill_port", "port").error(),
            "invalid args `port` for command `kill_port`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(decode_arg<bool>(args, "kill_port", "force").error(),
            "invalid args `force` for command `kill_port`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(decode_arg<bool>(args, "kill_port", "missing").error(),
            "invalid args `missing` for command `kill_port`: missing required key");
  EXPECT_EQ(decode_arg<std::uint64_t>(Json{{"count", 1.5}}, "get_traffic_history", "count").error(),
            "invalid args `count` for command `get_traffic_history`: invalid type: floating point `1.5`, expected u64");
}

TEST(ArgDecoders, SettingsDocumentIsReadByItsOwnRules) {
  // An empty object is a valid document, so settings that are left out do not cause a failure.
  EXPECT_TRUE(decode_arg<core::AppConfig>(Json{{"config", Json::object()}}, "save_config", "config"));
  // The inner braces make `scan` the array [5], not an object: the section is given by position,
  // and its first element is read as the refresh interval.
  auto scan = decode_arg<core::AppConfig>(Json{{"config", {{"scan", {5}}}}}, "save_config", "config");
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->scan.refresh_interval.count(), 5u);
  // Leniency ends at the document itself, which may be neither null nor absent.
  EXPECT_FALSE(decode_arg<core::AppConfig>(Json{{"config", nullptr}}, "save_config", "config"));
  EXPECT_FALSE(decode_arg<core::AppConfig>(Json::object(), "save_config", "config"));
}

}  // namespace
}  // namespace tarnwick::desktop
