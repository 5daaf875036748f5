// velmora's start on its two back ends, on the same machine in the same run: the time from the
// process start to the main page's first bridge answer, whatever call it answers, and the
// resident memory once both windows are built (the process and, for GTK, its web processes).
// The GTK back end runs on a private Xvfb and session bus; the browser back end's page is
// played by an HTTP client that loads the page and makes the call that the GTK round's page
// had answered first. Prints the medians and the ratios GTK / browser; asserts nothing.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "private_desktop.h"
#include "smoke.h"
#include "testing/patience.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnwick;
using Clock = std::chrono::steady_clock;
using core::subprocess::Child;

const int kRounds = bench::full_or_brief(5, 1);

struct Round {
  double start_ms = 0;
  double rss_mib = 0;
  std::string route;  // of the first answer: "invoke/<command>", "version", ...
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Resident kilobytes of one process, 0 when it is gone.
long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The process and every descendant of it.
long tree_rss_kib(int root) {
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      int parent = 0;
      rest >> state >> parent;
      if (parent == tree[i]) tree.push_back(std::stoi(name));
    }
  }
  long total = 0;
  for (int pid : tree) total += rss_kib(pid);
  return total;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<Round> gtk_round(const std::string& display) {
  core::subprocess::Options options;
  options.extra_env = {"DISPLAY=" + display, "TARNWICK_LOG=info,tarnwick_gui::gtk=debug", "NO_AT_BRIDGE=1",
                       "WEBKIT_DISABLE_COMPOSITING_MODE=1"};
  const auto start = Clock::now();
  auto velmora = Child::spawn(VELMORA_PATH, {}, options);
  if (!velmora) return std::nullopt;
  const auto deadline = start + testing::patient(60s);
  // The two pages load in either order; the time is taken at the main page's first answer.
  const std::regex answered(R"re(Bridge call answered window="main" route="([^"]+)")re");
  const std::regex popover(R"(Page loaded window="popover")");
  Round round;
  bool popover_loaded = false;
  while ((round.start_ms == 0 || !popover_loaded) && Clock::now() < deadline) {
    auto line = velmora->read_line(1s);
    if (!line) continue;
    std::smatch match;
    if (round.start_ms == 0 && std::regex_search(*line, match, answered)) {
      round.start_ms = ms_since(start);
      round.route = match[1];
    }
    popover_loaded = popover_loaded || std::regex_search(*line, popover);
  }
  if (round.start_ms == 0 || !popover_loaded) return std::nullopt;
  std::this_thread::sleep_for(500ms);
  round.rss_mib = static_cast<double>(tree_rss_kib(velmora->pid())) / 1024.0;
  return round;
}

// `route` is the bridge call to make, as the GTK round's main page made it, with the method the
// browser back end serves it with: `version` is a GET, every other route a POST.
std::optional<Round> browser_round(const std::string& route) {
  core::subprocess::Options options;
  options.extra_env = {"VELMORA_SHELL=browser", "VELMORA_TOKEN=bench"};
  const auto start = Clock::now();
  auto velmora = Child::spawn(VELMORA_PATH, {}, options);
  if (!velmora) return std::nullopt;
  std::smatch match;
  auto line = velmora->read_line(testing::patient(30s));
  if (!line || !std::regex_search(*line, match, std::regex(R"(:(\d+)/)"))) return std::nullopt;
  httplib::Client page("127.0.0.1", std::stoi(match[1]));
  const httplib::Headers token{{"X-Tarnwick-Token", "bench"}};
  auto loaded = page.Get("/index.html", token);
  const std::string path = "/bridge/" + route;
  auto answered = route == "version" ? page.Get(path, token) : page.Post(path, token, "{}", "application/json");
  if (!loaded || !answered || answered->status != 200) return std::nullopt;
  Round round;
  round.start_ms = ms_since(start);
  round.rss_mib = static_cast<double>(tree_rss_kib(velmora->pid())) / 1024.0;
  return round;
}

}  // namespace

int main() {
  const auto desktop = bench::PrivateDesktop::start();
  if (!desktop) return 1;
  std::vector<double> gtk_ms, gtk_mib, browser_ms, browser_mib;
  std::string first_route;
  for (int i = 0; i < kRounds; ++i) {
    const auto gtk = gtk_round(desktop->display());
    if (!gtk) {
      std::printf("round %d failed (GTK back end)\n", i);
      return 1;
    }
    const auto browser = browser_round(gtk->route);
    if (!browser) {
      std::printf("round %d failed (browser back end, %s)\n", i, gtk->route.c_str());
      return 1;
    }
    if (first_route.empty()) first_route = gtk->route;
    gtk_ms.push_back(gtk->start_ms);
    gtk_mib.push_back(gtk->rss_mib);
    browser_ms.push_back(browser->start_ms);
    browser_mib.push_back(browser->rss_mib);
  }
  std::printf(
      "start to the main page's first bridge answer (%s), median of %d: GTK %.0f ms, browser %.0f ms, "
      "ratio %.1f\n",
      first_route.c_str(), kRounds, median(gtk_ms), median(browser_ms), median(gtk_ms) / median(browser_ms));
  std::printf(
      "resident memory with both windows built (with web processes), median: GTK %.1f MiB, browser %.1f MiB, "
      "ratio %.1f\n",
      median(gtk_mib), median(browser_mib), median(gtk_mib) / median(browser_mib));
  return 0;
}
