/*
 * Runs the client against Unix sockets in a temporary home and checks what each call returns. At
 * the other end stands either the real server behind `ServerRunner`, a forked process of another
 * user, or `ScriptedServer`, which serves one connection from its own thread with a fixed answer
 * or with silence. The calls go through `list_blocking`, so the test thread waits while the server
 * works. A scripted server waits for its client, so a test that makes one must also connect to it,
 * or the server's destructor never returns.
 */
#include "ipc/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testing/ipc_server.h"
#include "testing/temp_home.h"

namespace tarnwick::ipc {
namespace {

using nlohmann::json;

// A failed bind comes back as the negative descriptor, a failed listen as -1. After success a
// client can connect before any thread reaches `accept`, as the connection waits in the backlog.
int listening_socket(const std::filesystem::path& path) {
  int fd = testing::bound_socket(path);
  if (fd >= 0 && ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A stand-in server for one call: records the request line, writes `answer` and closes; or,
// when `answer` is none, says nothing until the client goes away.
class ScriptedServer {
 public:
  ScriptedServer(const std::filesystem::path& path, std::optional<std::string> answer)
      : listener_(listening_socket(path)), thread_([this, answer = std::move(answer)] { serve(answer); }) {}
  ~ScriptedServer() {
    thread_.join();
    ::close(listener_);
  }
  const std::string& request_line() {
    // Joining first makes `request_` complete and readable from this thread. The empty thread put
    // in place keeps the destructor's `join` valid, since joining a thread twice throws.
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void serve(const std::optional<std::string>& answer) {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char c = 0;
    // Reads byte by byte to stop right at the first line feed, which is kept in the record.
    while (::recv(fd, &c, 1, 0) == 1) {
      request_ += c;
      if (c == '\n') break;
    }
    if (answer) {
      ::send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
    } else {
      // `recv` gives 0 once the client closes its end, which lets this thread finish and be
      // joined.
      while (::recv(fd, &c, 1, 0) > 0) {
      }
    }
    ::close(fd);
  }

  int listener_;
  std::string request_;
  // Must stay the last member: members are initialised in declaration order, and `serve` uses the
  // other two as soon as the thread starts.
  std::thread thread_;
};

class ClientTest : public ::testing::Test {
 protected:
  // Where a default-made client is expected to look too, so tests may mix `IpcClient()` and
  // `IpcClient(path())`.
  std::filesystem::path path() const { return (env_.root() / "run") / "tarnwick.sock"; }
  testing::TempHome env_;
};

TEST_F(ClientTest, ListsThePortsOfARealServer) {
  core::PortView view;
  view.port = 5432;
  view.process.name = "postgres";
  testing::ServerRunner runner(std::make_shared<testing::ListHandler>(std::vector{view}), path());
  ASSERT_TRUE(runner.start());

  IpcClient client;  // finds the socket through XDG_RUNTIME_DIR
  EXPECT_EQ(client.socket_path(), path());
  auto response = client.list_blocking();
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_FALSE(response->error().has_value());
  ASSERT_TRUE(response->result().has_value());
  EXPECT_EQ((*response->result())["ports"][0]["port"], 5432);
  EXPECT_EQ((*response->result())["ports"][0]["process"]["name"], "postgres");
  // Several calls, each on its own connection.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.list_blocking(std::chrono::milliseconds(5000)));
}

TEST_F(ClientTest, SendsOneCompactLineWithThreeMembers) {
  ScriptedServer server(path(), R"({"jsonrpc":"2.0","id":null,"result":{"ports":[]}})"
                                "\n");
  // The call has to come before `request_line()`, which waits for a thread that is still in
  // `accept` until someone connects.
  ASSERT_TRUE(IpcClient(path()).list_blocking());
  const std::string& line = server.request_line();
  // The 36 extra characters are the id, a UUID text. The text before it takes 23, so what follows
  // starts at 23 + 36 = 59.
  ASSERT_EQ(line.size(), std::string(R"({"jsonrpc":"2.0","id":"","method":"list"})"
                                     "\n")
                                 .size() +
                             36);
  EXPECT_EQ(line.substr(0, 23), R"({"jsonrpc":"2.0","id":")");
  EXPECT_EQ(line.substr(59), R"(","method":"list"})"
                             "\n");
}

TEST_F(ClientTest, AnswerLinesAreReadByTheResponseRules) {
  // `failure` is none where the call must succeed, even if the answer carries an error. Unknown
  // members are ignored, while a missing `jsonrpc`, a fractional id or code, and the code
  // 2147483648, one above the 32-bit maximum, are `Json`. The byte 0xff cannot occur in UTF-8 and
  // is `Io`; a close without a single byte is `ConnectionClosed`.
  struct Case {
    std::string answer;
    std::optional<IpcError::Kind> failure;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":null,"result":{"ports":[]}})"
       "\r\n",
       std::nullopt},
      {R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"Method not found: list"}})"
       "\n",
       std::nullopt},
      {R"({"jsonrpc":"2.0","id":7,"result":1,"unexpected":true})"
       "\n",
       std::nullopt},
      {R"({"jsonrpc":"2.0","result":1})", std::nullopt},  // the stream ends the line
      {R"({"id":1,"result":1})"
       "\n",
       IpcError::Kind::Json},
      {R"({"jsonrpc":"2.0","error":{"code":2147483648,"message":"m"}})"
       "\n",
       IpcError::Kind::Json},
      {R"({"jsonrpc":"2.0","error":{"code":1.5,"message":"m"}})"
       "\n",
       IpcError::Kind::Json},
      {R"({"jsonrpc":"2.0","id":7.5,"result":1})"
       "\n",
       IpcError::Kind::Json},
      {"not json\n", IpcError::Kind::Json},
      {"\xff\n", IpcError::Kind::Io},
      {"", IpcError::Kind::ConnectionClosed},
  };
  for (const Case& c : cases) {
    ScriptedServer server(path(), c.answer);
    auto response = IpcClient(path()).list_blocking();
    if (c.failure) {
      ASSERT_FALSE(response) << c.answer;
      EXPECT_EQ(response.error().kind(), *c.failure) << c.answer << response.error().to_string();
    } else {
      EXPECT_TRUE(response) << c.answer << response.error().to_string();
    }
    // Closing a Unix socket leaves its file behind, so it is removed before the next case binds
    // the same path.
    std::filesystem::remove(path());
  }
  ScriptedServer numbered(path(), R"({"jsonrpc":"2.0","id":7,"result":1})"
                                  "\n");
  EXPECT_EQ(IpcClient(path()).list_blocking()->id(), JsonRpcId::number(7));
}

TEST_F(ClientTest, NoListenerIsConnectionRefused) {
  // No socket file: refused at once, without trying the socket in /tmp instead.
  auto missing = IpcClient().list_blocking();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IpcError::Kind::ConnectionRefused);

  // A socket file that nobody listens on.
  int fd = testing::bound_socket(path());
  ASSERT_GE(fd, 0);
  // The socket is bound but never listens, so the kernel refuses the connection although the file
  // exists.
  auto stale = IpcClient(path()).list_blocking();
  ::close(fd);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), IpcError::Kind::ConnectionRefused);
}

// Outside the runtime directory the client only checks the private folder: it never makes
// one, and it does not trust one that someone else could have prepared.
TEST_F(ClientTest, ChecksButNeverMakesThePrivateFolder) {
  // Without this variable the location falls back to a private folder under the given directory.
  env_.unset("XDG_RUNTIME_DIR");
  std::filesystem::create_directory(env_.root() / "tmp");
  const SocketLocation location = socket_location(env_.root() / "tmp");
  ASSERT_TRUE(location.private_dir);
  auto missing = IpcClient(location).list_blocking();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IpcError::Kind::ConnectionRefused);
  // `symlink_status` does not follow links, so even a dangling link left at that place would fail
  // the check.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(*location.private_dir)));

  testing::ServerRunner runner(std::make_shared<testing::ListHandler>(), location);
  ASSERT_TRUE(runner.start());
  EXPECT_TRUE(IpcClient(location).list_blocking());
  // The server is still running here, so the refusal can come only from the folder's mode, not
  // from a lack of listener.
  ASSERT_EQ(::chmod(location.private_dir->c_str(), 0777), 0);
  auto loosened = IpcClient(location).list_blocking();
  ASSERT_FALSE(loosened);
  EXPECT_EQ(loosened.error().to_string(), "IO error: Refusing the socket folder \"" + location.private_dir->string() +
                                              "\": its mode is 0777, not 0700");
}

TEST_F(ClientTest, ASilentServerEndsTheCallAtTheTimeOut) {
  // The server thread ends when the timed-out call closes its connection; a client that kept it
  // open would hang this test in the destructor.
  ScriptedServer server(path(), std::nullopt);
  auto response = IpcClient(path()).list_blocking(std::chrono::milliseconds(50));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), IpcError::Kind::Timeout);
}

// A socket in a shared folder may be served by another user's process: the client must not
// talk to it.
TEST_F(ClientTest, RefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const auto shared = env_.root() / "shared";
  std::filesystem::create_directory(shared);
  // The other user must be able to pass through the home's root to reach the shared folder.
  ASSERT_EQ(::chmod(env_.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const auto socket_path = shared / "tarnwick.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  // The child leaves through `_exit`, which skips destructors and the test framework's exit work;
  // those belong to the parent.
  if (child == 0) {
    ::alarm(10);
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int listener = listening_socket(socket_path);
    ::chmod(socket_path.c_str(), 0666);
    char signal = listener >= 0 ? 'y' : 'n';
    (void)::write(ready[1], &signal, 1);
    int fd = ::accept(listener, nullptr, nullptr);
    // A well-formed answer, so the call would succeed if the client talked to this server. The
    // size leaves out the closing zero byte.
    const char answer[] = "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{\"ports\":[]}}\n";
    (void)::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    ::_exit(0);
  }
  char signal = 0;
  // Blocks until the child has reported, so the client does not connect before the socket listens.
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ASSERT_EQ(signal, 'y');
  auto response = IpcClient(socket_path).list_blocking();
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), IpcError::Kind::ConnectionRefused);
}

}  // namespace
}  // namespace tarnwick::ipc
