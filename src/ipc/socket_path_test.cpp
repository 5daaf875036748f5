#include "ipc/socket_path.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/test_home.h"

namespace tarnwick::ipc {
namespace {

TEST(SocketPathTest, RuntimeDirectoryWhenTheJoinedPathFits) {
  test_support::TempHome env;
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

}  // namespace
}  // namespace tarnwick::ipc
