/*
 * Checks the update check at two levels. The version, address and manifest functions are called
 * directly with tables of inputs, without a network. The command itself then runs in the test
 * application against a local receiver, whose address is put into the update variable before each
 * call, and its replies are compared with the expected text or its start.
 */
#include "desktop/commands/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/net/http_client.h"
#include "testing/desktop_app.h"
#include "testing/http_receiver.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(VersionNumbers, AreReadPartByPartWithBadPartsAsZero) {
  // "+4.1" is cut at its "+" and leaves nothing, hence {0}. In "4. 2.a.+7" the blank before the 2,
  // the letter and the empty last part each count as 0. The last row holds the largest 64-bit
  // value followed by one more than it, which overflows to 0.
  const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
      {"1.2.3", {1, 2, 3}},
      {" vV1.2.3-beta+5 ", {1, 2, 3}},
      {"1.2+build-7", {1, 2}},
      {"1.x.3", {1, 0, 3}},
      {"+4.1", {0}},
      {"4. 2.a.+7", {4, 0, 0, 0}},
      {"", {0}},
      {"v", {0}},
      {"1..2", {1, 0, 2}},
      {"18446744073709551615.18446744073709551616", {18446744073709551615u, 0}},
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(parse_version_numbers(text), numbers) << text;
}

TEST(VersionNumbers, CompareByPositionWithMissingOnesAsZero) {
  using std::strong_ordering;
  const std::tuple<const char*, const char*, strong_ordering> cases[] = {
      {"v0.2.0", "0.1.0", strong_ordering::greater}, {"0.1.0-beta", "0.1.0", strong_ordering::equal},
      {"0.1", "0.1.0", strong_ordering::equal},      {"0.1.10", "0.1.9", strong_ordering::greater},
      {"0.0.9", "0.1.0", strong_ordering::less},     {"1.0.0.1", "1", strong_ordering::greater},
      {"1.2", "1.2.0.0.0", strong_ordering::equal},  {"18446744073709551615", "1", strong_ordering::greater},
  };
  for (const auto& [a, b, order] : cases) EXPECT_EQ(compare_versions(a, b), order) << a << " vs " << b;
}

TEST(DownloadAddresses, TheFirstMacKeyWithAValueIsChosen) {
  using Map = std::map<std::string, std::string>;
  // Two blank values are passed over and the third is trimmed.
  EXPECT_EQ(select_download_path(Map{{"macos", "  "}, {"darwin", ""}, {"mac", " a.dmg "}}), "a.dmg");
  EXPECT_EQ(select_download_path(Map{{"mac", "c"}, {"darwin", "b"}, {"macos", "a"}}), "a");
  // "MacOS" is not "macos": keys are compared as written.
  EXPECT_EQ(select_download_path(Map{{"MacOS", "a"}, {"linux", "b"}}), std::nullopt);
  EXPECT_EQ(select_download_path(Map{}), std::nullopt);
}

TEST(DownloadAddresses, ResolveAgainstTheirBase) {
  // The query and fragment are there to show that neither reaches a resolved address.
  const std::string base = "http://127.0.0.1:8/vask/version.json?x=1#f";
  EXPECT_EQ(resolve_url(base, " Velmora.dmg "), "http://127.0.0.1:8/vask/Velmora.dmg");
  EXPECT_EQ(resolve_url(base, "/top/a.dmg"), "http://127.0.0.1:8/top/a.dmg");
  // Scheme and host come out in lower case and an empty path becomes "/", so a result can differ
  // from the text in the manifest.
  EXPECT_EQ(resolve_url(base, "HTTPS://Example.ORG"), "https://example.org/");
  EXPECT_EQ(resolve_url(base, "   "), std::nullopt);
  // Neither the text nor the base is absolute, so there is nothing to resolve against.
  EXPECT_EQ(resolve_url("not absolute", "a.dmg"), std::nullopt);
  // Read as browsers read them: a blank is escaped, other schemes are kept, escapes stay as given.
  EXPECT_EQ(resolve_url(base, "https://example.org/a b"), "https://example.org/a%20b");
  EXPECT_EQ(resolve_url(base, "mailto:downloads@example.org"), "mailto:downloads@example.org");
  EXPECT_EQ(resolve_url(base, "Velmora%2B1.dmg"), "http://127.0.0.1:8/vask/Velmora%2B1.dmg");

  const std::string folder = "http://127.0.0.1:8/vask/";
  EXPECT_EQ(resolve_download_page_url(folder, "#download"), "http://127.0.0.1:8/vask/#download");
  // All leading "#" are dropped and the blank in the fragment is escaped.
  EXPECT_EQ(resolve_download_page_url(folder, "##a b"), "http://127.0.0.1:8/vask/#a%20b");
  EXPECT_EQ(resolve_download_page_url(folder, "#"), "http://127.0.0.1:8/vask/#");
  EXPECT_EQ(resolve_download_page_url(folder, "releases.html"), "http://127.0.0.1:8/vask/releases.html");
  EXPECT_EQ(resolve_download_page_url(folder, "https://EXAMPLE.org/dl"), "https://example.org/dl");
  EXPECT_EQ(resolve_download_page_url(folder, ""), std::nullopt);
}

TEST(Manifest, IsReadStrictly) {
  auto full = parse_manifest(
      R"({"version":" v1 ","notes":null,"published_at":"2025-01-01","downloads":{"mac":"m","linux":"l"},"x":[1,{}]})");
  ASSERT_TRUE(full) << full.error();
  // The parser keeps the blanks; trimming is left to its callers. The unknown member "x" is
  // ignored whatever its type.
  EXPECT_EQ(full->version, " v1 ");
  EXPECT_EQ(full->notes, std::nullopt);
  EXPECT_EQ(full->published_at, "2025-01-01");
  EXPECT_EQ(full->downloads, (std::map<std::string, std::string>{{"linux", "l"}, {"mac", "m"}}));

  // The rows cover repeated members (even when one of them is null), text after the document, a
  // missing, null or mistyped member, a document that is no object, empty input, and bytes that
  // are not UTF-8.
  for (const char* bad : {R"({"version":"1","version":"2"})", R"({"version":"1","notes":"a","notes":null})",
                          R"({"version":"1"} x)", R"({"version":"1"}{})", R"({})", R"({"version":null})",
                          R"({"version":1})", R"({"version":"1","notes":2})", R"({"version":"1","downloads":[]})",
                          R"({"version":"1","downloads":{"mac":null}})", R"(["1"])", "", "{\"version\":\"\xff\"}"}) {
    EXPECT_FALSE(parse_manifest(bad)) << bad;
  }
  // Only the manifest's own members count as repeated; trailing white space is fine.
  EXPECT_TRUE(parse_manifest("{\"version\":\"1\",\"downloads\":{\"version\":\"a\"},\"x\":1,\"x\":2} \n\t"));
}

// Fixture for the command. Replacing `receiver_` ends the previous receiver, so the variable has
// to be set again whenever a new one is made.
class CheckUpdate : public ::testing::Test {
 protected:
  // Serves `manifest` (or `status`) and points the check at it.
  gui::Reply check(const std::string& manifest, int status = 200, const std::string& path = "/vask/version.json") {
    // The manifest and status are captured by value because the receiver outlives this call.
    receiver_ = std::make_unique<testing::HttpReceiver>([manifest, status](std::size_t) {
      return testing::Answer{status, manifest};
    });
    app_.home().set(kUpdateUrlVariable, receiver_->url(path));
    return *app_.call("check_update");
  }
  // Needs a receiver, so it may be used only after `check` or after one has been set by hand.
  std::string base() const { return receiver_->url(""); }

  testing::TestApp app_;
  std::unique_ptr<testing::HttpReceiver> receiver_;
};

TEST_F(CheckUpdate, ANewerVersionAnswersEverythingResolved) {
  // Blanks surround the version and the page, and "macos" is blank, so trimming and the move on to
  // "mac" are both exercised in one answer.
  auto reply = check(R"({"version":" v0.2.0 ","published_at":"2025-03-01","notes":"修复",)"
                     R"("download_page":" #download ","downloads":{"macos":"  ","mac":"Velmora-0.2.0.dmg"}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  // Compared as text, which also pins the order of the members. The version loses its blanks but
  // keeps its "v".
  EXPECT_EQ(reply.body, R"({"current_version":"0.1.0","latest_version":"v0.2.0","update_available":true,)"
                        R"("published_at":"2025-03-01","notes":"修复","download_page_url":")" +
                            base() + R"(/vask/#download","download_url":")" + base() + R"(/vask/Velmora-0.2.0.dmg"})");
  EXPECT_EQ(receiver_->seen().at(0).method, "GET");
  EXPECT_EQ(receiver_->seen().at(0).target, "/vask/version.json");
}

TEST_F(CheckUpdate, EqualOlderAndShorterVersionsAreNoUpdate) {
  // Against 0.1.0 the first three are equal and the last two older; "0" reads as 0.0.0. The absent
  // members must still appear, as null.
  for (const char* version : {"0.1.0", "0.1.0-beta", "0.1", "0.0.9", "0"}) {
    auto reply = check(Json{{"version", version}}.dump());
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, R"({"current_version":"0.1.0","latest_version":")" + std::string(version) +
                              R"(","update_available":false,"published_at":null,"notes":null,)"
                              R"("download_page_url":null,"download_url":null})");
  }
}

TEST_F(CheckUpdate, PagesAndDownloadsResolveAgainstTheManifest) {
  // Only Linux has a download here, so its address is null although the manifest lists one. The
  // query goes out with the request but does not end up in the page's address.
  auto reply = check(R"({"version":"1","download_page":"releases.html","downloads":{"linux":"a"}})", 200,
                     "/vask/version.json?channel=beta");
  ASSERT_TRUE(reply.ok) << reply.body;
  const Json answer = Json::parse(reply.body);
  EXPECT_EQ(answer["download_page_url"], base() + "/vask/releases.html");
  EXPECT_EQ(answer["download_url"], nullptr);
  EXPECT_EQ(receiver_->seen().at(0).target, "/vask/version.json?channel=beta");
}

TEST_F(CheckUpdate, FailuresAnswerTheirTexts) {
  // "oops" is not JSON, yet the error names the status, because the body of a failed request is
  // not parsed.
  EXPECT_EQ(check("oops", 500).body, "拉取版本信息失败: HTTP 500 Internal Server Error");
  EXPECT_EQ(check("", 404).body, "拉取版本信息失败: HTTP 404 Not Found");
  // In the raw string `\t` is a JSON escape, so the version parses as white space and is refused
  // only after trimming.
  EXPECT_EQ(check(R"({"version":" \t "})").body, "版本信息缺少 version 字段");
  for (const char* bad :
       {R"({"notes":"x"})", R"({"version":"1","version":"2"})", R"({"version":"1"} trailing)", "not json"}) {
    EXPECT_THAT(check(bad).body, StartsWith("解析版本信息失败: ")) << bad;
  }
}

TEST_F(CheckUpdate, AManifestThatBreaksOffIsUnreadable) {
  // The text would be a valid manifest if it arrived whole, so the error can come only from the
  // broken transfer.
  receiver_ = std::make_unique<testing::HttpReceiver>([](std::size_t) {
    return testing::Answer{200, R"({"version":"9.0.0"})", false, true};
  });
  app_.home().set(kUpdateUrlVariable, receiver_->url("/vask/version.json"));
  EXPECT_THAT(app_.call("check_update")->body, StartsWith("解析版本信息失败: "));
}

// The cap holds: a manifest past it is a body that cannot be read, after the status is looked at.
TEST_F(CheckUpdate, AManifestBeyondOneMebibyteIsAnUnreadableBody) {
  // The notes alone fill the limit, so the members around them push the manifest past it.
  const std::string padded =
      R"({"version":"9.0.0","notes":")" + std::string(core::http::kCommandAnswerLimit, 'x') + "\"}";
  struct Case {
    int status;
    bool chunked;
    std::string error;
  };
  // 1048576 is 1024 * 1024, one mebibyte. With 500 and 503 the same oversized body goes
  // unmentioned because the status is checked first.
  const Case cases[] = {
      {200, false, "解析版本信息失败: answer larger than 1048576 bytes"},
      {200, true, "解析版本信息失败: answer larger than 1048576 bytes"},
      {500, false, "拉取版本信息失败: HTTP 500 Internal Server Error"},
      {503, true, "拉取版本信息失败: HTTP 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    receiver_ = std::make_unique<testing::HttpReceiver>([&](std::size_t) {
      testing::Answer answer{c.status, padded};
      answer.chunked = c.chunked;
      return answer;
    });
    app_.home().set(kUpdateUrlVariable, receiver_->url("/vask/version.json"));
    EXPECT_EQ(app_.call("check_update")->body, c.error) << c.status << " " << c.chunked;
  }
}

TEST_F(CheckUpdate, AnAddressThatGetsNoAnswerFailsTheFetch) {
  // Nothing listens on this port, so the connection fails before any HTTP status exists.
  testing::SilentPort closed(false);
  app_.home().set(kUpdateUrlVariable, closed.url("/vask/version.json"));
  auto refused = app_.call("check_update");
  EXPECT_THAT(refused->body, StartsWith("拉取版本信息失败: "));
  // Set but empty: used as it is, never the built-in address.
  app_.home().set(kUpdateUrlVariable, "");
  // The variable is read again on each call, so the new value takes effect in the same
  // application.
  auto empty = app_.call("check_update");
  EXPECT_FALSE(empty->ok);
  EXPECT_THAT(empty->body, StartsWith("拉取版本信息失败: "));
  // A reason must follow the prefix even for an empty address.
  EXPECT_GT(empty->body.size(), std::string("拉取版本信息失败: ").size());
}

}  // namespace
}  // namespace tarnwick::desktop
