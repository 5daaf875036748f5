/*
 * Feeds hand-made port lists to `record_scan` and checks what a refresh leaves behind:
 * notifications, history rows, log lines, the cached list and the fingerprint. The first scan of a
 * service is its baseline, so a test about opened or closed ports scans twice and usually drains
 * the captured notifications and log in between. History rows are written by a separate thread, so
 * the tests wait for that writer to go idle before they read the table. The last test leaves
 * scanning aside and reloads settings from a file in a temporary home.
 */
#include "daemon/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/history/records.h"
#include "daemon/fingerprint.h"
#include "testing/log_capture.h"
#include "testing/notifications.h"
#include "testing/patience.h"
#include "testing/ports.h"
#include "testing/temp_home.h"

namespace tarnwick::daemon {
namespace {

using nlohmann::json;
using ::testing::Contains;

// A TCP entry with a CPU figure, which the fingerprint leaves out but the cache keeps.
core::PortView view(std::uint16_t port, std::uint32_t pid, std::string name, float cpu = 0.0f) {
  core::PortView v = testing::port_view(port, pid, std::move(name));
  v.cpu_usage = cpu;
  return v;
}

// A service in a temporary home with its history database open and its notifications and
// log lines captured.
class RecordScanTest : public ::testing::Test {
 protected:
  RecordScanTest() : log_(home_.root() / "test.log"), service_(core::AppConfig{}) {
    service_.reopen_database();
    service_.set_notify_sender(notifications_.sender());
    // Drops the lines logged while the database was opened, so that a test can compare the whole
    // log with what its own scans wrote.
    log_.take();
  }

  // The recorded rows as text, such as "opened 3000 21 node", with "-" for a missing process name.
  // Waits for the writer first: a scan can return before its rows are in the table.
  std::vector<std::string> history() {
    EXPECT_TRUE(service_.history_writer().wait_idle(testing::patient(std::chrono::seconds(30))));
    std::vector<std::string> rows;
    auto read = core::query_port_history(*service_.database(), std::nullopt, 100);
    EXPECT_TRUE(read);
    // Oldest first.
    for (auto it = read->rbegin(); it != read->rend(); ++it) {
      rows.push_back(it->event_type + " " + std::to_string(it->port) + " " + std::to_string(it->pid) + " " +
                     it->process_name.value_or("-"));
    }
    return rows;
  }

  // The order matters: the log file lies inside the home, so the home is built first. Destruction
  // runs the other way, so the service goes while its log and home still exist.
  testing::TempHome home_;
  testing::LogFile log_;
  testing::Notifications notifications_;
  DaemonService service_;
};

TEST_F(RecordScanTest, FirstScanOnlyRecords) {
  ASSERT_TRUE(service_.database());
  // Before any scan the fingerprint is a marker of its own, which the first scan replaces.
  EXPECT_EQ(service_.last_fingerprint(), kNoFingerprint);
  service_.record_scan({view(80, 7, "node", 0.1f), view(8080, 8, "python3")});

  const auto sent = notifications_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "ports_updated");
  // In JSON-RPC a message without an id is a notification, to which no client replies.
  EXPECT_FALSE(sent[0].id);
  EXPECT_EQ((*sent[0].params)["count"], 2);
  // The float is widened, not rounded: 0.1f becomes about 0.10000000149, so a comparison with the
  // double 0.1 would fail.
  EXPECT_EQ((*sent[0].params)["ports"][0]["cpu_usage"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ((*sent[0].params)["ports"][1]["process"]["name"], "python3");
  // These ports were there before the service first looked, so they are not recorded as opened.
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(log_.take(), (std::vector<std::string>{
                             "INFO tarnwick_daemon::service: Initial port snapshot captured count=2",
                             "DEBUG tarnwick_daemon::service: Refreshed 2 ports",
                         }));
  EXPECT_EQ(service_.ports_cache()->get()->ports().size(), 2u);
  // The expected fingerprint is computed with a CPU figure of 0 for port 80 where the scan had
  // 0.1, and still matches.
  EXPECT_EQ(service_.last_fingerprint(), port_fingerprint({view(80, 7, "node"), view(8080, 8, "python3")}));
}

TEST_F(RecordScanTest, FirstScanWithNothingListeningStillAnnounces) {
  service_.record_scan({});
  const auto sent = notifications_.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].params, json({{"count", 0}, {"ports", json::array()}}));
  // A literal rather than a call to `port_fingerprint`, so that a change in how the fingerprint is
  // computed fails here instead of changing both sides alike.
  EXPECT_EQ(service_.last_fingerprint(), 15130871412783076140ULL);
}

TEST_F(RecordScanTest, OpenedAndClosedPortsAreAnnouncedAndRecorded) {
  service_.record_scan({view(80, 7, "node"), view(443, 9, "nginx")});
  notifications_.take();
  log_.take();

  // Against the baseline, 80 stays, 443 goes, and 5432 and 3000 are new. That makes four
  // notifications: one for the list, two for opened ports and one for the closed port.
  service_.record_scan({view(80, 7, "node"), view(5432, 20, "postgres"), view(3000, 21, "node")});
  const auto sent = notifications_.take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "ports_updated");
  EXPECT_EQ((*sent[0].params)["count"], 3);
  EXPECT_EQ(sent[1].method, "port_opened");
  // Port 3000 comes before 5432 although the scan listed it after: opened ports are reported in
  // ascending order, and the history rows and the log detail below follow the same order.
  EXPECT_EQ(*sent[1].params, json({{"pid", 21}, {"port", 3000}, {"process", "node"}}));
  EXPECT_EQ(sent[2].method, "port_opened");
  EXPECT_EQ(sent[3].method, "port_closed");
  // A closed port is described from the previous scan, since the new one no longer has its pid or
  // process name.
  EXPECT_EQ(*sent[3].params, json({{"pid", 9}, {"port", 443}, {"process", "nginx"}}));
  EXPECT_EQ(history(),
            (std::vector<std::string>{"opened 3000 21 node", "opened 5432 20 postgres", "closed 443 9 nginx"}));
  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{
                "INFO tarnwick_daemon::service: Ports changed opened=2 closed=1",
                "DEBUG tarnwick_daemon::service: Ports changed detail opened_ports=[3000, 5432] closed_ports=[443]",
                "DEBUG tarnwick_daemon::service: Refreshed 3 ports",
            }));
}

TEST_F(RecordScanTest, AClientToldOfAChangeFindsItInTheListAlready) {
  service_.record_scan({view(80, 7, "node")});
  // What "list" would answer at the moment each notification is handed over: the selection
  // runs on the sending thread, as the notification goes out.
  std::vector<std::string> listed_when_sent;
  // A second receiver beside the fixture's own, used only for its selection callback; nothing is
  // read from it.
  auto receiver = notifications_.sender().subscribe();
  receiver.select([&](const ipc::Notification& n) {
    if (!n.line.empty()) listed_when_sent.push_back(n.method + " " + *service_.ports_cache()->get()->list_result());
    return true;
  });

  service_.record_scan({view(3000, 21, "node")});
  // The list as it stands after the scan, with 3000 and without 80. Had the cache been replaced
  // after sending, the text noted for a notification would still show port 80 and match none of
  // the expected strings.
  const std::string now = *service_.ports_cache()->get()->list_result();
  ASSERT_EQ(listed_when_sent.size(), 3u);
  for (const char* method : {"ports_updated", "port_opened", "port_closed"}) {
    EXPECT_THAT(listed_when_sent, Contains(std::string(method) + " " + now));
  }
}

// Thousands of ports that open in one refresh and close in the next: every row is kept, with
// no warning, however many more rows than the writer's queue holds one refresh brings.
TEST_F(RecordScanTest, EveryRowOfALargeRefreshIsWritten) {
  // Port numbers start at 10000 and must fit 16 bits, so this may not exceed 55536. Beyond that
  // the cast below would wrap, ports would repeat and the distinct counts would fall short.
  constexpr std::size_t kPorts = kHistoryQueueCapacity + 2000;
  std::vector<core::PortView> many;
  for (std::size_t i = 0; i < kPorts; ++i) {
    many.push_back(view(static_cast<std::uint16_t>(10000 + i), static_cast<std::uint32_t>(50000 + i), "node"));
  }
  // An empty baseline. Without it the large scan would be the first one, which records no rows.
  service_.record_scan({});
  service_.record_scan(many);
  service_.record_scan({});
  log_.take();
  ASSERT_TRUE(service_.history_writer().wait_idle(std::chrono::seconds(60)));
  // Counts distinct ports rather than rows, so that a row written twice cannot make up for one
  // that was lost.
  auto count = [&](const char* event) {
    auto conn = service_.database()->get_conn();
    auto counted = (*conn)->prepare("SELECT count(DISTINCT port) FROM port_history WHERE event_type = ?1");
    EXPECT_TRUE(counted && counted->bind(1, std::string_view(event)) && *counted->step());
    return *counted->column_int64(0);
  };
  EXPECT_EQ(count("opened"), static_cast<std::int64_t>(kPorts));
  EXPECT_EQ(count("closed"), static_cast<std::int64_t>(kPorts));
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(RecordScanTest, AFailedHistoryRowIsLoggedAndTheRefreshGoesOn) {
  service_.record_scan({view(80, 7, "node")});
  {
    // With the table gone the next insert fails while the database itself stays open. The block
    // gives up the connection before the next scan, so the test does not hold it while the writer
    // works.
    auto conn = service_.database()->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("DROP TABLE port_history"));
  }
  notifications_.take();
  log_.take();

  service_.record_scan({view(80, 7, "node"), view(3000, 21, "node")});
  // The list update and the opening of 3000 are both sent, whether or not the row can be stored.
  EXPECT_EQ(notifications_.take().size(), 2u);
  ASSERT_TRUE(service_.history_writer().wait_idle(testing::patient(std::chrono::seconds(30))));
  // The writer's warning comes from its own thread, before or after the refresh's lines.
  const auto lines = log_.take();
  // The writer's warning, the summary of the change, its detail and the closing "Refreshed" line.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines, Contains("WARN tarnwick_daemon::service: 写入 port_history 失败: sqlite error: no such "
                              "table: port_history opened=1 closed=0"));
  EXPECT_THAT(lines, Contains("INFO tarnwick_daemon::service: Ports changed opened=1 closed=0"));
}

TEST_F(RecordScanTest, SamePortsAnnounceNothingBeyondTheirSet) {
  service_.record_scan({view(80, 7, "node", 1.0f)});
  notifications_.take();
  const auto first_answer = service_.ports_cache()->get()->list_result();

  // Same set, identical entries: nothing sent, the written answer kept.
  service_.record_scan({view(80, 7, "node", 1.0f)});
  EXPECT_TRUE(notifications_.take().empty());
  EXPECT_EQ(service_.ports_cache()->get()->list_result(), first_answer);

  // Same set, new figures: nothing sent, but the cache shows the new figures.
  service_.record_scan({view(80, 7, "node", 2.5f)});
  EXPECT_TRUE(notifications_.take().empty());
  EXPECT_EQ(service_.ports_cache()->get()->ports()[0].cpu_usage, 2.5f);
  EXPECT_NE(*service_.ports_cache()->get()->list_result(), *first_answer);

  // A restart on the same port under a new pid: the set changed, no port opened or closed.
  log_.take();
  service_.record_scan({view(80, 8, "node")});
  // The pid is part of the fingerprint, so going from 7 to 8 sends the new list. Opened and closed
  // ports are told apart without the pid, so neither of those notifications follows.
  EXPECT_EQ(notifications_.methods(), std::vector<std::string>{"ports_updated"});
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(log_.take(), std::vector<std::string>{"DEBUG tarnwick_daemon::service: Refreshed 1 ports"});
}

TEST_F(RecordScanTest, WithoutDatabaseOrSocketTheRestStillHappens) {
  // Built without the fixture's calls to `reopen_database` and `set_notify_sender`. Its lines
  // still reach `log_`, because the log sink is global to the process.
  DaemonService bare{core::AppConfig{}};
  bare.record_scan({view(80, 7, "node")});
  // Moving from port 80 to 81 is a real change, so this scan has something to record and announce
  // although neither outlet is there.
  bare.record_scan({view(81, 7, "node")});
  EXPECT_EQ(bare.ports_cache()->get()->ports()[0].port, 81);
  EXPECT_TRUE(log_.take().back().find("Refreshed 1 ports") != std::string::npos);
}

TEST(ReloadTest, BrokenSettingsKeepTheOldOnes) {
  testing::TempHome home;
  std::filesystem::create_directories(home.root() / "settings");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // service reads it.
  std::ofstream(home.root() / "settings" / "config.toml") << "[scan]\nrefresh_interval = 7\n";
  auto service = DaemonService::from_config_file();
  ASSERT_TRUE(service);
  EXPECT_EQ((*service)->app_config().scan.refresh_interval, core::Seconds(7));

  // The table header is not closed, which is a TOML syntax error, so parsing fails before any
  // value can be taken over.
  std::ofstream(home.root() / "settings" / "config.toml") << "[scan\n";
  auto reloaded = (*service)->reload_config();
  ASSERT_FALSE(reloaded);
  // `rfind` from position 0 tests for a prefix. The parser's own wording follows it and is left
  // open.
  EXPECT_EQ(reloaded.error().to_string().rfind("config error: failed to parse config: ", 0), 0u);
  EXPECT_EQ((*service)->app_config().scan.refresh_interval, core::Seconds(7));

  // A failed reload does not block a later one: once the file parses again, its value replaces the
  // 7 kept until now.
  std::ofstream(home.root() / "settings" / "config.toml") << "[scan]\nrefresh_interval = 3\n";
  EXPECT_TRUE((*service)->reload_config());
  EXPECT_EQ((*service)->app_config().scan.refresh_interval, core::Seconds(3));
  EXPECT_TRUE((*service)->database());
}

}  // namespace
}  // namespace tarnwick::daemon
