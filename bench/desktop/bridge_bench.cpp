// The browser back end's bridge against a hostile local client, on the real velmora held to a
// soft and hard limit of 1024 descriptors: the latency of /bridge/version (a fresh connection
// per call, as a new page makes) alone, with 1,100 idle connections open, and under a flood of
// asset requests (with velmora's CPU during the flood); the memory that an event stream which
// never reads holds after 64 events of 1 MiB; and the peak memory of a body of 16 MiB of "[",
// last, as what a parse took may stay resident.
// Prints the medians and the ratios against the calls alone; asserts nothing. An argument names
// another velmora to measure (that of an older build, say) in place of this build's.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/system/descriptor_limit.h"
#include "core/system/subprocess.h"
#include "smoke.h"
#include "testing/patience.h"
#include "testing/resource_usage.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

// The same string goes to velmora in VELMORA_TOKEN and into the X-Tarnwick-Token header of the
// requests, so both sides must change together.
constexpr const char* kToken = "benchmark-token";
// More than the 1024 descriptors velmora is held to, so it cannot hold all of these connections
// open at once. The label printed for this case spells the number out and has to follow it.
constexpr int kIdleConnections = 1100;
const int kCalls = bench::full_or_brief(200, 5);
const auto kFloodTime = bench::full_or_brief<Clock::duration>(5s, 300ms);
constexpr int kFloodClients = 4;

httplib::Headers token_header() { return {{"X-Tarnwick-Token", kToken}}; }

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values (200 values: index 100), and no values give 0, which callers must not divide
// by.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Owns one velmora process and its temporary home. The other methods are of use only after start()
// has returned true: until then the port is 0, and pid() dereferences an empty optional until the
// child is spawned.
class Velmora {
 public:
  bool start(const std::string& program) {
    // Nothing reads velmora's output after its first line, so the log is kept to errors lest the
    // pipe fill.
    home_.unset("TARNWICK_LOG");
    core::subprocess::Options options;
    options.extra_env = {"VELMORA_SHELL=browser", std::string("VELMORA_TOKEN=") + kToken};
    // prlimit sets both limits and then executes the program in its own place, so the child's pid
    // is velmora's and the CPU and memory figures are not those of a wrapper.
    auto child = core::subprocess::Child::spawn("prlimit", {"--nofile=1024:1024", program}, options);
    if (!child) {
      std::printf("velmora did not start: %s\n", child.error().to_string().c_str());
      return false;
    }
    child_.emplace(std::move(*child));
    const std::string line = child_->read_line(testing::patient(10s)).value_or("");
    std::smatch match;
    // The whole line must match; a timeout leaves it empty and ends here too. The match points
    // into `line`, which therefore has to be a named string that outlives it.
    if (!std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=.*)"))) {
      std::printf("velmora printed no address: \"%s\"\n", line.c_str());
      return false;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    return true;
  }
  // Also ends a child that was spawned but printed no usable address, since child_ is set before
  // the line is read.
  ~Velmora() {
    if (child_) {
      child_->signal(SIGTERM);
      (void)child_->wait(testing::patient(10s));
    }
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return child_->pid(); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_tcp_nodelay(true);
    // A call may take up to a minute to be answered, so a slow answer under load shows up as a
    // long time rather than as a missing one.
    c.set_read_timeout(60, 0);
    return c;
  }

  // Milliseconds per call, each on a connection of its own; a failed call counts as none.
  std::vector<double> version_calls(int count) const {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      // The temporary client is destroyed at the end of this statement, so the time taken below
      // covers connecting, the exchange and closing.
      auto answer = client().Get("/bridge/version", token_header());
      if (answer && answer->status == 200) {
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    }
    return times;
  }

 private:
  testing::TempHome home_;
  std::optional<core::subprocess::Child> child_;
  std::uint16_t port_ = 0;
};

// The largest script the main page loads.
std::string script_path(const Velmora& velmora) {
  auto page = velmora.client().Get("/");
  std::smatch match;
  const std::string html = page ? page->body : "";
  // The raw string needs its own delimiter because the pattern contains a parenthesis followed by
  // a quote. Without a match the flood asks for the page itself.
  return std::regex_search(html, match, std::regex(R"re(src="(/assets/[^"]+\.js)")re")) ? match[1].str() : "/";
}

void report(const char* what, const std::vector<double>& times, double reference) {
  const double worst = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  std::printf("  %-44s median %8.2f ms, worst %8.1f ms (%zu of %d answered), ratio %.1f\n", what, median(times), worst,
              times.size(), kCalls, reference > 0 ? median(times) / reference : 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Each idle connection takes a descriptor here as well; the further 200 leave room for
  // everything else, so at least 1,300 are needed.
  if (auto raised = core::raise_descriptor_limit(); !raised || *raised < kIdleConnections + 200) {
    std::printf("this process may not open %d connections\n", kIdleConnections);
    return 1;
  }
  Velmora velmora;
  if (!velmora.start(argc > 1 ? argv[1] : VELMORA_PATH)) return 1;
  std::printf("velmora's bridge, held to 1024 descriptors:\n");

  // Runs before any load is applied, as its median is the divisor of every later ratio.
  const auto alone = velmora.version_calls(kCalls);
  const double reference = median(alone);
  report("/bridge/version alone", alone, reference);

  {
    std::vector<std::unique_ptr<testing::RawConnection>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
      idle.push_back(std::make_unique<testing::RawConnection>(velmora.port()));
    }
    report("/bridge/version, 1,100 idle connections", velmora.version_calls(kCalls), reference);
  }

  {
    const std::string script = script_path(velmora);
    std::atomic<bool> flooding{true};
    std::atomic<long> served{0};
    std::vector<std::thread> flood;
    // Read before the first flood thread starts and again after the last has joined, so that the
    // CPU time and the elapsed seconds cover the same span.
    const auto cpu_before = testing::cpu_times(velmora.pid());
    const auto start = Clock::now();
    for (int i = 0; i < kFloodClients; ++i) {
      // The threads use the locals of this block by reference, so they must be joined before it
      // ends. Any response counts as served, whatever its status.
      flood.emplace_back([&] {
        httplib::Client c = velmora.client();
        c.set_keep_alive(true);
        while (flooding) served += c.Get(script) ? 1 : 0;
      });
    }
    std::vector<double> during;
    // The clock is checked only between calls, so a slow call can overrun the flood time; the
    // rates below therefore divide by the measured seconds.
    while (Clock::now() - start < kFloodTime) {
      auto more = velmora.version_calls(1);
      during.insert(during.end(), more.begin(), more.end());
    }
    flooding = false;
    for (auto& thread : flood) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu_after = testing::cpu_times(velmora.pid());
    // For example, 2.5 s of CPU over 5 s gives 0.5, printed as 50%. Several busy threads can take
    // it above 100%.
    const double cpu = cpu_before && cpu_after ? (cpu_after->own - cpu_before->own) / seconds : 0;
    std::printf("  %-44s median %8.2f ms (%zu calls), ratio %.1f; %s served %.0f/s, velmora at %.0f%% of a core\n",
                "/bridge/version, asset flood", median(during), during.size(),
                reference > 0 ? median(during) / reference : 0, script.c_str(), static_cast<double>(served) / seconds,
                cpu * 100);
  }

  {
    testing::RawConnection stalled(velmora.port());
    // A small receive buffer lets the kernel take in little on this side, so unread events back up
    // towards velmora.
    const int small = 16 * 1024;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stalled.send("GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(velmora.port()) +
                 "\r\nX-Tarnwick-Token: " + kToken + "\r\n\r\n");
    // Only the status line is read, which shows that the stream was accepted; nothing reads from
    // this connection afterwards.
    const bool open = stalled.read_line() == "HTTP/1.1 200 OK\r\n";
    const long before = testing::resident_memory(velmora.pid()).anonymous;
    // The quotes make the body a valid JSON string.
    const std::string large = "\"" + std::string(1024 * 1024, 'x') + "\"";
    httplib::Client emitter = velmora.client();
    emitter.set_keep_alive(true);
    const int events = bench::full_or_brief(64, 16);
    int emitted = 0;
    for (int i = 0; i < events; ++i) {
      auto done = emitter.Post("/bridge/emit/bench-large", token_header(), large, "application/json");
      emitted += done && done->status == 200 ? 1 : 0;
    }
    const long after = testing::resident_memory(velmora.pid()).anonymous;
    std::printf("  a stream that never reads (%s), after %d of %d events of 1 MiB: %.1f MiB more held (anonymous)\n",
                open ? "open" : "not open", emitted, events, mib(after - before));
  }
  {
    // The peak never falls, so it already includes the earlier loads; a parse that stays below it
    // leaves both figures equal.
    const long before = testing::resident_memory(velmora.pid()).peak;
    auto deep = velmora.client().Post("/bridge/invoke/get_config", token_header(), std::string(16 << 20, '['),
                                      "application/json");
    const long after = testing::resident_memory(velmora.pid()).peak;
    std::printf("  16 MiB of \"[\": answered %d; peak resident %.1f MiB before, %.1f MiB after\n",
                deep ? deep->status : 0, mib(before), mib(after));
  }

  return 0;
}
