// The service's notifications under churn: the real tarnwickd at its default refresh interval
// with 1,000 listening sockets held by helper processes, while this process opens about 100
// ports a second and closes as many. Subscribers that keep reading count what reaches them:
// first none, then 1 subscriber, then 100, each for the same time. Prints, for each run, the
// "port_opened" and "ports_updated" lines each subscriber received against what the service
// sent, and the service's CPU time as a share of one core: its own, and with the tools its
// refreshes ran (lsof and ps, the children it reaped); then the fan-out figure: both with 100
// subscribers against none, and whether the service with its tools stays under 10% of a core
// with 100. Asserts nothing. It runs in a network namespace of its own where it can, so that
// the sockets other programs open and close change neither the rows nor how often it scans.
#include <signal.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "service_run.h"
#include "smoke.h"
#include "testing/http_receiver.h"
#include "testing/private_network.h"
#include "testing/resource_usage.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using asio::experimental::as_tuple;

constexpr int kHelpers = 10;
constexpr int kSockets = 1000;
// 5 ports every 50 ms: about 100 opened and 100 closed a second.
constexpr int kChurnBatch = 5;
constexpr auto kChurnGap = std::chrono::milliseconds(50);
constexpr std::size_t kChurnHeld = 200;
const auto kRunTime = std::chrono::seconds(bench::full_or_brief(30, 5));
// The service's default; the refresh after the churn stops still reports its last changes.
constexpr auto kRefreshInterval = std::chrono::seconds(2);
// Of one core, the service with its tools, with 100 subscribers.
constexpr double kGoalShare = 10.0;

struct Counts {
  std::atomic<long> opened = 0;
  std::atomic<long> updated = 0;
};

// One connection subscribed to everything, counting what it reads until the connection ends.
asio::awaitable<void> subscriber(fs::path path, Counts& counts, std::atomic<int>& subscribed,
                                 std::shared_ptr<asio::local::stream_protocol::socket> socket) {
  auto [connect_ec] = co_await socket->async_connect(path.native(), as_tuple(asio::use_awaitable));
  if (connect_ec) co_return;
  const std::string subscribe = R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"events":[]}})"
                                "\n";
  co_await asio::async_write(*socket, asio::buffer(subscribe), as_tuple(asio::use_awaitable));
  std::string buffer;
  auto [ec, n] =
      co_await asio::async_read_until(*socket, asio::dynamic_buffer(buffer), '\n', as_tuple(asio::use_awaitable));
  if (ec) co_return;
  buffer.erase(0, n);
  ++subscribed;
  for (;;) {
    auto [read_ec, length] =
        co_await asio::async_read_until(*socket, asio::dynamic_buffer(buffer), '\n', as_tuple(asio::use_awaitable));
    if (read_ec) co_return;
    const std::string_view line(buffer.data(), length);
    if (line.find(R"("method":"port_opened")") != std::string_view::npos) ++counts.opened;
    if (line.find(R"("method":"ports_updated")") != std::string_view::npos) ++counts.updated;
    buffer.erase(0, length);
  }
}

// What the service logged between two offsets of its log: opened ports and changed refreshes.
struct Sent {
  long opened = 0;
  long updated = 0;
};
Sent sent_between(const fs::path& log, std::size_t from, std::size_t to) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(from));
  std::string text(to - from, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  Sent sent;
  const std::string marker = "Ports changed opened=";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    sent.opened += std::atol(text.c_str() + at + marker.size());
    ++sent.updated;
  }
  return sent;
}

std::size_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

// A share of one core, in percent: the service's own and with the children it reaped.
struct CpuShare {
  double own = -1;
  double with_tools = -1;
};

// One run with `count` subscribers: the service's CPU, or nothing when they could not all
// subscribe.
std::optional<CpuShare> run(int count, const fs::path& socket, const fs::path& log, pid_t service) {
  asio::io_context io;
  std::deque<Counts> counts(static_cast<std::size_t>(count));
  std::vector<std::shared_ptr<asio::local::stream_protocol::socket>> sockets;
  std::atomic<int> subscribed = 0;
  for (auto& c : counts) {
    sockets.push_back(std::make_shared<asio::local::stream_protocol::socket>(io));
    asio::co_spawn(io, subscriber(socket, c, subscribed, sockets.back()), asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  const auto ready_by = Clock::now() + std::chrono::seconds(10);
  while (subscribed < count && Clock::now() < ready_by) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool all = subscribed == count;

  const std::size_t log_from = size_of(log);
  const auto cpu_before = testing::cpu_times(service);
  const auto start = Clock::now();
  std::deque<testing::SilentPort> churn;
  while (all && Clock::now() - start < kRunTime) {
    for (int i = 0; i < kChurnBatch; ++i) {
      churn.emplace_back(/*listening=*/true);
    }
    while (churn.size() > kChurnHeld) churn.pop_front();
    std::this_thread::sleep_for(kChurnGap);
  }
  const auto cpu_after = testing::cpu_times(service);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  churn.clear();
  // The refreshes after the churn report its last changes, and the subscribers read them.
  std::this_thread::sleep_for(2 * kRefreshInterval + std::chrono::seconds(1));
  const Sent sent = sent_between(log, log_from, size_of(log));
  for (auto& s : sockets) asio::post(io, [s] { s->close(); });
  for (auto& thread : threads) thread.join();
  if (!all) {
    std::printf("%d subscribers: only %d subscribed\n", count, subscribed.load());
    return std::nullopt;
  }

  long opened_min = sent.opened, opened_max = 0, updated_min = sent.updated, updated_max = 0;
  for (const auto& c : counts) {
    opened_min = std::min(opened_min, c.opened.load());
    opened_max = std::max(opened_max, c.opened.load());
    updated_min = std::min(updated_min, c.updated.load());
    updated_max = std::max(updated_max, c.updated.load());
  }
  CpuShare cpu;
  if (cpu_before && cpu_after) {
    cpu.own = 100.0 * (cpu_after->own - cpu_before->own) / seconds;
    cpu.with_tools = cpu.own + 100.0 * (cpu_after->children - cpu_before->children) / seconds;
  }
  if (count == 0) {
    std::printf(
        "no subscribers: port_opened sent %ld, ports_updated %ld; tarnwickd cpu %.1f%% of a core, %.1f%% with its "
        "tools, over %.1f s\n",
        sent.opened, sent.updated, cpu.own, cpu.with_tools, seconds);
    return cpu;
  }
  std::printf(
      "%3d subscriber%s: port_opened received %ld..%ld of %ld, ports_updated %ld..%ld of %ld; tarnwickd cpu %.1f%% "
      "of a core, %.1f%% with its tools, over %.1f s\n",
      count, count == 1 ? " " : "s", opened_min, opened_max, sent.opened, updated_min, updated_max, sent.updated,
      cpu.own, cpu.with_tools, seconds);
  return cpu;
}

void print_fan_out(const CpuShare& none, const CpuShare& fanned, int many) {
  std::printf(
      "fan-out: tarnwickd %.1f%% of a core with %d subscribers against %.1f%% with none; with its tools %.1f%% "
      "against %.1f%%\n",
      fanned.own, many, none.own, fanned.with_tools, none.with_tools);
  bench::print_verdict(fanned.with_tools >= 0 && fanned.with_tools < kGoalShare,
                       "tarnwickd with its tools under %.0f%% of a core with %d subscribers", kGoalShare, many);
}

}  // namespace

int main() {
  const std::string shared_network = testing::enter_private_network();
  if (!shared_network.empty()) std::printf("in the machine's network (%s)\n", shared_network.c_str());
  testing::TempHome home;
  bench::SocketHolders holders;
  if (!holders.start(kHelpers, kSockets)) return 1;
  auto service = bench::start_service(home, 2, "info");
  if (!service) return 1;
  const fs::path socket = home.root() / "run" / "tarnwick.sock";
  const fs::path log = home.root() / "cache" / "tarnwick" / "tarnwickd.log";
  // Subscribers from the second refresh on, when changes are reported.
  const auto ready_by = Clock::now() + std::chrono::seconds(30);
  const auto snapshot_taken = [&] {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("Initial port snapshot captured") != std::string::npos;
  };
  while ((!testing::connectable(socket) || !snapshot_taken()) && Clock::now() < ready_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const int many = bench::full_or_brief(100, 10);
  const std::optional<CpuShare> none = run(0, socket, log, service->pid());
  std::optional<CpuShare> fanned;
  if (none && run(1, socket, log, service->pid())) fanned = run(many, socket, log, service->pid());
  service->signal(SIGTERM);
  service->wait(std::chrono::seconds(10));
  if (!none || !fanned) return 1;
  print_fan_out(*none, *fanned, many);
  return 0;
}
