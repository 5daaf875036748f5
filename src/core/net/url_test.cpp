#include "core/net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::core {
namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
  std::optional<std::string> href;  // none: the parser refuses it
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.base ? " against " + *c.base : std::string()));
    const auto got = c.base ? url::resolve(*c.base, c.input) : url::parse_absolute(c.input);
    if (!c.href) {
      EXPECT_FALSE(got.has_value()) << *got;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, *c.href);
    // The written form reads back as itself.
    EXPECT_EQ(url::parse_absolute(*got).value_or(""), *got);
  }
}

// The examples of the URL standard's parsing section, with and without a base.
TEST(UrlTest, ParsesTheStandardsExamples) {
  const std::string base = "https://example.com/";
  expect_cases({
      {"https:example.org", std::nullopt, "https://example.org/"},
      {"https://////example.com///", std::nullopt, "https://example.com///"},
      {"https://example.com/././foo", std::nullopt, "https://example.com/foo"},
      {"hello:world", base, "hello:world"},
      {"https:example.org", base, "https://example.com/example.org"},
      {"\\example\\..\\demo/.\\", base, "https://example.com/demo/"},
      {"example", "https://example.com/demo", "https://example.com/example"},
      {"file:///C|/demo", std::nullopt, "file:///C:/demo"},
      {"..", "file:///C:/demo", "file:///C:/"},
      {"file://loc%61lhost/", std::nullopt, "file:///"},
      {"https://user:password@example.org/", std::nullopt, "https://user:password@example.org/"},
      {"https://example.org/foo bar", std::nullopt, "https://example.org/foo%20bar"},
      {"https://EXAMPLE.com/../x", std::nullopt, "https://example.com/x"},
      {"https://ex ample.org/", std::nullopt, std::nullopt},
      {"example", std::nullopt, std::nullopt},
      {"https://example.com:demo", std::nullopt, std::nullopt},
      {"http://[www.example.com]/", std::nullopt, std::nullopt},
      {"https://example.org//", std::nullopt, "https://example.org//"},
      {"https://example.com/[]?[]#[]", std::nullopt, "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", std::nullopt, "https://example/%?%#%"},
      {"https://example/%25?%25#%25", std::nullopt, "https://example/%25?%25#%25"},
      // A path that starts with an empty segment keeps "/." so that it never reads as a host.
      {"web+demo:/.//not-a-host/", std::nullopt, "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", std::nullopt, "web+demo:/.//not-a-host/"},
      // The URL constructor's examples: non-ASCII is written as its UTF-8 bytes, upper-case hex.
      {"/🍣🍺", base, "https://example.com/%F0%9F%8D%A3%F0%9F%8D%BA"},
      {"https://example.org/🏳️‍🌈", std::nullopt,
       "https://example.org/%F0%9F%8F%B3%EF%B8%8F%E2%80%8D%F0%9F%8C%88"},
  });
}

// The host examples: domains, IPv4 in its several number forms, IPv6 written short.
TEST(UrlTest, ParsesTheStandardsHostExamples) {
  const auto host_of = [](const std::string& host) { return "https://" + host + "/"; };
  const struct {
    std::string input;
    std::optional<std::string> host;
  } cases[] = {
      {"EXAMPLE.COM", "example.com"},
      {"example%2Ecom", "example.com"},
      {"faß.example", "xn--fa-hia.example"},
      {"0", "0.0.0.0"},
      {"%30", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"0xffffffff", "255.255.255.255"},
      {"[0:0::1]", "[::1]"},
      {"[0:0::1%5D", std::nullopt},
      {"[0:0::%31]", std::nullopt},
      {"09", std::nullopt},
      {"example.255", std::nullopt},
      {"example^example", std::nullopt},
      {"[::ffff:192.0.2.128]", "[::ffff:c000:280]"},
      {"[2001:db8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = url::parse_absolute(host_of(c.input));
    if (!c.host) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      EXPECT_EQ(got.value_or("failure"), host_of(*c.host));
    }
  }
}

// What the update check meets: download addresses as a manifest writes them.
TEST(UrlTest, KeepsWhatTheUpdateCheckNeeds) {
  const std::string manifest = "https://Updates.Example/vask/version.json?x=1#f";
  expect_cases({
      {"https://example.org/a b", std::nullopt, "https://example.org/a%20b"},
      {"mailto:Someone@Example.org", std::nullopt, "mailto:Someone@Example.org"},
      {"https://example.org/%7e%7E/é", std::nullopt, "https://example.org/%7e%7E/%C3%A9"},
      {"./", manifest, "https://updates.example/vask/"},
      {"Velmora 1.dmg", manifest, "https://updates.example/vask/Velmora%201.dmg"},
      {"?channel=beta", manifest, "https://updates.example/vask/version.json?channel=beta"},
      {"//mirror.example:443/a", manifest, "https://mirror.example/a"},
      {"http://127.0.0.1:80/a/../b?q=1#f", std::nullopt, "http://127.0.0.1/b?q=1#f"},
      {"HTTP:/48%33", std::nullopt, "http://0.0.1.227/"},
      {"  https://example.org/\t\na  ", std::nullopt, "https://example.org/a"},
      {"https://example.org:65536/", std::nullopt, std::nullopt},
      {"dl.dmg", "mailto:a@b", std::nullopt},
  });
  EXPECT_EQ(url::with_fragment("https://example.org/vask/", "a b").value_or(""), "https://example.org/vask/#a%20b");
  EXPECT_EQ(url::with_fragment("https://example.org/vask/#old", "").value_or(""), "https://example.org/vask/#");
  EXPECT_EQ(url::loggable("https://user:token@Hooks.Example:8443/secret?key=1"), "https://hooks.example:8443");
  EXPECT_EQ(url::loggable("not an address"), "<invalid>");
}

}  // namespace
}  // namespace tarnwick::core
