// velmora beside a real tarnwickd while thousands of ports open and close at once: the service
// records every change and velmora none, also while the service is too slow to answer a "list"
// within velmora's 300 ms probe.
#include <signal.h>

#include <map>
#include <tuple>

#include "velmora_fixture.h"

namespace tarnwick::service_test {
namespace {

constexpr int kListeners = 5000;
constexpr int kCycles = 2;
constexpr std::chrono::seconds kVelmoraTick{2};

class VelmoraBesideServiceTest : public VelmoraFixture {
 protected:
  // The history rows of `pid`: for each (event, port) the number of rows that record it.
  std::map<std::tuple<std::string, std::uint16_t>, int> rows_of(std::uint32_t pid) {
    std::map<std::tuple<std::string, std::uint16_t>, int> rows;
    auto db = core::Database::open(core::DbConfig{});
    if (!db) return rows;
    auto all = core::query_port_history(**db, std::nullopt, 1'000'000);
    if (!all) return rows;
    for (const auto& row : *all) {
      if (row.pid == pid) ++rows[{row.event_type, row.port}];
    }
    return rows;
  }
  std::size_t ports_with(std::uint32_t pid, const std::string& event) {
    std::size_t count = 0;
    for (const auto& entry : rows_of(pid)) count += std::get<0>(entry.first) == event;
    return count;
  }
};

// A service that answers late is still there: how late its answer comes depends on the machine
// (with 5,000 listeners it took longer than 300 ms on a loaded one), so here the service is held
// stopped while the ports close, which no machine answers in time, and then let go on.
TEST_F(VelmoraBesideServiceTest, EveryChangeOfThousandsOfPortsIsStoredOnce) {
  own_network();
  Child service = start();
  Child velmora = start_velmora();
  std::vector<std::uint32_t> holders;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    auto many = testing::start_helper("listen-many", std::to_string(kListeners));
    ASSERT_TRUE(many);
    const auto pid = static_cast<std::uint32_t>(many->child.pid());
    holders.push_back(pid);
    ASSERT_TRUE(eventually([&] { return ports_with(pid, "opened") == kListeners; }, 60s)) << ports_with(pid, "opened");
    ASSERT_TRUE(service.signal(SIGSTOP));
    many->child.signal(SIGKILL);
    (void)many->child.wait();
    std::this_thread::sleep_for(kVelmoraTick + 1s);  // at least one of velmora's ticks sees them closed
    ASSERT_TRUE(service.signal(SIGCONT));
    ASSERT_TRUE(eventually([&] { return ports_with(pid, "closed") == kListeners; }, 60s)) << ports_with(pid, "closed");
  }
  std::this_thread::sleep_for(kVelmoraTick * 2 + 1s);  // velmora's next ticks, and the service's
  for (std::uint32_t pid : holders) {
    std::size_t opened = 0;
    std::size_t closed = 0;
    std::size_t repeated = 0;
    for (const auto& [key, rows] : rows_of(pid)) {
      (std::get<0>(key) == "opened" ? opened : closed) += 1;
      repeated += rows != 1;
    }
    EXPECT_EQ(opened, static_cast<std::size_t>(kListeners)) << pid;
    EXPECT_EQ(closed, static_cast<std::size_t>(kListeners)) << pid;
    EXPECT_EQ(repeated, 0u) << "changes of pid " << pid << " stored more than once";
  }
}

}  // namespace
}  // namespace tarnwick::service_test
