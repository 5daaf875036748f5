#pragma once

// What the service's benchmarks share: helper children holding listening sockets, the real tarnwickd
// in a temporary home, and counting its refresh ticks from its log.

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
#include "testing/child.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {

// Helper children holding listening sockets on 127.0.0.1 between them; they end with this.
class SocketHolders {
 public:
  // `children` children holding `sockets` in all; false (with a line printed) when one did
  // not start.
  bool start(int children, int sockets) {
    for (int i = 0; i < children; ++i) {
      auto holder = testing::start_helper("listen-many", std::to_string(sockets / children));
      if (!holder) {
        std::printf("helper did not start\n");
        return false;
      }
      holders_.push_back(std::move(*holder));
    }
    return true;
  }

 private:
  std::vector<testing::HelperChild> holders_;
};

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
