// Service socket figures: "list" round trips against the service's handler whose cache holds
// 1,000 ports, unparsed and through the client over 1 and over 64 concurrent connections,
// beside one `lsof` scan measured in the same run; and 256 subscribed connections receiving a
// burst of 10,000 notifications. Prints figures only; asserts nothing.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "daemon/handler.h"
#include "daemon/ports_cache.h"
#include "daemon/webhook_slot.h"
#include "ipc/client.h"
#include "smoke.h"
#include "testing/ipc_server.h"
#include "testing/temp_home.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using asio::experimental::as_tuple;

// Entry i gets port 3000 + i and pid 10000 + i, so 1,000 entries cover ports 3000 to 3999. The
// cast to 16 bits keeps the ports distinct only while count is at most 62,536, where the last one
// is 65535.
std::vector<core::PortView> cache_of(std::size_t count) {
  std::vector<core::PortView> ports(count);
  for (std::size_t i = 0; i < count; ++i) {
    core::PortView& view = ports[i];
    view.port = static_cast<std::uint16_t>(3000 + i);
    view.addresses = {*core::IpAddress::parse("127.0.0.1"), *core::IpAddress::parse("::1")};
    view.process.pid = static_cast<std::uint32_t>(10000 + i);
    view.process.name = "node";
    view.process.cmdline = {"node", "/home/dev/project/server.js", "--port", std::to_string(view.port)};
    view.process.exe_path = "/usr/bin/node";
    view.process.process_type = core::ProcessType::NodeJs;
    // Cycles through 0.0 to 4.9 and starts again at every fiftieth entry.
    view.cpu_usage = 0.1f * static_cast<float>(i % 50);
    view.memory_bytes = 50'000'000 + i;
  }
  return ports;
}

// Milliseconds of one run of `lsof -nP -iTCP -sTCP:LISTEN`; negative when it cannot run.
double lsof_once() {
  // The clock starts before the process is spawned, so the figure includes starting lsof as well
  // as its scan.
  auto start = Clock::now();
  auto ran = core::subprocess::run("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"});
  if (!ran) return -1;
  return Ms(Clock::now() - start).count();
}

// Nearest rank in a sorted copy, which leaves the caller's order alone. The input must not be
// empty, since size() - 1 would wrap around. With 10 values, 0.5 gives index 5 (4.5 rounded up)
// and 0.99 gives index 9, the largest; with 300 values, 0.99 gives index 296.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::llround(fraction * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

// The service's side of a cached answer: one connection, the request line out and the answer
// line back, without parsing it (a client's JSON parse of 300 KB dominates a full round trip).
// False when no answer came.
bool raw_list_round_trips(const std::filesystem::path& socket, int calls, double lsof_ms) {
  testing::RawConnection connection(socket);
  std::vector<double> latencies;
  std::size_t bytes = 0;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    // A failed send or a missing answer ends the loop but keeps the latencies gathered so far, so
    // the figures may rest on fewer than `calls` round trips.
    if (!connection.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"list\"}\n")) break;
    auto line = connection.read_line();
    if (!line) break;
    latencies.push_back(Ms(Clock::now() - start).count());
    bytes = line->size();
  }
  if (latencies.empty()) {
    std::printf("list, unparsed: no answer\n");
    return false;
  }
  double median = percentile(latencies, 0.5);
  std::printf("list, unparsed answer line (%zu bytes): median %.3f ms, p99 %.3f ms", bytes, median,
              percentile(latencies, 0.99));
  if (lsof_ms > 0) std::printf("; median / one lsof scan = %.2f%%", 100.0 * median / lsof_ms);
  std::printf("\n");
  return true;
}

// The coroutine keeps references, so the client, the vector and the counter must outlive it;
// list_round_trips joins its threads before they go. Each vector has one writer and needs no lock,
// while the failure counter is shared between threads and is therefore atomic.
asio::awaitable<void> list_loop(const ipc::IpcClient& client, int calls, std::vector<double>& latencies,
                                std::atomic<int>& failures) {
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    auto response = co_await client.list();
    // Recorded before the outcome is looked at, so failed calls count in the percentiles and in
    // the request rate too.
    latencies.push_back(Ms(Clock::now() - start).count());
    if (!response || response->error()) ++failures;
  }
}

// False when a call failed.
bool list_round_trips(const ipc::IpcClient& client, int connections, int calls_each, double lsof_ms) {
  asio::io_context io;
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<int> failures = 0;
  for (auto& own : latencies) {
    own.reserve(static_cast<std::size_t>(calls_each));
    // Spawned before any thread calls run(), which would return at once if it found no work. The
    // outer vector never grows after this, so the references to its elements stay valid.
    asio::co_spawn(io, list_loop(client, calls_each, own, failures), asio::detached);
  }
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  // The percentiles are taken over the pooled calls of all connections, not averaged from one
  // figure per connection.
  for (const auto& own : latencies) all.insert(all.end(), own.begin(), own.end());
  double median = percentile(all, 0.5);
  std::printf("list, %2d connection%s: median %.3f ms, p99 %.3f ms, %.0f requests/s (%zu requests, %d failed)",
              connections, connections == 1 ? " " : "s", median, percentile(all, 0.99),
              static_cast<double>(all.size()) / seconds, all.size(), failures.load());
  if (lsof_ms > 0) std::printf("; median / one lsof scan = %.2f%%", 100.0 * median / lsof_ms);
  std::printf("\n");
  return failures == 0;
}

// One subscribed connection counting the notification lines it receives until "marker".
asio::awaitable<void> subscriber(std::filesystem::path path, std::atomic<long>& received, std::atomic<int>& subscribed,
                                 std::atomic<int>& finished) {
  asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
  // as_tuple delivers errors as values instead of exceptions, so a failed connect still reaches
  // the increment of `finished`, which keeps fan_out from waiting for a subscription that will not
  // come.
  auto [connect_ec] = co_await socket.async_connect(path.native(), as_tuple(asio::use_awaitable));
  std::string buffer;
  if (!connect_ec) {
    const std::string subscribe = R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"events":[]}})"
                                  "\n";
    co_await asio::async_write(socket, asio::buffer(subscribe), as_tuple(asio::use_awaitable));
    auto [ec, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n', as_tuple(asio::use_awaitable));
    // The read may have taken in bytes past the newline. Only the subscribe answer is erased; the
    // rest stays in the buffer as the start of the next line.
    buffer.erase(0, n);
    ++subscribed;
    for (;;) {
      auto [read_ec, length] =
          co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n', as_tuple(asio::use_awaitable));
      if (read_ec) break;
      // Compares just the first `length` bytes, newline included, as further lines may follow in
      // the buffer. The match is byte for byte, so the text must equal the serialized marker in
      // key order and spacing.
      bool marker = buffer.compare(0, length,
                                   R"({"jsonrpc":"2.0","method":"marker","params":{}})"
                                   "\n") == 0;
      buffer.erase(0, length);
      if (marker) break;
      ++received;
    }
  }
  ++finished;
}

void fan_out(testing::ServerRunner& runner, int subscribers, int burst, bool paced) {
  asio::io_context io;
  // One counter per subscriber, all created up front because atomics cannot be moved by a growing
  // vector.
  std::vector<std::atomic<long>> received(static_cast<std::size_t>(subscribers));
  std::atomic<int> subscribed = 0;
  std::atomic<int> finished = 0;
  for (auto& count : received)
    asio::co_spawn(io, subscriber(runner.path(), count, subscribed, finished), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  while (subscribed < subscribers && finished < subscribers) std::this_thread::yield();

  auto notifications = runner.server().notification_sender();
  // Started after the wait above, so connecting and subscribing stay out of the measured time.
  auto start = Clock::now();
  // Paced: at most half the channel's capacity in flight, so that nobody lags.
  const int window = paced ? 128 : burst;
  for (int sent = 0; sent < burst;) {
    // A paced burst of 10,000 goes out as 78 windows of 128 and a last one of 16; an unpaced burst
    // is a single window.
    int until = std::min(burst, sent + window);
    for (; sent < until; ++sent) {
      ipc::send_notification(
          notifications, ipc::JsonRpcRequest::notification(
                             "port_opened", {{"port", sent % 65536}, {"pid", 1000 + sent}, {"process_name", "node"}}));
    }
    if (!paced) break;
    // The next window waits for the slowest subscriber, as each count must reach the total sent so
    // far.
    for (auto& count : received) {
      while (count.load() < sent) std::this_thread::yield();
    }
  }
  // Sent last, so it follows the burst; it ends the subscribers' loops, which lets run() return
  // and the joins below finish.
  ipc::send_notification(notifications, ipc::JsonRpcRequest::notification("marker", nlohmann::json::object()));
  for (auto& thread : threads) thread.join();
  double ms = Ms(Clock::now() - start).count();

  long least = burst, most = 0, total = 0;
  for (auto& count : received) {
    least = std::min(least, count.load());
    most = std::max(most, count.load());
    // The printed rate counts deliveries, not sends: 256 subscribers that each receive 10,000
    // lines in 2 s make 1,280,000 lines/s.
    total += count.load();
  }
  std::printf(
      "%s burst of %d to %d subscribers: %.1f ms, %.0f notification lines/s; received per subscriber "
      "min %ld, max %ld (of %d)\n",
      paced ? "paced" : "unpaced", burst, subscribers, ms, static_cast<double>(total) / (ms / 1000.0), least, most,
      burst);
}

}  // namespace

int main() {
  testing::TempHome home;
  // The service's own handler over a cache of 1,000 ports, as it answers after a refresh.
  auto cache = std::make_shared<daemon::PortsCache>();
  cache->replace(std::make_shared<const daemon::PortsSnapshot>(cache_of(1000)));
  auto handler = std::make_shared<daemon::DaemonIpcHandler>(cache, ipc::NotificationChannel(ipc::kNotificationCapacity),
                                                            std::make_shared<const daemon::WebhookSlot>());
  testing::ServerRunner runner(handler, home.root() / "run" / "tarnwick.sock", 4);
  if (!runner.start()) {
    std::printf("the server did not start: %s\n", runner.outcome().error().to_string().c_str());
    return 1;
  }

  std::vector<double> scans;
  for (int i = 0; i < 5; ++i) scans.push_back(lsof_once());
  // A negative value is passed on to the list figures, which then leave out their comparison with
  // lsof.
  double lsof_ms = scans.front() < 0 ? -1 : percentile(scans, 0.5);
  if (lsof_ms < 0) {
    std::printf("lsof -nP -iTCP -sTCP:LISTEN: cannot run\n");
  } else {
    std::printf("lsof -nP -iTCP -sTCP:LISTEN: median %.3f ms of %zu runs\n", lsof_ms, scans.size());
  }

  using bench::full_or_brief;
  bool answered = raw_list_round_trips(runner.path(), full_or_brief(300, 10), lsof_ms);
  ipc::IpcClient client(runner.path());
  // The call stands left of && so that it runs even when an earlier measurement failed.
  answered = list_round_trips(client, 1, full_or_brief(300, 10), lsof_ms) && answered;
  answered = list_round_trips(client, 64, full_or_brief(20, 2), lsof_ms) && answered;

  fan_out(runner, full_or_brief(256, 16), full_or_brief(10'000, 500), false);
  fan_out(runner, full_or_brief(256, 16), full_or_brief(10'000, 500), true);
  (void)runner.stop();
  // Only the list calls decide the exit status; lines lost in a fan-out show in its printed
  // minimum alone.
  return answered ? 0 : 1;
}
