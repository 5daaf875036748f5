/*
 * Checks the text form of the settings document in both directions: documents built in code go
 * through `to_toml`, texts go through `app_config_from_toml`, and several tests chain the two to
 * see that nothing is lost on the way. Two golden files fix the exact bytes of the default
 * document and of a full one. The lenient reading rules are kept as rows of `kDecodeCases`, which
 * one test walks, comparing each result with a default document changed in a few places. The tests
 * share no mutable state, so their order does not matter.
 */
#include "core/settings/toml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "testing/files.h"

namespace tarnwick::core {

// Failure output shows a document as its TOML text.
void PrintTo(const AppConfig& config, std::ostream* out) {
  // A document that cannot be written prints its error instead, so a failed comparison still shows
  // something.
  auto text = to_toml(config);
  *out << (text ? *text : text.error().to_string());
}

namespace {

using ::testing::HasSubstr;

using testing::read_testdata;

// Dereferences the parse result unchecked, so pass only literals known to be valid UUIDs.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// The golden file changes with any default, key name or key order; a deliberate change of one of
// these needs the file updated too.
TEST(ConfigTomlTest, DefaultDocumentMatchesTheGoldenFileByteForByte) {
  auto written = to_toml(AppConfig{});
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(*written, read_testdata("default_config.toml"));

  // Missing and unknown keys both leave defaults in place, so this shows that the written text is
  // accepted; that values really arrive is shown by the full document below.
  auto read = app_config_from_toml(*written);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, AppConfig{});
}

// A document that uses every section reads into the expected values and is written back
// exactly as the file holds it.
TEST(ConfigTomlTest, FullDocumentReadsAndWritesBackUnchanged) {
  // The file must already be in the writer's own layout, because the last check compares against
  // it byte for byte: a TOML comment or a reordered key in it would fail there.
  const std::string text = read_testdata("full_config.toml");
  auto read = app_config_from_toml(text);
  ASSERT_TRUE(read) << read.error().to_string();
  const AppConfig& config = *read;

  EXPECT_EQ(config.favorites, (std::vector<std::uint16_t>{3000, 8080}));
  EXPECT_EQ(config.scan.refresh_interval, Seconds(5));
  // Zero must survive as a value and not be taken for a missing key.
  EXPECT_EQ(config.scan.cache_ttl, Seconds(0));
  // Sizes are asserted, not just expected, because the lines after them index into the list.
  ASSERT_EQ(config.process.custom_type_rules.size(), 2u);
  EXPECT_EQ(config.process.custom_type_rules[1].pattern, "gunicorn.*\\.py");
  EXPECT_EQ(config.process.custom_type_rules[1].match_target, MatchTarget::Cmdline);
  ASSERT_EQ(config.watch_list.size(), 2u);
  EXPECT_FALSE(config.watch_list[0].notify_config.notify_on_closed);
  ASSERT_EQ(config.categories.size(), 2u);
  EXPECT_EQ(config.categories[0].sort_order, -3);
  EXPECT_EQ(config.categories[0].name, "数据库");
  // Quotes, a tab and the control character 0x1B in one name: the reader must undo the escapes
  // here and the writer must produce the same ones again below.
  EXPECT_EQ(config.categories[1].name, "Say \"hi\"\tnow\x1b");
  // TOML has no null, so an absent optional is a key left out, both when read and when written
  // back.
  EXPECT_EQ(config.categories[1].color, std::nullopt);
  EXPECT_EQ(config.categories[1].icon, std::nullopt);
  EXPECT_EQ(config.port_categories[1].category_ids, (std::vector<Uuid>{uuid("67e55044-10b1-426f-9247-bb680e5fe0c8"),
                                                                       uuid("0f8fad5b-d9cb-469f-a165-70867728950e")}));
  // Compared as whole maps, so a surplus or missing key fails as well as a wrong timeout.
  EXPECT_EQ(config.idle.port_timeouts, (PortTimeouts{{3000, 60}, {8080, 900}, {10000, 120}}));
  EXPECT_EQ(config.idle.process_timeouts, (ProcessTimeouts{{"my app", 45}, {"node", 300}}));
  EXPECT_EQ(config.idle.detection_method, IdleDetectionMethod::CpuUsage);
  EXPECT_EQ(config.idle.cpu_threshold, 2.5f);
  // 0.1 has no exact binary form: the number read from the text must end up as the same float as
  // the literal `0.1f`.
  EXPECT_EQ(config.idle.power_saving_multiplier, 0.1f);
  EXPECT_EQ(config.idle.missing_data_strategy, MissingDataStrategy::AssumeActive);
  ASSERT_EQ(config.webhooks.size(), 2u);
  EXPECT_EQ(config.webhooks[1].method, "GET");

  auto written = to_toml(config);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(*written, text);
}

TEST(ConfigTomlTest, LayoutOfListsOptionalsAndKeys) {
  AppConfig config;
  config.favorites = {3000, 8080};
  config.watch_list = {WatchEntry{.port = 80, .enabled = true}};
  config.idle.port_timeouts = {{3000, 1}};
  // Given out of order on purpose: the written section must come out sorted by key.
  config.idle.process_timeouts = {{"a.b", 2}, {"", 3}, {"plain_name-1", 4}};
  auto written = to_toml(config);
  ASSERT_TRUE(written) << written.error().to_string();

  // An empty list of records has no `[[...]]` header to stand under, so it is written as a plain
  // value. It must come before `[scan]`, since TOML counts every key after a header to that
  // header's section.
  EXPECT_THAT(*written, ::testing::StartsWith("favorites = [\n    3000,\n    8080,\n]\n"
                                              "categories = []\nport_categories = []\nwebhooks = []\n\n[scan]\n"));
  // `[watch_list.notify_config]` belongs to the `[[watch_list]]` element just above it, so the two
  // must stay together. The three flags were not set above, so this also shows that defaults are
  // written out.
  EXPECT_THAT(*written, HasSubstr("\n[process]\nterminate_timeout = 5\ngraceful_timeout = 3\ncustom_type_rules = []\n"
                                  "\n[[watch_list]]\nport = 80\nenabled = true\n\n[watch_list.notify_config]\n"
                                  "notify_on_opened = true\nnotify_on_closed = true\nnotify_on_changed = true\n"
                                  "\n[idle]\n"));
  // A bare TOML key may hold only letters, digits, `_` and `-`. The empty key therefore needs
  // quotes, and so does `a.b`, which unquoted would mean key `b` in a table `a`.
  EXPECT_THAT(*written, HasSubstr("[idle.port_timeouts]\n3000 = 1\n\n[idle.process_timeouts]\n"
                                  "\"\" = 3\n\"a.b\" = 2\nplain_name-1 = 4\n"));

  auto read = app_config_from_toml(*written);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, config);
}

TEST(ConfigTomlTest, TextsAreEscapedAndReadBackUnchanged) {
  AppConfig config;
  // The space after `\x7f` is needed: a hex escape in C++ takes in every hex digit that follows,
  // and the `e` of `end` is one.
  config.ui.theme = "q\"b\\s\b\f\n\r\t\x01\x7f end \u00e9\U0001F600";
  config.idle.whitelist = {"\\d+", "'single'"};
  auto written = to_toml(config);
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_THAT(*written, HasSubstr(R"(theme = "q\"b\\s\b\f\n\r\t\u0001\u007F end )"));

  auto read = app_config_from_toml(*written);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->ui.theme, config.ui.theme);
  EXPECT_EQ(read->idle.whitelist, config.idle.whitelist);
}

TEST(ConfigTomlTest, FloatsAreWrittenShortestAndReadBackEqual) {
  // Whole numbers keep a `.0` so that TOML sees a float and not an integer. 0.1f must give `0.1`,
  // the shortest text for that float, and not the longer digits of its value as a double.
  const std::pair<float, const char*> cases[] = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {100.0f, "100.0"},
      {-2.0f, "-2.0"},
      {1e20f, "1e+20"},
      {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const auto& [number, text] : cases) {
    AppConfig config;
    config.idle.cpu_threshold = number;
    auto written = to_toml(config);
    ASSERT_TRUE(written);
    // The newline closes the match; without it `0.1` would also accept `0.10000000149`.
    EXPECT_THAT(*written, HasSubstr("cpu_threshold = " + std::string(text) + "\n")) << text;
  }

  // A fixed seed, so that a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 2000; ++i) {
    float number = 0;
    const std::uint32_t pattern = bits(random);
    // Random bits, rather than random values from a range, reach every exponent, both signs and
    // subnormal numbers.
    std::memcpy(&number, &pattern, sizeof number);
    // NaN never equals itself, so it could not pass the comparison below. About one pattern in 256
    // has the exponent of NaN or infinity, so some 8 of the 2000 are skipped.
    if (!std::isfinite(number)) continue;
    AppConfig config;
    config.idle.power_saving_multiplier = number;
    auto read = app_config_from_toml(*to_toml(config));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->idle.power_saving_multiplier, number) << *to_toml(config);
  }
}

TEST(ConfigTomlTest, IntegersAboveTheLargestTomlIntegerFailToSerialize) {
  // 2^63 is 9223372036854775808, one more than a signed 64-bit integer, and so a TOML integer, can
  // hold.
  const std::uint64_t too_large = std::uint64_t{1} << 63;
  // The same number in plain fields, as a value in a map and as a duration, so that each way of
  // writing an integer is checked for the limit.
  const std::function<void(AppConfig&)> cases[] = {
      [&](AppConfig& c) { c.idle.global_timeout_secs = too_large; },
      [&](AppConfig& c) { c.idle.network_threshold = too_large; },
      [&](AppConfig& c) { c.idle.port_timeouts[80] = too_large; },
      [&](AppConfig& c) { c.scan.refresh_interval = Seconds(too_large); },
  };
  for (const auto& change : cases) {
    AppConfig config;
    change(config);
    auto written = to_toml(config);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().message(), HasSubstr("9223372036854775808"));
  }

  AppConfig largest;
  // The other side of the limit: 9223372036854775807 must still be written and read back.
  largest.idle.global_timeout_secs = too_large - 1;
  auto written = to_toml(largest);
  ASSERT_TRUE(written);
  EXPECT_EQ(app_config_from_toml(*written)->idle.global_timeout_secs, too_large - 1);
}

TEST(ConfigTomlTest, TextThatIsNotUtf8FailsToSerialize) {
  AppConfig config;
  // The byte 0xFF occurs nowhere in valid UTF-8. The error has to name the key, since the text
  // itself cannot be shown.
  config.ui.language = "zh\xff";
  auto written = to_toml(config);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), HasSubstr("ui.language"));
}

TEST(ConfigTomlTest, SyntaxErrorsNameTheirPosition) {
  auto read = app_config_from_toml("[scan]\nrefresh_interval = = 2\n");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Error::Kind::Serialization);
  // Only the line is fixed here; the column number is left open.
  EXPECT_THAT(read.error().message(), HasSubstr("line 2, column"));

  // TOML forbids defining the same table twice.
  EXPECT_FALSE(app_config_from_toml("[scan]\n[scan]\n"));
  // Fails although `x` is an unknown key, which decoding would ignore: the number is already too
  // large for the parser.
  EXPECT_FALSE(app_config_from_toml("x = 9223372036854775808\n"));
}

// The lenient decoding rules, shared by both forms; checked here through TOML text. Each case
// either fails with a message containing `error`, or yields the default document changed by
// `expect`.
struct DecodeCase {
  // Shown by the test as a trace, to tell which row failed.
  const char* name;
  const char* toml;
  // Null when the text must be read successfully; otherwise a part of the expected message.
  const char* error;
  // Left empty in rows with an `error`. Calling an empty function would throw, so the test must
  // not reach it for those rows.
  std::function<void(AppConfig&)> expect;
};

// Positions count from 1: in `refresh_interval = 2.5` the key and ` = ` take 19 characters, so the
// value stands at column 20. A record may also be given as an array of its values in field order:
// `scan = [5]` sets the first field and leaves the rest at their defaults, while four values for
// its three fields are an error.
const DecodeCase kDecodeCases[] = {
    {"empty document", "", nullptr, [](AppConfig&) {}},
    {"scan with only cache_enabled", "[scan]\ncache_enabled = false\n", nullptr,
     [](AppConfig& c) { c.scan.cache_enabled = false; }},
    {"zero duration", "[scan]\nrefresh_interval = 0\n", nullptr,
     [](AppConfig& c) { c.scan.refresh_interval = Seconds(0); }},
    {"float duration",
     "[scan]\nrefresh_interval = 2.5\n",
     "invalid type: floating point `2.5`, expected u64 for key `scan.refresh_interval` at line 2, column 20",
     {}},
    {"text duration", "[scan]\nrefresh_interval = \"2\"\n", "invalid type: string \"2\", expected u64", {}},
    {"negative duration", "[scan]\nrefresh_interval = -1\n", "invalid value: integer `-1`, expected u64", {}},
    {"section of the wrong type", "scan = 5\n", "invalid type: integer `5`, expected struct ScanConfig", {}},
    {"date for a text", "[ui]\ntheme = 1979-05-27\n", "invalid type: date `1979-05-27`, expected a string", {}},
    {"inline tables and arrays of inline tables",
     "scan = { cache_ttl = 9 }\nwatch_list = [{ port = 1, enabled = true }]\n", nullptr,
     [](AppConfig& c) {
       // Inline tables follow the rules of sections: the keys of `scan` that are left out keep
       // their defaults.
       c.scan.cache_ttl = Seconds(9);
       c.watch_list = {WatchEntry{.port = 1, .enabled = true}};
     }},
    {"record as an array of its values", "scan = [5]\n", nullptr,
     [](AppConfig& c) { c.scan.refresh_interval = Seconds(5); }},
    {"record array too long", "scan = [5, 5, true, 1]\n", "invalid length 4, expected struct ScanConfig", {}},
    {"unknown keys at every level",
     "extra = 1\n[scan]\nfoo = \"bar\"\n[extra_section]\nx = 1\n[[watch_list]]\nport = 1\nenabled = true\nmore = 2\n"
     "[watch_list.notify_config]\nnoise = true\n",
     nullptr, [](AppConfig& c) { c.watch_list = {WatchEntry{.port = 1, .enabled = true}}; }},
    {"idle enabled only", "[idle]\nenabled = true\n", nullptr, [](AppConfig& c) { c.idle.enabled = true; }},
    {"global timeout outside the supervisor's range", "[idle]\nglobal_timeout_secs = 5\n", nullptr,
     [](AppConfig& c) { c.idle.global_timeout_secs = 5; }},
    {"integer for a float", "[idle]\ncpu_threshold = 3\n", nullptr, [](AppConfig& c) { c.idle.cpu_threshold = 3.0f; }},
    {"unlisted detection method",
     "[idle]\ndetection_method = \"network\"\n",
     "unknown variant `network`, expected one of `network_activity`, `cpu_usage`, `both`",
     {}},
    {"unlisted missing-data strategy",
     "[idle]\nmissing_data_strategy = \"idle\"\n",
     "unknown variant `idle`, expected one of `assume_idle`, `assume_active`, `unknown`",
     {}},
    {"watch entry without notify_config", "[[watch_list]]\nport = 80\nenabled = false\n", nullptr,
     [](AppConfig& c) { c.watch_list = {WatchEntry{.port = 80, .enabled = false}}; }},
    {"notify_config with one flag",
     "[[watch_list]]\nport = 80\nenabled = true\n[watch_list.notify_config]\n"
     "notify_on_closed = false\n",
     nullptr,
     [](AppConfig& c) {
       // The two flags not named keep their default, true.
       c.watch_list = {WatchEntry{.port = 80, .enabled = true, .notify_config = {.notify_on_closed = false}}};
     }},
    {"watch entry without enabled",
     "[[watch_list]]\nport = 80\n",
     "missing field `enabled` for key `watch_list[0]`",
     {}},
    {"port out of range",
     "favorites = [80, 70000]\n",
     "invalid value: integer `70000`, expected u16 for key `favorites[1]`",
     {}},
    {"favorites as a table", "[favorites]\na = 1\n", "invalid type: map, expected a sequence", {}},
    {"category with required keys only",
     "[[categories]]\nid = \"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"\nname = \"db\"\nsort_order = -2147483648\n",
     nullptr,
     [](AppConfig& c) {
       // Braces and uppercase digits in the text's id are accepted and give the same UUID as the
       // plain lowercase form. The sort order is the smallest 32-bit value.
       c.categories = {Category{.id = uuid("67e55044-10b1-426f-9247-bb680e5fe0c8"),
                                .name = "db",
                                .sort_order = std::numeric_limits<std::int32_t>::min()}};
     }},
    {"sort order beyond 32 bits",
     "[[categories]]\nid = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\nname = \"a\"\n"
     "sort_order = 2147483648\n",
     "invalid value: integer `2147483648`, expected i32",
     {}},
    {"category without name",
     "[[categories]]\nid = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n",
     "missing field `name`",
     {}},
    {"bad category id",
     "[[categories]]\nid = \"not-a-uuid\"\nname = \"a\"\n",
     "invalid UUID \"not-a-uuid\" for key `categories[0].id`",
     {}},
    {"mapping with a bad id", "[[port_categories]]\nport = 1\ncategory_ids = [\"x\"]\n", "invalid UUID \"x\"", {}},
    {"mapping without ids", "[[port_categories]]\nport = 1\n", "missing field `category_ids`", {}},
    {"rule with pattern only",
     "[[process.custom_type_rules]]\npattern = \"x\"\n",
     "missing field `process_type` for key `process.custom_type_rules[0]`",
     {}},
    {"rule with pattern and type", "[[process.custom_type_rules]]\npattern = \"x\"\nprocess_type = \"docker\"\n",
     nullptr,
     [](AppConfig& c) {
       // `match_target` is optional and stays at its default.
       c.process.custom_type_rules = {DetectionRule{.pattern = "x", .process_type = ProcessType::Docker}};
     }},
    {"unlisted process type",
     "[[process.custom_type_rules]]\npattern = \"x\"\nprocess_type = \"nodejs\"\n",
     "unknown variant `nodejs`, expected one of `node_js`",
     {}},
    {"unlisted match target",
     "[[process.custom_type_rules]]\npattern = \"x\"\nprocess_type = \"docker\"\n"
     "match_target = \"path\"\n",
     "unknown variant `path`, expected one of `name`, `cmdline`, `exe_path`",
     {}},
    {"webhook with required keys only", "[[webhooks]]\nid = \"1\"\nname = \"n\"\nurl = \"http://127.0.0.1/\"\n",
     nullptr,
     [](AppConfig& c) { c.webhooks = {WebhookConfigEntry{.id = "1", .name = "n", .url = "http://127.0.0.1/"}}; }},
    {"webhook without url", "[[webhooks]]\nid = \"1\"\nname = \"n\"\n", "missing field `url`", {}},
    {"port keys with sign and leading zeros", "[idle.port_timeouts]\n\"+8080\" = 1\n08080 = 2\n3000 = 3\n", nullptr,
     [](AppConfig& c) {
       // `"+8080"` and `08080` both name port 8080 and the second one's value is kept; the next
       // row shows that file order is not what decides.
       c.idle.port_timeouts = {{8080, 2}, {3000, 3}};
     }},
    {"port key 80 written three ways", "[idle.port_timeouts]\n80 = 1\n\"+80\" = 2\n080 = 3\n", nullptr,
     [](AppConfig& c) {
       // Here the first line wins. Both rows fit the last key in byte order winning: `+80`, then
       // `080`, then `80`, whose value is 1.
       c.idle.port_timeouts = {{80, 1}};
     }},
    {"negative port key", "[idle.port_timeouts]\n-1 = 1\n", "invalid digit found in string", {}},
    {"port key too large", "[idle.port_timeouts]\n65536 = 1\n", "number too large to fit in target type", {}},
    {"port key with a letter", "[idle.port_timeouts]\n80a = 1\n", "invalid digit found in string for key", {}},
    {"empty port key", "[idle.port_timeouts]\n\"\" = 1\n", "cannot parse integer from empty string", {}},
    {"lone plus as a port key", "[idle.port_timeouts]\n\"+\" = 1\n", "invalid digit found in string", {}},
    {"negative port timeout", "[idle.port_timeouts]\n80 = -5\n", "invalid value: integer `-5`, expected u64", {}},
    {"process timeouts", "[idle.process_timeouts]\nnode = 10\n\"my app\" = 0\n", nullptr,
     [](AppConfig& c) {
       // A timeout of 0 is kept as an entry.
       c.idle.process_timeouts = {{"node", 10}, {"my app", 0}};
     }},
    {"process timeout of the wrong type",
     "[idle.process_timeouts]\nnode = true\n",
     "invalid type: boolean `true`, expected u64 for key `idle.process_timeouts.node`",
     {}},
};

TEST(ConfigTomlTest, DecodingRules) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    auto read = app_config_from_toml(c.toml);
    if (c.error != nullptr) {
      // A failed ASSERT leaves the whole test, so the rows after it are not run.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), Error::Kind::Serialization);
      EXPECT_THAT(read.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(read) << read.error().to_string();
    // Starting from the defaults and comparing whole documents also catches a row that changes a
    // field it should not touch.
    AppConfig expected;
    c.expect(expected);
    EXPECT_EQ(*read, expected);
  }
}

// Unknown keys raise no error, but the document has no place for them, so reading and saving a
// file loses them, at the root and inside a section alike.
TEST(ConfigTomlTest, UnknownKeysAreDroppedByTheNextWrite) {
  auto read = app_config_from_toml("stray = 1\n[ui]\ntheme = \"light\"\nold_key = true\n");
  ASSERT_TRUE(read);
  auto written = to_toml(*read);
  ASSERT_TRUE(written);
  EXPECT_THAT(*written, ::testing::Not(HasSubstr("stray")));
  EXPECT_THAT(*written, ::testing::Not(HasSubstr("old_key")));
  EXPECT_THAT(*written, HasSubstr("theme = \"light\"\n"));
}

}  // namespace
}  // namespace tarnwick::core
