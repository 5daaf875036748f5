#include "core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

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
      {Error::sqlite(11, "database disk image is malformed"),
       "sqlite error: database disk image is malformed"},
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
  Result<int> bad = Error::tunnel("down");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "tunnel error: down");
  EXPECT_EQ(bad.value_or(3), 3);
  Result<void> done;
  EXPECT_TRUE(done);
  Result<void> failed = Error::webhook("x");
  EXPECT_EQ(failed.error().kind(), Error::Kind::Webhook);
}

}  // namespace
}  // namespace tarnwick::core
