#include "ipc/socket_path.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace tarnwick::ipc {
namespace {

TEST(SocketPathTest, RuntimeDirectoryWhenTheJoinedPathFits) {
  testing::TempHome env;
  const std::string exact = "/" + std::string(100 - 1 - std::string("/tarnwick.sock").size(), 'd');
  const std::string one_more = exact + "e";
  struct Case {
    const char* runtime_dir;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {nullptr, "/tmp/tarnwick.sock"},
      {"/run/user/1000", "/run/user/1000/tarnwick.sock"},
      {"/run/user/1000/", "/run/user/1000/tarnwick.sock"},
      {"", "tarnwick.sock"},
      {exact.c_str(), exact + "/tarnwick.sock"},
      {one_more.c_str(), "/tmp/tarnwick.sock"},
      {"/run/\xff", "/tmp/tarnwick.sock"},
  };
  ASSERT_EQ((exact + "/tarnwick.sock").size(), 100u);
  for (const Case& c : cases) {
    std::string shown = c.runtime_dir ? c.runtime_dir : "(unset)";
    if (c.runtime_dir) {
      ::setenv("XDG_RUNTIME_DIR", c.runtime_dir, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(get_socket_path(), c.expected) << shown;
  }
}

TEST(SocketPathTest, EndpointRefusesAPathBeyondTheAddressLimit) {
  auto fits = socket_endpoint("/run/user/1000/tarnwick.sock");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->path(), "/run/user/1000/tarnwick.sock");
  auto too_long = socket_endpoint("/" + std::string(120, 'd') + "/tarnwick.sock");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), IpcError::Kind::Io);
}

}  // namespace
}  // namespace tarnwick::ipc
