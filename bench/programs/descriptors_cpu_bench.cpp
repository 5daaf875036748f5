// What a port change and an idle tick cost the two programs of an ordinary user (nobody when
// this runs as root) beside 30,000 of that user's descriptors, held by three helper processes of
// 10,000 (files, pipes and Unix socket pairs).
//   Churn: another helper of the user's opens a TCP listener on 127.0.0.1 and closes it every
//   100 ms, so that every 2 s tick finds a serving socket it has not seen. Over 30 ticks, the CPU
//   share of tarnwickd alone, of velmora alone (browser back end, no display) and of both at
//   once, each against a loop of the same user that runs `ss -ltnup` once a tick over the same
//   span.
//   Idle: the same descriptors and no churn, both programs at once over 5.5 minutes, so that the
//   span holds the full scan that runs at least every 5 minutes whatever the tables say.
// A program's CPU is its own and that of the children it reaped (the tools it ran), from
// /proc/<pid>/stat; the ss loop's is its children's alone. Prints each figure, the ratio to ss
// and the goals' verdicts; asserts nothing. It runs in a network namespace of its own where it
// can, so that the sockets other programs open and close leave the kernel's tables alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/system/subprocess.h"
#include "ordinary_user.h"
#include "smoke.h"
#include "testing/child.h"
#include "testing/patience.h"
#include "testing/private_network.h"
#include "testing/resource_usage.h"
#include "testing/temp_home.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr int kHolders = 3;
const int kPerHolder = bench::full_or_brief(10000, 1000);
constexpr int kChurnPeriodMs = 100;
constexpr auto kTick = 2s;
const int kChurnTicks = bench::full_or_brief(30, 2);
// The programs' first scans (seconds beside many descriptors on a busy machine) are behind them
// by then.
const auto kSettle = bench::full_or_brief<std::chrono::seconds>(20s, 2s);
// Half a minute longer than the longest a full scan is reused.
const auto kIdleSpan = bench::full_or_brief<std::chrono::seconds>(330s, 4s);
constexpr double kChurnGoal = 10.0;  // percent of a core, per program
constexpr double kIdleGoal = 0.5;

// --ss-loop: runs `ss -ltnup` once a tick, its output read and dropped as a program's would be,
// until it is killed or ss fails (the reason goes to standard error).
int ss_loop() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::puts("ready");
  std::fflush(stdout);
  for (auto tick = Clock::now();; tick += kTick) {
    auto ss = core::subprocess::Child::spawn("ss", {"-ltnup"});
    if (!ss) {
      std::fprintf(stderr, "ss did not start: %s\n", ss.error().to_string().c_str());
      return 1;
    }
    const auto output = ss->wait();
    if (!output.status.success()) {
      std::fprintf(stderr, "ss failed (%d): %s\n", output.status.code_or_minus_one(), output.stderr_text.c_str());
      return 1;
    }
    std::this_thread::sleep_until(tick + kTick);
  }
}

// A process's CPU seconds over one span.
struct Cost {
  std::string name;
  pid_t pid = 0;
  std::optional<testing::CpuTimes> before = std::nullopt;
  double own = 0;
  double tools = 0;  // of the children it reaped in the span
  double seconds = 0;

  // In percent of one core.
  double share() const { return 100.0 * (own + tools) / seconds; }
  double tools_share() const { return 100.0 * tools / seconds; }
};

// Measures each of `costs` over `span`; false, with a line printed, when one could not be read.
bool measure_over(std::vector<Cost>& costs, std::chrono::seconds span) {
  for (auto& cost : costs) cost.before = testing::cpu_times(cost.pid);
  const auto begun = Clock::now();
  std::this_thread::sleep_for(span);
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  bool read = true;
  for (auto& cost : costs) {
    const auto after = testing::cpu_times(cost.pid);
    if (!cost.before || !after) {
      std::printf("%s could not be read\n", cost.name.c_str());
      read = false;
      continue;
    }
    cost.own = after->own - cost.before->own;
    cost.tools = after->children - cost.before->children;
    cost.seconds = seconds;
  }
  return read;
}

// Whether `child` has ended, with how it ended and its error output printed then.
bool ended(const std::string& name, core::subprocess::Child& child) {
  // Looked at without reaping it, so that `wait` still collects what it wrote.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    return false;
  }
  const auto output = child.wait(testing::patient(1s));
  std::printf("%s ended while it was measured (%d): %s\n", name.c_str(), output.status.code_or_minus_one(),
              output.stderr_text.c_str());
  return true;
}

struct Measurement {
  std::vector<Cost> programs;
  std::optional<Cost> ss;
};

// Runs tarnwickd and (or) velmora as `user` in a temporary home of their own with a 2 s refresh
// and, once they have settled, measures them over `span`, and `ss_loop` over the same span when
// there is one. Nothing, with a line printed, when a program did not start or ended.
std::optional<Measurement> measure(const bench::OrdinaryUser& user, bool service, bool velmora,
                                   std::chrono::seconds span, core::subprocess::Child* ss_loop) {
  testing::TempHome home;
  // Only errors are logged: nothing fills the output pipes, which nobody reads.
  home.unset("TARNWICK_LOG");
  std::filesystem::create_directories(home.root() / "settings");
  std::ofstream(home.root() / "settings" / "config.toml") << "[scan]\nrefresh_interval = 2\n";
  user.own(home.root());

  std::vector<std::pair<std::string, core::subprocess::Child>> programs;
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (service) {
    core::subprocess::Options options;
    options.stdout_fd = quiet;
    options.stderr_fd = quiet;
    if (auto child = user.start(TARNWICKD_PATH, {}, options, "")) programs.emplace_back("tarnwickd", std::move(*child));
  }
  if (velmora) {
    core::subprocess::Options options;
    options.extra_env = {"VELMORA_SHELL=browser"};
    if (auto child = user.start(VELMORA_PATH, {}, options, "http://127.0.0.1:")) {
      programs.emplace_back("velmora", std::move(*child));
    }
  }
  ::close(quiet);
  const auto stop = [&] {
    for (auto& [name, child] : programs) {
      child.signal(SIGTERM);
      child.wait(testing::patient(10s));
    }
  };
  if (programs.size() != (service ? 1u : 0u) + (velmora ? 1u : 0u)) {
    stop();
    return std::nullopt;
  }

  std::this_thread::sleep_for(kSettle);
  std::vector<Cost> costs;
  for (auto& [name, child] : programs) costs.push_back({name, child.pid()});
  if (ss_loop != nullptr) costs.push_back({"ss -ltnup", ss_loop->pid()});
  bool measured = measure_over(costs, span);
  for (auto& [name, child] : programs) measured = !ended(name, child) && measured;
  if (ss_loop != nullptr) measured = !ended("the ss loop", *ss_loop) && measured;
  stop();
  if (!measured) return std::nullopt;
  Measurement out;
  if (ss_loop != nullptr) {
    out.ss = costs.back();
    costs.pop_back();
  }
  out.programs = std::move(costs);
  return out;
}

void print_cost(const Cost& cost) {
  std::printf("    %-9s %6.2f%% of a core (own %.2f s, tools %.2f s)", cost.name.c_str(), cost.share(), cost.own,
              cost.tools);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--ss-loop") return ss_loop();
  const auto user = bench::OrdinaryUser::find();
  if (!user) return 1;
  // What other programs on the machine open and close (a test suite beside this) would change
  // the socket tables and so the figures; the programs get a network of their own when they can.
  const std::string shared_network = testing::enter_private_network();
  if (!shared_network.empty()) std::printf("in the machine's network (%s)\n", shared_network.c_str());

  std::vector<testing::HelperChild> holders;
  for (int i = 0; i < kHolders; ++i) {
    auto holder = user->helper("listen-among", "0:" + std::to_string(kPerHolder));
    if (!holder) return 1;
    holders.push_back(std::move(*holder));
  }
  std::printf("as %s, beside %d of its descriptors in %d processes\n", user->name.c_str(), kHolders * kPerHolder,
              kHolders);

  auto churn = user->helper("listen-churn", std::to_string(kChurnPeriodMs));
  auto ss_loop = user->start(testing::self_exe(), {"--ss-loop"}, {}, "ready");
  if (!churn || !ss_loop) return 1;
  const auto churn_span = std::chrono::seconds(kTick * kChurnTicks);
  std::printf("churn: a listener of its own opened and closed every %d ms, %d ticks (%lld s) each:\n", kChurnPeriodMs,
              kChurnTicks, static_cast<long long>(churn_span.count()));
  struct Setting {
    const char* name;
    bool service;
    bool velmora;
  };
  for (const Setting setting : {Setting{"tarnwickd alone", true, false}, Setting{"velmora alone", false, true},
                                Setting{"both at once", true, true}}) {
    const auto measured = measure(*user, setting.service, setting.velmora, churn_span, &*ss_loop);
    if (!measured) return 1;
    const Cost& ss = *measured->ss;
    std::printf("  %s: ss -ltnup once a tick %.2f%% of a core (tools %.2f s)\n", setting.name, ss.tools_share(),
                ss.tools);
    for (const Cost& program : measured->programs) {
      print_cost(program);
      std::printf(": %.2fx ss\n", ss.tools > 0 ? program.share() / ss.tools_share() : 0.0);
    }
    for (const Cost& program : measured->programs) {
      bench::print_verdict(program.share() <= kChurnGoal && program.share() < ss.tools_share(),
                           "%s, %s: at most %.0f%% of a core and below ss -ltnup", program.name.c_str(), setting.name,
                           kChurnGoal);
    }
    std::fflush(stdout);
  }
  churn.reset();
  ss_loop.reset();

  std::printf("idle: no churn, both at once, %lld s:\n", static_cast<long long>(kIdleSpan.count()));
  const auto idle = measure(*user, true, true, kIdleSpan, nullptr);
  if (!idle) return 1;
  for (const Cost& program : idle->programs) {
    print_cost(program);
    std::printf("\n");
  }
  for (const Cost& program : idle->programs) {
    bench::print_verdict(program.share() <= kIdleGoal,
                         "%s idle, the periodic full scan included: at most %.1f%% of a core", program.name.c_str(),
                         kIdleGoal);
  }
  return 0;
}
