// Times one `Scanner::scan`, which runs its tools (both lsof runs and ps) at the same time,
// against the same tools run one after another, and the lookup of one TCP port (`scan_port`)
// against lsof selecting that port alone, measured in the same run with helper processes
// holding 50 and 500 listening sockets; and the lsof parser's throughput. Prints figures and
// ratios; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ports/lsof_parser.h"
#include "core/ports/scanner.h"
#include "core/system/subprocess.h"
#include "smoke.h"

namespace {

using namespace tarnwick::core;
using Clock = std::chrono::steady_clock;

constexpr int kHelpers = 10;
const int kRounds = tarnwick::bench::full_or_brief(21, 1);

// Helper role: hold `count` listening TCP sockets on 127.0.0.1 until killed.
[[noreturn]] void hold_sockets(int count) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(fd, 4) != 0) {
      std::perror("listen");
      _exit(1);
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) pause();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The scan's tools run one after another: the time of each, TCP lsof, UDP lsof, ps.
std::array<double, 3> run_tools() {
  std::array<double, 3> times{};
  const std::array<std::pair<const char*, std::vector<std::string>>, 3> tools{{
      {"lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"}},
      {"lsof", {"-nP", "-iUDP"}},
      {"ps", {"-eo", "pid,%cpu"}},
  }};
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto start = Clock::now();
    (void)subprocess::run(tools[i].first, tools[i].second);
    times[i] = ms_since(start);
  }
  return times;
}

// False when the scan or its helpers could not run.
bool bench_scan(int sockets) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<subprocess::Child> helpers;
  for (int i = 0; i < kHelpers; ++i) {
    auto child = subprocess::Child::spawn(self, {"--hold", std::to_string(sockets / kHelpers)});
    if (!child || child->read_line(std::chrono::seconds(10)) != "ready") {
      std::printf("sockets=%d: helper did not start\n", sockets);
      return false;
    }
    helpers.push_back(std::move(*child));
  }

  const Scanner scanner(ScannerSettings{std::chrono::milliseconds(2000), false});
  auto warm = scanner.scan();
  if (!warm) {
    std::printf("sockets=%d: %s\n", sockets, warm.error().to_string().c_str());
    return false;
  }
  (void)run_tools();

  // Alternating rounds, so that drift of the machine's load hits both sides alike.
  std::vector<double> scan_ms;
  std::vector<double> sum_ms;
  std::vector<double> slowest_ms;
  std::size_t entries = 0;
  std::uint16_t port = 0;  // a TCP port of the scan's: the helpers' come before any UDP one
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto views = scanner.scan();
    scan_ms.push_back(ms_since(start));
    entries = views ? views->size() : 0;
    if (views && !views->empty()) port = views->front().port;
    const std::array<double, 3> tools = run_tools();
    sum_ms.push_back(tools[0] + tools[1] + tools[2]);
    slowest_ms.push_back(*std::max_element(tools.begin(), tools.end()));
  }
  const double scan = median(scan_ms);
  const double sum = median(sum_ms);
  const double slowest = median(slowest_ms);
  // The scan runs its three tools at once: it should take about as long as the slowest of them
  // (plus its own parsing and the process table), well under their sum.
  std::printf(
      "sockets=%-4d entries=%-5zu scan median %8.2f ms  tools one after another %8.2f ms (slowest %8.2f ms)  "
      "ratio to the sum %.3f, to the slowest %.3f\n",
      sockets, entries, scan, sum, slowest, scan / sum, scan / slowest);

  // The lookup of one TCP port (a kill's) against its one tool, lsof selecting that port.
  const std::vector<std::string> tool{"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"};
  std::vector<double> lookup_ms;
  std::vector<double> tool_ms;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    (void)scan_port(port);
    lookup_ms.push_back(ms_since(start));
    const auto tool_start = Clock::now();
    (void)subprocess::run("lsof", tool);
    tool_ms.push_back(ms_since(tool_start));
  }
  const double lookup = median(lookup_ms);
  const double alone = median(tool_ms);
  std::printf("sockets=%-4d port lookup median %8.2f ms  lsof of that port alone %8.2f ms  ratio %.3f\n", sockets,
              lookup, alone, lookup / alone);
  return true;
}

void bench_parser() {
  constexpr int kLines = 100'000;
  std::string text = "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n";
  for (int i = 0; i < kLines; ++i) {
    const int pid = 1000 + i % 300;
    const int port = 1024 + i % 60000;
    char line[160];
    switch (i % 4) {
      case 0:
        std::snprintf(line, sizeof line, "node      %5d dev   %3du  IPv4  %6d      0t0  TCP 127.0.0.1:%d (LISTEN)\n",
                      pid, i % 900, 30000 + i, port);
        break;
      case 1:
        std::snprintf(line, sizeof line, "node      %5d dev   %3du  IPv6  %6d      0t0  TCP [::1]:%d (LISTEN)\n", pid,
                      i % 900, 30000 + i, port);
        break;
      case 2:
        std::snprintf(line, sizeof line, "python3   %5d dev   %3du  IPv4  %6d      0t0  UDP *:%d\n", pid, i % 900,
                      30000 + i, port);
        break;
      default:
        std::snprintf(line, sizeof line, "python3   %5d dev   %3du  IPv4  %6d      0t0  UDP 10.0.0.2:%d->10.0.0.1:53\n",
                      pid, i % 900, 30000 + i, port);
    }
    text += line;
  }
  std::vector<double> runs;
  std::size_t parsed = 0;
  for (int round = 0; round < tarnwick::bench::full_or_brief(7, 1); ++round) {
    const auto start = Clock::now();
    parsed = parse_lsof_output(text).size();
    runs.push_back(ms_since(start));
  }
  const double ms = median(runs);
  std::printf("parser: %d lines (%.1f MB), %zu entries, median %.2f ms: %.2f M lines/s, %.0f MB/s\n", kLines,
              static_cast<double>(text.size()) / 1e6, parsed, ms, kLines / ms / 1e3,
              static_cast<double>(text.size()) / 1e3 / ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold") hold_sockets(std::atoi(argv[2]));
  const bool scanned = bench_scan(50) && bench_scan(500);
  bench_parser();
  return scanned ? 0 : 1;
}
