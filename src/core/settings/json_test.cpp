/*
 * Pins the JSON form of the settings document by exact text and the reading rules by whole-record
 * comparison. Input mostly enters through `read_json`; the writing checks dump the result and
 * compare characters, so a changed key order, default or number format shows up here. The reading
 * rules run from a table in which a case holds either an expected error fragment or a function
 * that edits a default document into the expected one. Where TOML matters, the same document is
 * also passed through the TOML functions.
 */
#include "core/settings/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/settings/toml.h"

namespace tarnwick::core {
namespace {

using ::testing::HasSubstr;

// `parse` throws on malformed JSON, so the text must be valid syntax. Failures that the tests
// inspect through the `Result` therefore come from decoding, not from parsing.
Result<AppConfig> read_json(const char* text) { return from_json<AppConfig>(nlohmann::json::parse(text)); }

// The adjacent literals join into one line without spaces, which is how `dump()` writes when given
// no indent. The text serves as both expected output and input, so a new field or a changed
// default in a record has to be entered here at its place in field order.
constexpr const char* kDefaultJson =
    R"({"scan":{"refresh_interval":2,"cache_ttl":2,"cache_enabled":true},)"
    R"("ui":{"theme":"dark","language":"zh-CN","show_system_processes":false},)"
    R"("process":{"terminate_timeout":5,"graceful_timeout":3,"custom_type_rules":[]},)"
    R"("favorites":[],"watch_list":[],"categories":[],"port_categories":[],)"
    R"("idle":{"enabled":false,"global_timeout_secs":300,"port_timeouts":{},"auto_terminate_ports":[],)"
    R"("process_timeouts":{},"auto_terminate_processes":[],"whitelist":[],"blacklist":[],)"
    R"("auto_terminate_blacklist":[],"grace_period_secs":30,"detection_method":"both","cpu_threshold":1.0,)"
    R"("network_threshold":100,"power_saving_multiplier":0.5,"missing_data_strategy":"assume_idle"},)"
    R"("webhooks":[]})";

// Every section in use: nulls for the absent colour and icon, port_timeouts ascending by text,
// 32-bit floats in their shortest form.
constexpr const char* kFullJson = R"({
  "scan": {
    "refresh_interval": 5,
    "cache_ttl": 0,
    "cache_enabled": false
  },
  "ui": {
    "theme": "light",
    "language": "en",
    "show_system_processes": true
  },
  "process": {
    "terminate_timeout": 10,
    "graceful_timeout": 1,
    "custom_type_rules": [
      {
        "pattern": "^deno$",
        "process_type": "node_js",
        "match_target": "name",
        "case_insensitive": true
      },
      {
        "pattern": "gunicorn.*\\.py",
        "process_type": "python",
        "match_target": "cmdline",
        "case_insensitive": false
      }
    ]
  },
  "favorites": [
    3000,
    8080
  ],
  "watch_list": [
    {
      "port": 5432,
      "enabled": true,
      "notify_config": {
        "notify_on_opened": true,
        "notify_on_closed": false,
        "notify_on_changed": true
      }
    },
    {
      "port": 6379,
      "enabled": false,
      "notify_config": {
        "notify_on_opened": true,
        "notify_on_closed": true,
        "notify_on_changed": true
      }
    }
  ],
  "categories": [
    {
      "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "name": "数据库",
      "color": "#FF8800",
      "icon": "db",
      "hidden": false,
      "sort_order": -3,
      "is_preset": true
    },
    {
      "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
      "name": "Say \"hi\"\tnow\u001b",
      "color": null,
      "icon": null,
      "hidden": true,
      "sort_order": 7,
      "is_preset": false
    }
  ],
  "port_categories": [
    {
      "port": 5432,
      "category_ids": [
        "67e55044-10b1-426f-9247-bb680e5fe0c8"
      ]
    },
    {
      "port": 8080,
      "category_ids": [
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "0f8fad5b-d9cb-469f-a165-70867728950e"
      ]
    }
  ],
  "idle": {
    "enabled": true,
    "global_timeout_secs": 600,
    "port_timeouts": {
      "10000": 120,
      "3000": 60,
      "8080": 900
    },
    "auto_terminate_ports": [
      3000
    ],
    "process_timeouts": {
      "my app": 45,
      "node": 300
    },
    "auto_terminate_processes": [
      "node",
      "python3"
    ],
    "whitelist": [
      "^postgres$"
    ],
    "blacklist": [
      "^leaky",
      "zombie"
    ],
    "auto_terminate_blacklist": [
      "zombie"
    ],
    "grace_period_secs": 15,
    "detection_method": "cpu_usage",
    "cpu_threshold": 2.5,
    "network_threshold": 4096,
    "power_saving_multiplier": 0.1,
    "missing_data_strategy": "assume_active"
  },
  "webhooks": [
    {
      "id": "hook-1",
      "name": "Slack",
      "url": "https://hooks.example.test/a?b=c",
      "enabled": true,
      "events": [
        "port.opened",
        "port.closed"
      ],
      "method": "POST",
      "param_type": "json"
    },
    {
      "id": "hook-2",
      "name": "Pager",
      "url": "http://127.0.0.1:9/x",
      "enabled": false,
      "events": [],
      "method": "GET",
      "param_type": "path"
    }
  ]
})";

// Checks both directions separately, so that a mistake made in the same way by writer and reader
// cannot cancel out: the default record must give this text, and the text must give the default
// record.
TEST(ConfigJsonTest, DefaultDocumentHasEveryKeyInOrder) {
  EXPECT_EQ(to_json(AppConfig{}).dump(), kDefaultJson);
  auto read = read_json(kDefaultJson);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, AppConfig{});
}

TEST(ConfigJsonTest, FullDocumentRoundTripsThroughJsonAndToml) {
  auto read = read_json(kFullJson);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(to_json(*read).dump(2), kFullJson);
  EXPECT_EQ(read->categories[1].color, std::nullopt);
  EXPECT_EQ(read->categories[0].sort_order, -3);
  // The literal needs its `f` suffix, because the stored 32-bit value is not equal to the double
  // 0.1.
  EXPECT_EQ(read->idle.power_saving_multiplier, 0.1f);

  // TOML has no null, so this leg also shows that the second category's absent colour and icon
  // survive a format that cannot spell them out.
  auto toml = to_toml(*read);
  ASSERT_TRUE(toml) << toml.error().to_string();
  auto from_toml = app_config_from_toml(*toml);
  ASSERT_TRUE(from_toml) << from_toml.error().to_string();
  EXPECT_TRUE(*from_toml == *read);
}

TEST(ConfigJsonTest, ValuesThatTomlCannotHoldStillReadAndWriteAsJson) {
  // The number is 2^64 - 1, the largest the field can hold. It must pass through JSON as an exact
  // integer, since a double would round it to 18446744073709551616.
  auto read = read_json(R"({"idle":{"global_timeout_secs":18446744073709551615}})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->idle.global_timeout_secs, 18446744073709551615u);
  EXPECT_THAT(to_json(*read).dump(), HasSubstr(R"("global_timeout_secs":18446744073709551615)"));
  // TOML integers are signed 64-bit and end at 9223372036854775807, so the writer has to report
  // failure instead of emitting a wrapped or rounded number.
  EXPECT_FALSE(to_toml(*read));
}

// JSON reading: the shared rules plus what only JSON can say (null, exponents, array forms of
// every record). Each case fails with a message containing `error` or yields the default
// document changed by `expect`.
struct JsonCase {
  // A null `error` marks a case that must succeed. Failure cases leave `expect` empty, which is
  // fine because the loop moves on before calling it; calling an empty `std::function` would
  // throw.
  const char* name;
  const char* json;
  const char* error;
  std::function<void(AppConfig&)> expect;
};

// Shared by the category and mapping cases. Their functions read it when the test runs, after
// static initialisation, so its place relative to the table does not matter. The same id also
// appears in the inputs in upper case and with a `urn:uuid:` prefix, and both must parse to this
// value.
const Uuid kId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// In array form, elements are matched to fields by position. `[5]` for scan sets
// `refresh_interval` and leaves the other two fields at their defaults, while `[5,2,true,1]` has
// one element more than there are fields and is refused. Unknown members of an object are ignored,
// but surplus array elements are an error.
const JsonCase kJsonCases[] = {
    {"empty object", "{}", nullptr, [](AppConfig&) {}},
    {"only ui, unknown members ignored", R"({"ui":{"theme":"light","font":"x"},"extra":[1]})", nullptr,
     [](AppConfig& c) { c.ui.theme = "light"; }},
    {"scan as a short array", R"({"scan":[5]})", nullptr, [](AppConfig& c) { c.scan.refresh_interval = Seconds(5); }},
    {"scan as a long array", R"({"scan":[5,2,true,1]})", "invalid length 4, expected struct ScanConfig", {}},
    {"document as an array", R"([[7],{"theme":"light"}])", nullptr,
     [](AppConfig& c) {
       // The outer array is matched to the document's sections, scan first and ui second, and the
       // inner `[7]` is matched to scan's own fields. Sections after the second keep their
       // defaults.
       c.scan.refresh_interval = Seconds(7);
       c.ui.theme = "light";
     }},
    {"fractional seconds",
     R"({"scan":{"refresh_interval":2.5}})",
     "invalid type: floating point `2.5`, expected u64",
     {}},
    {"whole seconds with a decimal point",
     R"({"process":{"terminate_timeout":5.0}})",
     "invalid type: floating point `5.0`",
     {}},
    {"seconds with an exponent", R"({"idle":{"grace_period_secs":1e2}})", "invalid type: floating point", {}},
    {"negative timeout", R"({"process":{"graceful_timeout":-1}})", "invalid value: integer `-1`, expected u64", {}},
    {"seconds beyond 64 bits",
     R"({"idle":{"global_timeout_secs":18446744073709551616}})",
     "invalid type: floating point",
     {}},
    {"favourite port out of range", R"({"favorites":[70000]})", "invalid value: integer `70000`, expected u16", {}},
    {"section null", R"({"scan":null})", "invalid type: null, expected struct ScanConfig for key `scan`", {}},
    {"list null", R"({"webhooks":null})", "invalid type: null, expected a sequence", {}},
    {"text null", R"({"ui":{"theme":null}})", "invalid type: null, expected a string", {}},
    {"favorites as an object", R"({"favorites":{"a":1}})", "invalid type: map, expected a sequence", {}},
    {"watch entry without enabled", R"({"watch_list":[{"port":1}]})", "missing field `enabled`", {}},
    {"watch entry as an array", R"({"watch_list":[[8080,true,[false]]]})", nullptr,
     [](AppConfig& c) {
       // The third element is an array for `notify_config`, so its single `false` lands in
       // `notify_on_opened` and the other two flags keep their defaults.
       c.watch_list = {WatchEntry{.port = 8080, .enabled = true, .notify_config = {.notify_on_opened = false}}};
     }},
    {"watch entry array without enabled",
     R"({"watch_list":[[8080]]})",
     "invalid length 1, expected struct WatchEntry with at least 2 elements",
     {}},
    {"rule without process_type",
     R"({"process":{"custom_type_rules":[{"pattern":"x"}]}})",
     "missing field `process_type`",
     {}},
    {"unlisted process type",
     R"({"process":{"custom_type_rules":[["x","nodejs"]]}})",
     "unknown variant `nodejs`, expected one of `node_js`, `python`",
     {}},
    {"webhook without url", R"({"webhooks":[{"id":"1","name":"n"}]})", "missing field `url`", {}},
    {"webhook with required members only", R"({"webhooks":[{"id":"1","name":"n","url":"u"}]})", nullptr,
     [](AppConfig& c) { c.webhooks = {WebhookConfigEntry{.id = "1", .name = "n", .url = "u"}}; }},
    {"category colour and icon null",
     R"({"categories":[{"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"a","color":null,"icon":null}]})", nullptr,
     [](AppConfig& c) { c.categories = {Category{.id = kId, .name = "a"}}; }},
    {"category colour of the wrong type",
     R"({"categories":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","color":5}]})",
     "invalid type: integer `5`, expected a string for key `categories[0].color`",
     {}},
    {"category as a two-element array", R"({"categories":[["urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","a"]]})",
     nullptr, [](AppConfig& c) { c.categories = {Category{.id = kId, .name = "a"}}; }},
    {"category as a one-element array",
     R"({"categories":[["67e55044-10b1-426f-9247-bb680e5fe0c8"]]})",
     "invalid length 1, expected struct Category with at least 2 elements",
     {}},
    {"category as an eight-element array",
     R"({"categories":[["67e55044-10b1-426f-9247-bb680e5fe0c8","a",null,null,false,0,false,1]]})",
     "invalid length 8, expected struct Category with at most 7 elements",
     {}},
    {"mapping as an array", R"({"port_categories":[[80,["67e55044-10b1-426f-9247-bb680e5fe0c8"]]]})", nullptr,
     [](AppConfig& c) { c.port_categories = {PortCategoryMapping{.port = 80, .category_ids = {kId}}}; }},
    {"mapping array without ids",
     R"({"port_categories":[[80]]})",
     "expected struct PortCategoryMapping with at least 2",
     {}},
    {"mapping with an invalid id",
     R"({"port_categories":[{"port":80,"category_ids":["nope"]}]})",
     "invalid UUID \"nope\" for key `port_categories[0].category_ids[0]`",
     {}},
    {"idle as an array", R"({"idle":[true,600,{"80":5}]})", nullptr,
     [](AppConfig& c) {
       // Three of the fifteen fields are given. A map stays an object even inside an array form,
       // because only records have positions to match.
       c.idle.enabled = true;
       c.idle.global_timeout_secs = 600;
       c.idle.port_timeouts = {{80, 5}};
     }},
    {"idle array too long",
     R"({"idle":[false,300,{},[],{},[],[],[],[],30,"both",1.0,100,0.5,"assume_idle",1]})",
     "invalid length 16, expected struct IdleConfig with at most 15 elements",
     {}},
    {"port timeout keys", R"({"idle":{"port_timeouts":{"+8080":1,"08080":2,"10000":3}}})", nullptr,
     [](AppConfig& c) {
       // `+8080` and `08080` name the same port. In byte order `+` comes before `0`, so `08080` is
       // applied last and its 2 replaces the 1.
       c.idle.port_timeouts = {{8080, 2}, {10000, 3}};
     }},
    {"bad port timeout key", R"({"idle":{"port_timeouts":{"65536":1}}})", "number too large to fit in target type", {}},
    {"port timeout not an integer",
     R"({"idle":{"port_timeouts":{"80":"5"}}})",
     "invalid type: string \"5\", expected u64",
     {}},
    {"float thresholds from integers", R"({"idle":{"cpu_threshold":3,"power_saving_multiplier":1}})", nullptr,
     [](AppConfig& c) {
       // Float members take integers, while the reverse is refused: `5.0` for a whole number of
       // seconds is an error in an earlier case.
       c.idle.cpu_threshold = 3.0f;
       c.idle.power_saving_multiplier = 1.0f;
     }},
    {"float threshold as text", R"({"idle":{"cpu_threshold":"3"}})", "invalid type: string \"3\", expected f32", {}},
    {"unlisted strategy", R"({"idle":{"missing_data_strategy":"assume"}})", "unknown variant `assume`", {}},
};

TEST(ConfigJsonTest, ReadingRules) {
  for (const JsonCase& c : kJsonCases) {
    // Adds the case name to the failure output, without which a failed check in the loop would not
    // tell which row it belongs to.
    SCOPED_TRACE(c.name);
    auto read = read_json(c.json);
    if (c.error != nullptr) {
      // An `ASSERT` that fails returns from the whole test, so the rows after it do not run. It is
      // needed here because `error()` is read on the next line.
      ASSERT_FALSE(read);
      // Matching a fragment lets a row leave out what it is not about, such as the key path
      // appended to the message. Rows that do test the path include the `for key` part.
      EXPECT_THAT(read.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(read) << read.error().to_string();
    // Starting from a default document means that each success row also checks that nothing beyond
    // its own change was touched.
    AppConfig expected;
    c.expect(expected);
    // The JSON dump makes a failure readable, since `EXPECT_TRUE` on a comparison would otherwise
    // print only that it was false.
    EXPECT_TRUE(*read == expected) << to_json(*read).dump();
  }
}

// Records can be converted without the surrounding document. Only the required members are set, so
// the expected texts also fix the defaults of the remaining ones, such as `query` for `param_type`
// and null for an absent colour.
TEST(ConfigJsonTest, RecordsAreWrittenOnTheirOwn) {
  EXPECT_EQ(to_json(WebhookConfigEntry{.id = "1", .name = "n", .url = "u"}).dump(),
            R"({"id":"1","name":"n","url":"u","enabled":true,"events":[],"method":"POST","param_type":"query"})");
  auto category =
      from_json<Category>(nlohmann::json::parse(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a"})"));
  ASSERT_TRUE(category);
  EXPECT_EQ(to_json(*category).dump(),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","color":null,"icon":null,"hidden":false,)"
            R"("sort_order":0,"is_preset":false})");
}

TEST(ConfigJsonTest, DeeplyNestedUnknownValueIsReadWithoutExhaustingTheStack) {
  // The desktop shell hands over whatever it was given; nesting this deep must not crash.
  constexpr std::size_t kDepth = 1'000'000;
  // One unknown key holds a million nested arrays. The root object is at depth 0 and the outermost
  // array at depth 1, so 127 arrays are converted and the 128th becomes `Other`.
  const std::string text = R"({"unknown":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  auto config = from_json<AppConfig>(nlohmann::json::parse(text));
  ASSERT_TRUE(config) << config.error().to_string();
  // No field asks for `unknown`, so the placeholder is never decoded and the result has to equal
  // the defaults.
  EXPECT_EQ(*config, AppConfig{});
}

}  // namespace
}  // namespace tarnwick::core
