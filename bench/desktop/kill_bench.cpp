// Times "kill_port" from the call to the confirmed exit of a child listening on the port,
// against `fuser -k -TERM PORT/tcp` (psmisc) timed from its start to the child's exit, in the
// same run, beside 10 and 1,000 other listening sockets (one process holds them). Before each
// kill the rows are those the application's loop keeps: scanned after the child started, as
// the loop's tick does, outside the timing. A third figure is "kill_port" right after the kill
// of another port within the same tick, from the rows that kill kept; a fourth is "kill_port"
// without kept rows (between the loop's ticks), which looks the port up afresh. Prints the
// medians and the ratios; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/system/subprocess.h"
#include "smoke.h"
#include "testing/child.h"
#include "testing/desktop_app.h"
#include "testing/patience.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

const int kRounds = bench::full_or_brief(15, 1);
constexpr double kGoal = 1.2;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One round: a fresh listening child, `prepared` untimed, then ended by `end`, timed until the
// child is reaped.
template <typename Prepare, typename End>
bool round(std::vector<double>& times, Prepare prepared, End end) {
  auto helper = testing::start_helper("listen-tcp");
  if (!helper) return false;
  const std::string port = helper->first_line;
  if (!prepared()) return false;
  const auto start = Clock::now();
  if (!end(port)) return false;
  const auto ended = helper->child.wait(testing::patient(std::chrono::seconds(10)));
  if (ended.timed_out) return false;
  times.push_back(ms_since(start));
  return true;
}

bool measure(int sockets) {
  auto others = testing::start_helper("listen-many", std::to_string(sockets));
  if (!others) return false;
  testing::TestApp app;
  auto& recent = app.resources().recent_scan();
  const auto kill_port = [&](const std::string& port) {
    auto reply = app.call("kill_port", {{"port", std::stoi(port)}, {"force", false}});
    return reply && reply->ok && reply->body.find("\"success\":true") != std::string::npos;
  };
  const auto fuser = [](const std::string& port) {
    auto ran = core::subprocess::run("fuser", {"-k", "-TERM", port + "/tcp"});
    return ran && ran->status.success();
  };
  const auto loop_scanned = [&] { return static_cast<bool>(recent.scan()); };
  const auto another_killed = [&] {
    auto other = testing::start_helper("listen-tcp");
    return other && loop_scanned() && kill_port(other->first_line);
  };
  const auto nothing_kept = [&] {
    recent.forget();
    return true;
  };
  const auto no_preparation = [] { return true; };

  std::vector<double> kept;
  std::vector<double> second;
  std::vector<double> afresh;
  std::vector<double> theirs;
  for (int i = 0; i < kRounds; ++i) {
    if (!round(kept, loop_scanned, kill_port) || !round(theirs, no_preparation, fuser) ||
        !round(second, another_killed, kill_port) || !round(afresh, nothing_kept, kill_port)) {
      std::printf("round %d beside %d sockets failed (is psmisc installed?)\n", i, sockets);
      return false;
    }
  }
  const double fuser_ms = median(theirs);
  const double ratio = median(kept) / fuser_ms;
  const double second_ratio = median(second) / fuser_ms;
  std::printf(
      "beside %d sockets: kill_port %.2f ms (after another kill %.2f ms, ratio %.2f; without kept rows %.2f ms, "
      "ratio %.2f)  fuser -k -TERM %.2f ms  ratio %.2f (median of %d)\n",
      sockets, median(kept), median(second), second_ratio, median(afresh), median(afresh) / fuser_ms, fuser_ms, ratio,
      kRounds);
  bench::print_verdict(ratio <= kGoal, "kill_port at most %.1fx fuser beside %d sockets", kGoal, sockets);
  bench::print_verdict(second_ratio <= kGoal, "a second kill_port in the tick at most %.1fx fuser beside %d sockets",
                       kGoal, sockets);
  return true;
}

}  // namespace

int main() {
  for (const int sockets : {10, 1000}) {
    if (!measure(sockets)) return 1;
  }
  return 0;
}
