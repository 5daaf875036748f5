#include "core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/result.h"

namespace tarnwick::core {
namespace {

TEST(ErrorTest, DisplayTextIsPrefixFollowedByPayload) {
  // Every kind but Plain has a row here. The empty config_error payload shows that the prefix
  // stays whole, with its trailing blank.
  const struct {
    Error error;
    const char* display;
  } cases[] = {
      {Error::scan_failed("failed to run lsof: gone"), "scan failed: failed to run lsof: gone"},
      {Error::process_failed("x"), "process operation failed: x"},
      {Error::permission_denied("cannot terminate system process"),
       "permission denied: cannot terminate system process"},
      {Error::process_not_found(4242), "process not found: pid 4242"},
      {Error::config_error(""), "config error: "},
      {Error::config("no data dir"), "config: no data dir"},
      {Error::database("pool"), "database error: pool"},
      {Error::webhook("w"), "webhook error: w"},
      {Error::kubernetes("k"), "kubernetes error: k"},
      {Error::tunnel("t"), "tunnel error: t"},
      {Error::io_errno(EINVAL), "io error: Invalid argument (os error 22)"},
      {Error::serialization("bad json"), "serialization error: bad json"},
      {Error::sqlite(11, "database disk image is malformed"), "sqlite error: database disk image is malformed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.display);
}

TEST(ErrorTest, OnlyWrappedKindsHaveACause) {
  // An empty optional equals no text, so these comparisons also check that a cause is present.
  EXPECT_EQ(Error::io_errno(ENOENT).cause(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::serialization("eof").cause(), "eof");
  EXPECT_EQ(Error::sqlite(1, "no such table").cause(), "no such table");
  EXPECT_FALSE(Error::config_error("x").cause());
  EXPECT_FALSE(Error::process_not_found(1).cause());
}

// The prefix of this kind is empty, which leaves the payload alone.
TEST(ErrorTest, APlainTextIsItsOwnDisplayWithoutCause) {
  const Error plain = Error::plain("Unable to fork: busy");
  EXPECT_EQ(plain.to_string(), "Unable to fork: busy");
  EXPECT_FALSE(plain.cause());
}

TEST(ErrorTest, AContextBecomesTheOutermostMessageAndKeepsTheFailure) {
  const Error io = Error::io_errno(ENOENT);
  // context can be called only on an rvalue: a temporary as here, or a named error given up with
  // std::move as in the last check.
  Error wrapped = Error::io_errno(ENOENT).context("Failed to open log file: \"/l\"");
  EXPECT_EQ(wrapped.to_string(), "Failed to open log file: \"/l\"");
  EXPECT_EQ(wrapped.kind(), Error::Kind::Io);
  EXPECT_EQ(wrapped.code(), ENOENT);
  EXPECT_EQ(wrapped.message(), io.message());
  EXPECT_EQ(wrapped.cause(), io.cause());
  // The pid is a field of its own and must survive the wrapping as kind and code do.
  EXPECT_EQ(Error::process_not_found(7).context("outer").pid(), 7u);
  // contexts() refers into the temporary that context returns, which lives until the comparison is
  // done.
  EXPECT_EQ(std::move(wrapped).context("outermost").contexts(),
            (std::vector<std::string>{"outermost", "Failed to open log file: \"/l\""}));
}

TEST(ErrorTest, ReportWritesTheChainBelowTheOutermostMessage) {
  // One message in the chain: no "Caused by" part at all. The "config error: " here is part of the
  // plain text, not a prefix added by the kind.
  EXPECT_EQ(Error::plain("config error: failed to parse config: bad").report(),
            "Error: config error: failed to parse config: bad\n");
  // Two messages: the single cause is indented by four blanks and has no number.
  EXPECT_EQ(Error::plain("Unable to fork: busy").context("Failed to daemonize").report(),
            "Error: Failed to daemonize\n\nCaused by:\n    Unable to fork: busy\n");
  // Three messages: each context goes in front of the earlier ones, so "outer" leads and the
  // causes are numbered from 0, "middle" before "root".
  const Error deep = Error::plain("root").context("middle").context("outer");
  EXPECT_EQ(deep.to_string(), "outer");
  EXPECT_EQ(deep.report(), "Error: outer\n\nCaused by:\n    0: middle\n    1: root\n");
  // Later lines of a multi-line cause stay under its first.
  EXPECT_EQ(Error::plain("line 1\nline 2").context("outer").report(),
            "Error: outer\n\nCaused by:\n    line 1\n    line 2\n");
  // In a numbered list the second line of a cause is indented by seven blanks, the width of "
  // 1: ", so that "b" stands under "a".
  EXPECT_EQ(Error::plain("a\nb").context("m").context("o").report(),
            "Error: o\n\nCaused by:\n    0: m\n    1: a\n       b\n");
  EXPECT_EQ(Error::config_error("bad").report(), "Error: config error: bad\n");
}

TEST(ErrorTest, WrappedErrorsBecomeCauses) {
  const Error io = Error::io_errno(ENOENT);
  // Even without a context a wrapped error has two messages, the prefixed text and the bare one.
  EXPECT_EQ(io.chain(), (std::vector<std::string>{io.to_string(), *io.cause()}));
  EXPECT_EQ(Error::config_error("x").chain(), std::vector<std::string>{"config error: x"});
  // The context makes it three, so the causes are numbered and the library's message appears in
  // both.
  EXPECT_EQ(Error::sqlite(5, "database is locked").context("outer").report(),
            "Error: outer\n\nCaused by:\n    0: sqlite error: database is locked\n    1: database is locked\n");
}

TEST(ResultTest, CarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  Result<int> bad = fail(Error::tunnel("down"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "tunnel error: down");
  // With an error inside, value_or gives its argument.
  EXPECT_EQ(bad.value_or(3), 3);
  // A Result<void> made without arguments is a success.
  Result<void> done;
  EXPECT_TRUE(done);
  Result<void> failed = fail(Error::webhook("x"));
  EXPECT_EQ(failed.error().kind(), Error::Kind::Webhook);
}

// The usage examples of result.h, line for line, over stand-ins for the settings records.
struct UiStandIn {
  std::string language;
};
struct AppConfig {
  UiStandIn ui;
};
struct ManagerStandIn {
  // Chooses the outcome of load: settings when true, a ConfigError when false.
  bool readable = true;
  Result<AppConfig> load() const {
    if (!readable) return fail(Error::config_error("settings file is not readable"));  // in a Result<T>
    return AppConfig{{"zh-CN"}};
  }
};

Result<std::string> language_of(const ManagerStandIn& manager) {
  Result<AppConfig> config = manager.load();
  // The two Results hold different value types, so the error is taken out and passed through fail
  // again.
  if (!config) return fail(config.error());
  return config->ui.language;
}

TextResult<std::uint16_t> find_port() {
  return fail("端口 3000 未找到");  // in a TextResult<T>
}

TEST(ResultTest, UsageExamplesHold) {
  EXPECT_EQ(*language_of(ManagerStandIn{}), "zh-CN");
  // The text checked below is the one load made: language_of must hand the error on unchanged.
  const Result<std::string> unreadable = language_of(ManagerStandIn{.readable = false});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(), "config error: settings file is not readable");
  EXPECT_EQ(find_port().error(), "端口 3000 未找到");
}

// A failure converts only through `fail`: neither a bare error nor a text that the value type
// could also be made from turns into a Result, so that an old failing return cannot compile
// into a value.
TEST(ResultTest, FailureIsNeverImplicit) {
  using Path = std::filesystem::path;
  // These are checked by the compiler, so a conversion that slips in stops the build instead of
  // failing a test run.
  static_assert(!std::is_convertible_v<Error, Result<int>>);
  static_assert(!std::is_convertible_v<Error, Result<void>>);
  static_assert(!std::is_convertible_v<std::string, Result<void, std::string>>);
  // A path can be made from a text, so without this rule an error text returned bare would become
  // a successful path.
  static_assert(!std::is_convertible_v<const char*, Result<Path, std::string>>);
  static_assert(!std::is_convertible_v<std::string, Result<Path, std::string>>);
  // The counterpart: a real value still converts without any wrapping.
  static_assert(std::is_convertible_v<Path, Result<Path, std::string>>);

  // The literal given to fail ends up as the std::string error, though the value type could have
  // taken it too.
  Result<Path, std::string> failed = fail("no such folder");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such folder");
  Result<Path, std::string> found = Path("/tmp");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Path("/tmp"));
}

}  // namespace
}  // namespace tarnwick::core
