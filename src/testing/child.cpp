#include "testing/child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/descriptor_limit.h"
#include "testing/patience.h"
#include "testing/sockets.h"

namespace tarnwick::testing {
namespace {

// Four sockets on one free port; retried because another process may hold the port on a
// family or transport that the first bind did not cover.
int listen_everywhere() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int first = inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
    if (first < 0) break;
    const std::uint16_t port = bound_port(first);
    const int others[] = {inet_socket(AF_INET6, SOCK_STREAM, "::1", port),
                          inet_socket(AF_INET, SOCK_DGRAM, "127.0.0.1", port),
                          inet_socket(AF_INET6, SOCK_DGRAM, "::1", port)};
    if (others[0] >= 0 && others[1] >= 0 && others[2] >= 0) {
      std::printf("%u\n", port);
      return 0;
    }
    close(first);
    for (const int fd : others) {
      if (fd >= 0) close(fd);
    }
  }
  std::fprintf(stderr, "no port free on 127.0.0.1 and ::1 over TCP and UDP: %s\n", std::strerror(errno));
  return 1;
}

int listen_tcp() {
  const int fd = inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  if (fd < 0) {
    std::fprintf(stderr, "listen on 127.0.0.1: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%u\n", bound_port(fd));
  return 0;
}

// `count` sockets, each on a port of its own.
int listen_many(const char* count) {
  const int wanted = std::atoi(count);
  for (int i = 0; i < wanted; ++i) {
    if (inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0) < 0) {
      std::fprintf(stderr, "listen on 127.0.0.1 (socket %d of %d): %s\n", i + 1, wanted, std::strerror(errno));
      return 1;
    }
  }
  std::printf("%d\n", wanted);
  return 0;
}

// Raises the descriptor limit as far as it goes; whether `descriptors` more then fit, said on
// standard error when not.
bool can_hold(int descriptors) {
  if (auto limit = core::raise_descriptor_limit(); !limit || *limit < static_cast<std::uint64_t>(descriptors) + 16) {
    std::fprintf(stderr, "cannot hold %d descriptors\n", descriptors);
    return false;
  }
  return true;
}

// `listeners` sockets, each on a port of its own, among other descriptors up to `total`.
int listen_among(const char* argument) {
  int listeners = 0;
  int total = 0;
  if (std::sscanf(argument, "%d:%d", &listeners, &total) != 2 || listeners > total) {
    std::fprintf(stderr, "listen-among wants LISTENERS:TOTAL, not \"%s\"\n", argument);
    return 2;
  }
  if (!can_hold(total)) return 1;
  for (int i = 0; i < listeners; ++i) {
    if (inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0) < 0) {
      std::fprintf(stderr, "listen on 127.0.0.1: %s\n", std::strerror(errno));
      return 1;
    }
  }
  for (int held = listeners; held < total;) {
    int pair[2];
    const int kind = held % 3;
    if (kind == 0 || total - held < 2) {
      if (open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) return 1;
      held += 1;
    } else if (kind == 1 ? pipe2(pair, O_CLOEXEC) == 0
                         : socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      held += 2;
    } else {
      std::fprintf(stderr, "descriptor %d of %d: %s\n", held + 1, total, std::strerror(errno));
      return 1;
    }
  }
  std::printf("%d\n", total);
  return 0;
}

// `count` UDP sockets of 127.0.0.1 on one port, sharing it with SO_REUSEPORT; "N:PORT".
int crowd_udp(const char* argument) {
  int count = 0;
  unsigned port = 0;
  if (std::sscanf(argument, "%d:%u", &count, &port) != 2 || count < 1 || port > 65535) {
    std::fprintf(stderr, "crowd-udp wants SOCKETS:PORT, not \"%s\"\n", argument);
    return 2;
  }
  if (!can_hold(count)) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "UDP socket %d of %d on 127.0.0.1:%u: %s\n", i + 1, count, port, std::strerror(errno));
      return 1;
    }
    if (i == 0) address.sin_port = htons(bound_port(fd));
  }
  std::printf("%u\n", ntohs(address.sin_port));
  return 0;
}

// A listener on a free port of 127.0.0.1, replaced by another every `period` ms: every look at
// the socket tables that comes at least one period after the last finds a listener it has not
// seen.
[[noreturn]] void listen_churn(const char* period) {
  const int ms = std::atoi(period);
  if (ms <= 0) {
    std::fprintf(stderr, "listen-churn wants a period in ms, not \"%s\"\n", period);
    _exit(2);
  }
  for (bool first = true;; first = false) {
    const int fd = inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
    if (fd < 0) {
      std::fprintf(stderr, "listen on 127.0.0.1: %s\n", std::strerror(errno));
      _exit(1);
    }
    if (first) {
      std::puts("ready");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    close(fd);
  }
}

// Listens over TCP on 127.0.0.1 and prints the port. On SIGUSR1 it hands the listener over to
// a child of its own, which keeps it, lets go of its own copy and prints the child's id: a
// scan made before then names it as the holder, and it holds nothing any more.
[[noreturn]] void hand_over() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t waiting;
  sigprocmask(SIG_BLOCK, &usr1, &waiting);
  sigdelset(&waiting, SIGUSR1);
  // Caught, so that sigsuspend returns instead of the signal ending the helper.
  signal(SIGUSR1, [](int) {});
  const int fd = inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
  if (fd < 0) {
    std::fprintf(stderr, "listen on 127.0.0.1: %s\n", std::strerror(errno));
    _exit(1);
  }
  std::printf("%u\n", bound_port(fd));
  std::fflush(stdout);
  for (bool handed = false;;) {
    sigsuspend(&waiting);
    if (handed) continue;
    handed = true;
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    close(fd);
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
  }
}

[[noreturn]] void run_helper(std::string_view role, const char* argument) {
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the test process is already gone
  int rc = 0;
  if (role == "listen") {
    rc = listen_everywhere();
  } else if (role == "listen-tcp") {
    if (*argument != '\0') prctl(PR_SET_NAME, argument, 0, 0, 0);
    rc = listen_tcp();
  } else if (role == "hand-over") {
    hand_over();
  } else if (role == "listen-many") {
    rc = listen_many(argument);
  } else if (role == "listen-among") {
    rc = listen_among(argument);
  } else if (role == "crowd-udp") {
    rc = crowd_udp(argument);
  } else if (role == "listen-churn") {
    listen_churn(argument);
  } else if (role == "listen-stubborn") {
    signal(SIGTERM, SIG_IGN);
    rc = listen_tcp();
  } else if (role == "ignore-term") {
    signal(SIGTERM, SIG_IGN);
    std::puts("ready");
  } else if (role == "named") {
    prctl(PR_SET_NAME, argument, 0, 0, 0);
    std::puts("ready");
  } else if (role == "echo") {
    std::puts(argument);
    std::fprintf(stderr, "error: %s\n", argument);
  } else {
    std::fprintf(stderr, "unknown helper role %.*s\n", static_cast<int>(role.size()), role.data());
    rc = 2;
  }
  std::fflush(stdout);
  if (rc != 0) _exit(rc);
  for (;;) pause();
}

// Whether this process was started with the helper's arguments ("--helper ROLE").
bool started_as_helper() {
  std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[n] = '\0';
  const std::size_t first = std::strlen(buffer) + 1;
  return first < n && std::strcmp(buffer + first, "--helper") == 0;
}

// Runs before main when this binary was started as a helper, and never returns then. Started
// as one without its variables (they were lost on the way), it stops at once instead of
// running the whole test suite as a child.
[[maybe_unused]] const bool kHelperStarted = [] {
  if (const char* role = std::getenv(kHelperRoleVariable)) {
    const char* argument = std::getenv(kHelperArgumentVariable);
    run_helper(role, argument != nullptr ? argument : "");
  }
  if (started_as_helper()) {
    std::fprintf(stderr, "started as a helper without %s\n", kHelperRoleVariable);
    _exit(2);
  }
  return false;
}();

}  // namespace

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::optional<HelperChild> start_helper(std::string_view role, std::string_view argument) {
  return start_helper_as(self_exe(), role, argument);
}

namespace {

// Starts `program` with `args` as a helper in `role` and waits for its first line.
std::optional<HelperChild> start_helper_with(const std::string& program, const std::vector<std::string>& args,
                                             std::string_view role, std::string_view argument) {
  core::subprocess::Options options;
  options.extra_env = {std::string(kHelperRoleVariable) + "=" + std::string(role),
                       std::string(kHelperArgumentVariable) + "=" + std::string(argument)};
  auto child = core::subprocess::Child::spawn(program, args, options);
  if (!child) {
    std::cerr << "helper did not start: " << child.error().to_string() << "\n";
    return std::nullopt;
  }
  auto line = child->read_line(patient(std::chrono::seconds(10)));
  if (!line) {
    std::cerr << "helper " << role << " did not get ready: " << child->wait(std::chrono::seconds(1)).stderr_text
              << "\n";
    return std::nullopt;
  }
  return HelperChild{std::move(*child), std::move(*line)};
}

}  // namespace

std::optional<HelperChild> start_helper_as(const std::filesystem::path& program, std::string_view role,
                                           std::string_view argument) {
  std::error_code ec;
  if (!std::filesystem::exists(program, ec)) {
    std::filesystem::create_symlink(self_exe(), program, ec);
    if (ec) {
      std::cerr << "cannot link " << program << " to the test binary: " << ec.message() << "\n";
      return std::nullopt;
    }
  }
  return start_helper_with(program.string(), {"--helper", std::string(role)}, role, argument);
}

std::optional<HelperChild> start_helper_for_user(uid_t uid, std::string_view role, std::string_view argument) {
  const std::string id = std::to_string(uid);
  return start_helper_with(
      "setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", self_exe(), "--helper", std::string(role)}, role,
      argument);
}

}  // namespace tarnwick::testing
