// velmora's private memory on the GTK back end over 10 minutes with the main window shown, on a
// private Xvfb and session bus, with a helper child holding 200 listening sockets. The pages ask
// for the port list and get an update on every tick, so whatever the back end keeps of an answer
// or an event (a port list of some 80 KB each) shows as growth. Reads the private memory
// (Private_Clean + Private_Dirty) of velmora at 1, 5 and 10 minutes after its start, the least of
// eight readings over the tick that follows, with its web processes' beside it and the number of
// listening sockets on the machine (which every list holds), and prints the growth per minute
// after the first minute against the goal; asserts nothing.
//
// usage: gtk_memory_bench [MINUTES]   a shorter run by hand (at least 2; default 10)
// A smoke run reads at 5, 10 and 15 s.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "private_desktop.h"
#include "process_tree.h"
#include "smoke.h"
#include "testing/child.h"
#include "testing/patience.h"
#include "testing/resource_usage.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr const char* kSockets = "200";
constexpr std::chrono::minutes kFullRun{10};
constexpr double kGoalMbPerMinute = 0.1;  // after the first minute, MB of 10^6 bytes
constexpr auto kTick = 2s;                // of velmora's background loop
constexpr int kReadingsPerMark = 8;
// The main page's port list requests, answered on the bridge (logged at debug level).
constexpr const char* kListAnswer = R"(Bridge call answered window="main" route="invoke/list_ports")";

// Private memory of velmora and of its WebKit processes, in KiB, by process name (the kernel's
// 15 bytes of it), with how many processes bear the name.
struct Reading {
  long own = -1;
  std::map<std::string, std::pair<long, int>> others;
};

Reading read_tree(int root) {
  Reading reading;
  reading.own = testing::private_kib(root);
  for (const auto& [process, stat] : bench::tree_of(root)) {
    // WebKit's processes; the scans' short runs (lsof, ps) come and go.
    if (process.first == root || !stat.name.starts_with("WebKit")) continue;
    const long kib = testing::private_kib(process.first);
    if (kib <= 0) continue;
    auto& [sum, count] = reading.others[stat.name];
    sum += kib;
    ++count;
  }
  return reading;
}

// The listening TCP sockets of the whole machine (IPv4 and IPv6), which every port list holds:
// other programs' sockets come and go, and the lists' size with them.
std::size_t listening_sockets() {
  std::size_t count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      count += state == "0A";
    }
  }
  return count;
}

std::string clock_text(Clock::duration since_start) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_start).count();
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Clock::duration> marks = {5s, 10s, 15s};
  if (!bench::smoke_run()) {
    const long minutes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : kFullRun.count();
    if (minutes < 2) {
      std::printf("usage: %s [MINUTES]  (at least 2; default %lld)\n", argv[0],
                  static_cast<long long>(kFullRun.count()));
      return 2;
    }
    marks = {1min};
    if (minutes > 5) marks.emplace_back(5min);
    marks.emplace_back(std::chrono::minutes(minutes));
  }

  const auto desktop = bench::PrivateDesktop::start();
  if (!desktop) return 1;
  auto sockets = testing::start_helper("listen-many", kSockets);
  if (!sockets) return 1;
  core::subprocess::Options options;
  // Errors, and the bridge's answers, which this reads as they come so that the pipe never fills.
  // The drawing mode is velmora's own choice: no WEBKIT_DISABLE_COMPOSITING_MODE here.
  options.extra_env = {"DISPLAY=" + desktop->display(), "NO_AT_BRIDGE=1", "TARNWICK_LOG=error,tarnwick_gui::gtk=debug"};
  const Clock::time_point started = Clock::now();
  auto velmora = core::subprocess::Child::spawn(VELMORA_PATH, {}, options);
  if (!velmora) {
    std::printf("velmora did not start: %s\n", velmora.error().to_string().c_str());
    return 1;
  }

  std::size_t answers = 0;
  // Reads velmora's output until `until`, counting the main page's port list answers.
  const auto drain = [&](Clock::time_point until) {
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      const auto line = velmora->read_line(std::min<std::chrono::milliseconds>(left, 1s));
      if (line && line->find(kListAnswer) != std::string::npos) ++answers;
    }
  };
  std::vector<long> own;
  for (const Clock::duration mark : marks) {
    drain(started + mark);
    // The least of readings over one tick: a reading amid an answer in flight counts that
    // answer's copies too, which are let go a moment later.
    Reading reading;
    for (int i = 0; i < kReadingsPerMark; ++i) {
      drain(Clock::now() + kTick / kReadingsPerMark);
      Reading now = read_tree(velmora->pid());
      if (now.own < 0) {
        std::printf("velmora is gone at %s\n", clock_text(mark).c_str());
        return 1;
      }
      if (reading.own < 0 || now.own < reading.own) reading = std::move(now);
    }
    own.push_back(reading.own);
    std::printf("%s: velmora %ld KiB private;", clock_text(mark).c_str(), reading.own);
    for (const auto& [name, share] : reading.others) {
      std::printf(" %s %ld KiB (%d),", name.c_str(), share.first, share.second);
    }
    std::printf(" %zu list_ports answers to the main window so far, %zu listening TCP sockets on the machine\n",
                answers, listening_sockets());
    std::fflush(stdout);
  }
  const double minutes = std::chrono::duration<double, std::ratio<60>>(marks.back() - marks.front()).count();
  const double mb_per_minute = static_cast<double>(own.back() - own.front()) * 1024 / 1e6 / minutes;
  std::printf("velmora's growth from %s to %s: %ld KiB, %.3f MB a minute (%s sockets, main window shown)\n",
              clock_text(marks.front()).c_str(), clock_text(marks.back()).c_str(), own.back() - own.front(),
              mb_per_minute, kSockets);
  bench::print_verdict(mb_per_minute < kGoalMbPerMinute, "under %.1f MB a minute after the first minute",
                       kGoalMbPerMinute);
  velmora->signal(SIGTERM);
  velmora->wait(testing::patient(10s));
  return 0;
}
