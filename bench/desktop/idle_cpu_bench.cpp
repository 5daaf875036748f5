// The idle cost of velmora (browser back end, no page open) and tarnwickd side by side in one
// temporary home, run as an ordinary user (nobody when this runs as root), beside few and beside
// many descriptors of that user held by helper processes, one of which opens and closes a UDP
// socket with a peer every half second, as a resolver or a browser's QUIC does. For each program
// the CPU time of its own and of the children it reaped (the tools its scans run), from
// /proc/<pid>/stat, per minute of idling; then the ratio of the two settings. Prints the goal's
// verdict in a full run; asserts nothing. It runs in a network namespace of its own where it
// can, so that the sockets that other programs open and close leave the kernel's tables alone.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/system/descriptor_limit.h"
#include "core/system/subprocess.h"
#include "ordinary_user.h"
#include "smoke.h"
#include "testing/private_network.h"
#include "testing/resource_usage.h"
#include "testing/temp_home.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnwick;

const std::vector<int> kDescriptors = bench::full_or_brief<std::vector<int>>({300, 30000}, {300, 3000});
// The first scans (several seconds beside many descriptors on a busy machine) are behind the
// programs by then.
const auto kSettle = bench::full_or_brief<std::chrono::seconds>(30s, 3s);
const auto kSpan = bench::full_or_brief<std::chrono::seconds>(60s, 3s);
// One holder keeps well inside the usual hard limit of 20,000 descriptors.
constexpr int kPerHolder = 10000;
constexpr double kGoalShare = 0.02;  // of one core beside the many descriptors
constexpr double kGoalRatio = 2.0;   // many against few

// --hold COUNT [--churn]: holds COUNT descriptors (files, pipes and Unix socket pairs in equal
// parts) until the benchmark ends; with --churn it opens a UDP socket with a peer, sends one
// datagram and closes it every half second.
int hold(int count, bool churn) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (auto raised = core::raise_descriptor_limit(); !raised || *raised < static_cast<std::uint64_t>(count) + 64) {
    std::fprintf(stderr, "cannot hold %d descriptors\n", count);
    return 1;
  }
  for (int held = 0; held < count;) {
    int pair[2];
    const int kind = held % 3;
    if (kind == 0 || count - held < 2) {
      if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0) return 1;
      held += 1;
    } else if (kind == 1 ? ::pipe2(pair, O_CLOEXEC) == 0 : ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
      held += 2;
    } else {
      std::perror("descriptor");
      return 1;
    }
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(500ms);
    if (!churn) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(9);  // discard
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) (void)::send(fd, "q", 1, 0);
    ::close(fd);
  }
}

struct Figures {
  double velmora = 0;  // CPU seconds per minute, own and reaped children's
  double tarnwickd = 0;
};

double total(const testing::CpuTimes& times) { return times.own + times.children; }

std::optional<Figures> measure(const bench::OrdinaryUser& user, int descriptors) {
  testing::TempHome home;
  // Only errors are logged: nothing fills the output pipes, which nobody reads.
  home.unset("TARNWICK_LOG");
  std::filesystem::create_directories(home.root() / "settings");
  std::ofstream(home.root() / "settings" / "config.toml") << "[scan]\nrefresh_interval = 2\n";
  user.own(home.root());

  std::vector<core::subprocess::Child> holders;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (int left = descriptors; left > 0; left -= kPerHolder) {
    std::vector<std::string> args{"--hold", std::to_string(std::min(left, kPerHolder))};
    if (holders.empty()) args.emplace_back("--churn");
    auto holder = user.start(self, args, {}, "ready");
    if (!holder) return std::nullopt;
    holders.push_back(std::move(*holder));
  }
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  core::subprocess::Options service_options;
  service_options.stdout_fd = quiet;
  service_options.stderr_fd = quiet;
  auto service = user.start(TARNWICKD_PATH, {}, service_options, "");
  core::subprocess::Options velmora_options;
  velmora_options.extra_env = {"VELMORA_SHELL=browser"};
  auto velmora = user.start(VELMORA_PATH, {}, velmora_options, "http://127.0.0.1:");
  ::close(quiet);
  if (!service || !velmora) return std::nullopt;

  std::this_thread::sleep_for(kSettle);
  const auto velmora_before = testing::cpu_times(velmora->pid());
  const auto service_before = testing::cpu_times(service->pid());
  const auto begun = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kSpan);
  const auto velmora_after = testing::cpu_times(velmora->pid());
  const auto service_after = testing::cpu_times(service->pid());
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() / 60.0;
  for (auto* program : {&*velmora, &*service}) {
    program->signal(SIGTERM);
    program->wait(10s);
  }
  if (!velmora_before || !velmora_after || !service_before || !service_after) {
    std::printf("a program ended while it was measured\n");
    return std::nullopt;
  }
  return Figures{(total(*velmora_after) - total(*velmora_before)) / minutes,
                 (total(*service_after) - total(*service_before)) / minutes};
}

std::string figure(double seconds_per_minute) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f s (%.2f%% of a core)", seconds_per_minute, seconds_per_minute / 60.0 * 100);
  return text;
}

const char* verdict(double few, double many) {
  return many / 60.0 <= kGoalShare && many <= kGoalRatio * few ? "met" : "missed";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--hold") {
    return hold(std::atoi(argv[2]), argc >= 4 && std::string_view(argv[3]) == "--churn");
  }
  const auto user = bench::OrdinaryUser::find();
  if (!user) return 1;
  // What other programs on the machine open and close (a test suite beside this) would change
  // the socket tables and so the figures; the programs get a network of their own when they can.
  const std::string shared_network = testing::enter_private_network();
  if (!shared_network.empty()) std::printf("in the machine's network (%s)\n", shared_network.c_str());
  std::printf(
      "idle CPU per minute (own and reaped children's) as %s, %lld s each, a UDP socket with a peer "
      "opened and closed every 0.5 s:\n",
      user->name.c_str(), static_cast<long long>(kSpan.count()));
  std::vector<Figures> figures;
  for (const int descriptors : kDescriptors) {
    const auto measured = measure(*user, descriptors);
    if (!measured) return 1;
    std::printf("  beside %5d descriptors: velmora %s  tarnwickd %s\n", descriptors, figure(measured->velmora).c_str(),
                figure(measured->tarnwickd).c_str());
    std::fflush(stdout);
    figures.push_back(*measured);
  }
  const Figures& few = figures.front();
  const Figures& many = figures.back();
  std::printf("  %d against %d: velmora %.2f  tarnwickd %.2f\n", kDescriptors.back(), kDescriptors.front(),
              few.velmora > 0 ? many.velmora / few.velmora : 0.0,
              few.tarnwickd > 0 ? many.tarnwickd / few.tarnwickd : 0.0);
  if (!bench::smoke_run()) {
    std::printf(
        "goal: at most %.0f%% of a core beside %d descriptors and at most %.0fx the figure beside %d: "
        "velmora %s, tarnwickd %s\n",
        kGoalShare * 100, kDescriptors.back(), kGoalRatio, kDescriptors.front(), verdict(few.velmora, many.velmora),
        verdict(few.tarnwickd, many.tarnwickd));
  }
  return 0;
}
