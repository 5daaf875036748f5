#include "gui/assets/assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/files.h"

namespace tarnwick::gui::assets {
namespace {

namespace fs = std::filesystem;

std::string dist_file(const std::string& key) {
  return testing::read_file(fs::path(TARNWICK_WEB_DIST) / key.substr(1));
}

TEST(Assets, EveryFileOfTheBuildOutputIsEmbeddedAndDecodesToItsBytes) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(TARNWICK_WEB_DIST)) {
    if (entry.is_regular_file()) files.push_back("/" + fs::relative(entry.path(), TARNWICK_WEB_DIST).generic_string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(keys(), files);
  for (const std::string& key : files) {
    const auto bytes = get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, dist_file(key)) << key;
  }
}

// A flood of requests for the pages must not decode them again and again: every request after
// the first is given the bytes kept from it.
TEST(Assets, EachEntryIsDecodedOnceAndKept) {
  for (const std::string& key : keys()) {
    const auto first = get(key);
    const auto again = get(key);
    ASSERT_TRUE(first && again) << key;
    EXPECT_EQ(first->data(), again->data()) << key;
  }
}

TEST(Assets, KeysMatchExactly) {
  EXPECT_TRUE(get("/index.html"));
  EXPECT_FALSE(get("index.html"));
  EXPECT_FALSE(get("/Index.html"));
  EXPECT_FALSE(get("/index.html "));
  EXPECT_FALSE(get(""));
}

TEST(Assets, RequestPathsResolveInOrder) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/popover", "/popover.html"},
      {"/popover/", "/popover.html"},
      {"popover.html", "/popover.html"},
      {"/no/such/page", "/index.html"},  // unknown paths get the main page
      {"/Popover", "/index.html"},       // letter case matters, the last step still answers
      {"/INDEX.HTML", "/index.html"},
      {"//", "/index.html"},
  };
  for (const Case& c : cases) {
    const auto asset = resolve(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->bytes, dist_file(c.key)) << c.path;
  }
  // The scripts and stylesheets are named by content hash; each resolves to itself.
  for (const std::string& key : keys()) {
    const auto asset = resolve(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->key, key);
  }
}

// The first key with the given extension under /assets/.
std::string asset_key(std::string_view extension) {
  for (const std::string& key : keys()) {
    if (key.rfind("/assets/", 0) == 0 && key.size() > extension.size() &&
        key.compare(key.size() - extension.size(), extension.size(), extension) == 0) {
      return key;
    }
  }
  ADD_FAILURE() << "no asset ending in " << extension;
  return "/";
}

TEST(Assets, ContentTypesFollowExtensionThenBytes) {
  EXPECT_EQ(resolve("/")->content_type, "text/html");
  EXPECT_EQ(resolve(asset_key(".css"))->content_type, "text/css");
  EXPECT_EQ(resolve(asset_key(".js"))->content_type, "text/javascript");
  EXPECT_EQ(content_type("/logo.png", ""), "image/png");
  EXPECT_EQ(content_type("/logo", std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
  EXPECT_EQ(content_type("/page", "  <!doctype html>"), "text/html");
  EXPECT_EQ(content_type("/data.bin", "\x01\x02"), "application/octet-stream");
}

}  // namespace
}  // namespace tarnwick::gui::assets
