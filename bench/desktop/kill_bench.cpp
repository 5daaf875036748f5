// Times "kill_port" from the call to the confirmed exit of a child listening on the port,
// against `fuser -k -TERM PORT/tcp` (psmisc) timed from its start to the child's exit, in the
// same run. Prints the medians and their ratio; asserts nothing.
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One round: a fresh listening child, ended by `end`, timed until the child is reaped.
template <typename End>
bool round(std::vector<double>& times, End end) {
  auto helper = testing::start_helper("listen-tcp");
  if (!helper) return false;
  const std::string port = helper->first_line;
  const auto start = Clock::now();
  if (!end(port)) return false;
  const auto ended = helper->child.wait(testing::patient(std::chrono::seconds(10)));
  if (ended.timed_out) return false;
  times.push_back(ms_since(start));
  return true;
}

}  // namespace

int main() {
  testing::TestApp app;
  std::vector<double> command;
  std::vector<double> fuser;
  for (int i = 0; i < kRounds; ++i) {
    const bool ok = round(command,
                          [&](const std::string& port) {
                            auto reply = app.call("kill_port", {{"port", std::stoi(port)}, {"force", false}});
                            return reply && reply->ok && reply->body.find("\"success\":true") != std::string::npos;
                          }) &&
                    round(fuser, [](const std::string& port) {
                      auto ran = core::subprocess::run("fuser", {"-k", "-TERM", port + "/tcp"});
                      return ran && ran->status.success();
                    });
    if (!ok) {
      std::printf("round %d failed (is psmisc installed?)\n", i);
      return 1;
    }
  }
  const double ours = median(command);
  const double theirs = median(fuser);
  std::printf("kill_port: %.2f ms  fuser -k -TERM: %.2f ms  ratio %.2f (goal at most 1.50; median of %d)\n", ours,
              theirs, ours / theirs, kRounds);
  return 0;
}
