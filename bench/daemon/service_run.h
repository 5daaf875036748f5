#pragma once

// What the service's benchmarks share: children holding listening sockets, the real tarnwickd
// in a temporary home, and counting its refresh ticks from its log.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/system/subprocess.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {

// Forks a child that holds `count` listening sockets on 127.0.0.1 until it is killed (or this
// process ends); returns its id once they listen, or -1.
inline pid_t fork_holder(int count) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool held = true;
    for (int i = 0; i < count && held; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      held = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 && listen(fd, 4) == 0;
    }
    const char answer = held ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 'n';
  const bool told = pid > 0 && read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  if (told && answer == 'y') return pid;
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

// Children holding listening sockets on 127.0.0.1 between them, killed and reaped when this
// goes.
class SocketHolders {
 public:
  // `children` children holding `sockets` in all; false (with a line printed) when one did
  // not start.
  bool start(int children, int sockets) {
    for (int i = 0; i < children; ++i) {
      const pid_t holder = fork_holder(sockets / children);
      if (holder < 0) {
        std::printf("helper did not start\n");
        return false;
      }
      pids_.push_back(holder);
    }
    return true;
  }
  ~SocketHolders() {
    for (pid_t holder : pids_) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
  }

 private:
  std::vector<pid_t> pids_;
};

// One listening socket of this process on 127.0.0.1, on a port of its own; -1 when none could
// be made.
inline int listening_socket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 && listen(fd, 4) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Counts the refresh lines that the service has logged so far, reading only what is new.
class TickCounter {
 public:
  explicit TickCounter(std::filesystem::path log) : log_(std::move(log)) {}
  std::size_t count() {
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(offset_));
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;  // a line still being written
      offset_ += line.size() + 1;
      constexpr std::string_view kRefreshed = "tarnwick_daemon::service: Refreshed ";
      if (const auto at = line.find(kRefreshed); at != std::string::npos) {
        ++ticks_;
        ports_ = std::strtoul(line.c_str() + at + kRefreshed.size(), nullptr, 10);
      }
    }
    return ticks_;
  }
  // How many ports the last counted refresh saw: the machine's other programs change it too.
  std::size_t ports() const { return ports_; }

 private:
  std::filesystem::path log_;
  std::size_t offset_ = 0;
  std::size_t ticks_ = 0;
  std::size_t ports_ = 0;
};

// The real tarnwickd started in `home` (its settings file written first, with `refresh_interval`
// seconds) with `log_filter` as its log filter; nothing, with a line printed, when it did not
// start.
inline std::optional<core::subprocess::Child> start_service(const testing::TempHome& home, int refresh_interval,
                                                            const std::string& log_filter) {
  std::filesystem::create_directories(home.root() / "settings");
  std::ofstream(home.root() / "settings" / "config.toml") << "[scan]\nrefresh_interval = " << refresh_interval << "\n";
  core::subprocess::Options options;
  options.extra_env = {"TARNWICK_LOG=" + log_filter};
  auto service = core::subprocess::Child::spawn(TARNWICKD_PATH, {}, options);
  if (!service) {
    std::printf("tarnwickd did not start: %s\n", service.error().to_string().c_str());
    return std::nullopt;
  }
  return std::move(*service);
}

}  // namespace tarnwick::bench
