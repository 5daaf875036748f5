#include "ipc/probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <memory>
#include <optional>

#include "ipc/pid_file.h"
#include "ipc/socket_path.h"
#include "testing/child.h"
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

bool service_running() {
  asio::io_context context;
  std::optional<bool> outcome;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { outcome = co_await is_service_running(); }, asio::detached);
  context.run();
  return outcome.value_or(false);
}

// The update loop's test asks for no answer: a service that accepts and stays silent runs, but
// only when the PID file names a tarnwickd of this user.
TEST(ServiceProbe, AServiceRunsWhenItsPidFileNamesItAndItAccepts) {
  tarnwick::testing::TempHome home;
  auto pid_file = PidFile::make();
  ASSERT_TRUE(pid_file);
  const auto record = [&](pid_t pid) { std::ofstream(pid_file->path()) << pid << "\n"; };
  auto service = tarnwick::testing::start_helper_as(home.root() / "tarnwickd", "ignore-term");
  auto other = tarnwick::testing::start_helper("ignore-term");
  ASSERT_TRUE(service && other);

  record(service->child.pid());
  EXPECT_FALSE(service_running());  // nothing listens
  const int silent = tarnwick::testing::bound_socket(get_socket_path());
  ASSERT_GE(silent, 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  EXPECT_TRUE(service_running());
  EXPECT_FALSE(probe_daemon_ipc());  // while the status's probe waits for an answer in vain

  record(other->child.pid());  // a live process, but no tarnwickd
  EXPECT_FALSE(service_running());
  std::filesystem::remove(pid_file->path());
  EXPECT_FALSE(service_running());
  record(service->child.pid());
  service->child.signal(SIGKILL);
  (void)service->child.wait();
  EXPECT_FALSE(service_running());  // the recorded service is gone
  ::close(silent);
}

}  // namespace
}  // namespace tarnwick::ipc
