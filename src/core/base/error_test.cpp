#include "core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <type_traits>

#include "core/base/result.h"

namespace tarnwick::core {
namespace {

TEST(ErrorTest, DisplayTextIsPrefixFollowedByPayload) {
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
  EXPECT_EQ(Error::io_errno(ENOENT).cause(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::serialization("eof").cause(), "eof");
  EXPECT_EQ(Error::sqlite(1, "no such table").cause(), "no such table");
  EXPECT_FALSE(Error::config_error("x").cause());
  EXPECT_FALSE(Error::process_not_found(1).cause());
}

TEST(ResultTest, CarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  Result<int> bad = fail(Error::tunnel("down"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "tunnel error: down");
  EXPECT_EQ(bad.value_or(3), 3);
  Result<void> done;
  EXPECT_TRUE(done);
  Result<void> failed = fail(Error::webhook("x"));
  EXPECT_EQ(failed.error().kind(), Error::Kind::Webhook);
}

// A failure converts only through `fail`: neither a bare error nor a text that the value type
// could also be made from turns into a Result, so that an old failing return cannot compile
// into a value.
TEST(ResultTest, FailureIsNeverImplicit) {
  using Path = std::filesystem::path;
  static_assert(!std::is_convertible_v<Error, Result<int>>);
  static_assert(!std::is_convertible_v<Error, Result<void>>);
  static_assert(!std::is_convertible_v<std::string, Result<void, std::string>>);
  static_assert(!std::is_convertible_v<const char*, Result<Path, std::string>>);
  static_assert(!std::is_convertible_v<std::string, Result<Path, std::string>>);
  static_assert(std::is_convertible_v<Path, Result<Path, std::string>>);

  Result<Path, std::string> failed = fail("no such folder");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such folder");
  Result<Path, std::string> found = Path("/tmp");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Path("/tmp"));
}

}  // namespace
}  // namespace tarnwick::core
