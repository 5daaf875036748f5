#include "ipc/probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "ipc/socket_path.h"
#include "testing/ipc_server.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"

namespace tarnwick::ipc {
namespace {

TEST(ServiceProbe, OnlyAnAnswerWithoutErrorCountsAsConnected) {
  tarnwick::testing::TempHome home;
  EXPECT_FALSE(probe_daemon_ipc());  // nobody listens
  {
    tarnwick::testing::ServerRunner server(std::make_shared<tarnwick::testing::ListHandler>(), get_socket_path());
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(probe_daemon_ipc());
  }
  {
    tarnwick::testing::ServerRunner server(std::make_shared<tarnwick::testing::RefusingHandler>(), get_socket_path());
    ASSERT_TRUE(server.start());
    EXPECT_FALSE(probe_daemon_ipc());
  }
  // A socket that accepts but never answers is given up after 300 ms.
  const int silent = tarnwick::testing::bound_socket(get_socket_path());
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  EXPECT_FALSE(probe_daemon_ipc());
  ::close(silent);
}

}  // namespace
}  // namespace tarnwick::ipc
