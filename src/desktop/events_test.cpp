/*
 * Drives the update loop one tick at a time against a scripted scan and probe, and checks what it
 * emits, which history rows and webhooks follow, and when it warns about or ends an idle process.
 * A test hands a port list to the fixture's `tick`, which runs the loop's coroutine to its end,
 * then reads the events captured in that tick and the rows stored in the temporary home. The loop
 * object outlives each tick, so the order of calls within a test matters. The idle supervisor's
 * time comes from a manual clock that a test advances itself. The last test compares the event
 * names with the front end's declarations.
 */
#include "desktop/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fstream>

#include "core/history/records.h"
#include "desktop/page_events.h"
#include "ipc/socket_path.h"
#include "testing/child.h"
#include "testing/http_receiver.h"
#include "testing/ipc_server.h"
#include "testing/patience.h"
#include "testing/ports.h"
#include "testing/temp_home.h"
#include "testing/typescript.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using tarnwick::testing::port_view;

// The payload is kept parsed, so tests can read single fields instead of matching text.
struct Emitted {
  std::string event;
  Json payload;
};

// The loop with a scripted scan and probe, the events it emits kept in order, and the real
// history database and settings file of a temporary home.
class UpdateLoopTest : public ::testing::Test {
 protected:
  UpdateLoopTest() : resources_(clock_.source()) {
    LoopEnv env;
    env.scan = [this]() -> core::Result<std::vector<core::PortView>> {
      // An empty `next_scan_` plays the failed scan, which differs from a successful scan that
      // found no ports.
      if (!next_scan_) return core::fail(core::Error::scan_failed("failed to run lsof: scripted"));
      return *next_scan_;
    };
    env.probe = [this]() -> asio::awaitable<bool> {
      ++probes_;
      co_return service_answers_;
    };
    env.emit = [this](std::string_view event, std::string_view payload) -> core::TextResult<void> {
      emitted_.push_back({std::string(event), Json::parse(payload)});
      return {};
    };
    env.resources = &resources_;
    // Built last, once the environment holds its three callbacks and the pointer to `resources_`.
    loop_.emplace(std::move(env));
  }

  // The folder is created first because an output stream does not create missing directories. The
  // stream is a temporary, so the text is flushed and the file closed before this returns.
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(home_.root() / "settings");
    std::ofstream(home_.root() / "settings" / "config.toml") << text;
  }

  // Runs one tick to completion; `std::nullopt` as the scan makes it fail. `emitted_` is cleared
  // first and so holds this tick's events alone, while `probes_` keeps adding up over the whole
  // test.
  void tick(std::optional<std::vector<core::PortView>> scan, bool service_answers = false) {
    next_scan_ = std::move(scan);
    service_answers_ = service_answers;
    emitted_.clear();
    // A new context for each tick: `run` returns once the coroutine has finished and no work is
    // left, and a context that has stopped would need a restart before it could run again.
    asio::io_context io;
    asio::co_spawn(io, loop_->tick(), asio::detached);
    io.run();
  }

  std::vector<Emitted> named(const std::string& event) const {
    std::vector<Emitted> out;
    for (const auto& e : emitted_) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }

  // "opened 3000 by 10" rows, oldest first.
  std::vector<std::string> history() {
    auto db = resources_.database();
    // The error text is returned as a row, so a comparison that fails shows why there was no
    // history.
    if (!db) return {"no database: " + db.error()};
    auto rows = core::query_port_history(**db, std::nullopt, 100);
    std::vector<std::string> out;
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      out.push_back(it->event_type + " " + std::to_string(it->port) + " by " + std::to_string(it->pid));
    }
    // Sorted as text, so a test does not depend on the order in which one tick writes its rows;
    // "closed" rows come before "opened" ones.
    std::sort(out.begin(), out.end());
    return out;
  }

  tarnwick::testing::TempHome home_;
  // The order of these members matters: `resources_` is constructed from `clock_`, and `loop_` is
  // destroyed before the `resources_` it points to.
  core::ManualClock clock_;
  Resources resources_;
  std::optional<UpdateLoop> loop_;
  std::optional<std::vector<core::PortView>> next_scan_;
  bool service_answers_ = false;
  int probes_ = 0;
  std::vector<Emitted> emitted_;
};

TEST_F(UpdateLoopTest, EveryScanIsPushedEvenWhenEmpty) {
  tick(std::vector<core::PortView>{});
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].event, "port-update");
  // The JSON library keeps object keys in alphabetical order, so "count" comes before "ports" here
  // whatever order the loop wrote them in.
  EXPECT_EQ(emitted_[0].payload.dump(), R"({"count":0,"ports":[]})");
  // The same port and pid over two protocols are two entries: the push must not merge them.
  tick(std::vector<core::PortView>{port_view(3000, 10, "node"), port_view(3000, 10, "node", core::Protocol::Udp)});
  ASSERT_EQ(named("port-update").size(), 1u);
  EXPECT_EQ(named("port-update")[0].payload["count"], 2);
  EXPECT_EQ(named("port-update")[0].payload["ports"][1]["protocol"], "udp");
}

TEST_F(UpdateLoopTest, TheFirstTickRecordsNothingAndLaterTicksRecordOnlyDifferences) {
  tarnwick::testing::HttpReceiver receiver;
  write_settings("[[webhooks]]\nid = \"w\"\nname = \"hook\"\nurl = \"" + receiver.url("/hook") +
                 "\"\nparam_type = \"json\"\nevents = [\"port.opened\", \"port.closed\"]\n");
  tick(std::vector<core::PortView>{port_view(3000, 10, "node"), port_view(3001, 11, "python3")});
  // With no earlier scan there is nothing to compare, so the service is not even probed.
  EXPECT_EQ(probes_, 0);
  EXPECT_EQ(history(), std::vector<std::string>{});

  // 3001 changes owner (no row), 3000 closes, 3002 opens.
  tick(std::vector<core::PortView>{port_view(3001, 12, "other"), port_view(3002, 13, "nginx")});
  // The count is 1 after two ticks: only the second had changes to attribute.
  EXPECT_EQ(probes_, 1);
  EXPECT_EQ(history(), (std::vector<std::string>{"closed 3000 by 10", "opened 3002 by 13"}));
  ASSERT_TRUE(receiver.wait_until([](const auto& seen) { return seen.size() >= 2; }));

  // While the service answers it does the bookkeeping itself.
  tick(std::vector<core::PortView>{port_view(3001, 12, "other")}, true);
  EXPECT_EQ(history(), (std::vector<std::string>{"closed 3000 by 10", "opened 3002 by 13"}));

  // Silent again: only the change since the last tick.
  tick(std::vector<core::PortView>{}, false);
  // Port 3002 closed during the tick that the service answered. That tick still replaced the
  // previous scan, so 3002 is not reported late and only 3001, open until now, gets a row.
  EXPECT_EQ(history(), (std::vector<std::string>{"closed 3000 by 10", "closed 3001 by 12", "opened 3002 by 13"}));
  ASSERT_TRUE(receiver.wait_until([](const auto& seen) { return seen.size() >= 3; }));
  // Three deliveries are expected in all. The extra pause gives an unwanted fourth, such as one
  // for 3002 closing, time to arrive and fail the comparison below.
  std::this_thread::sleep_for(200ms);
  std::vector<std::string> hooks;
  for (const auto& seen : receiver.seen()) {
    const Json body = Json::parse(seen.body);
    hooks.push_back(body["event"].get<std::string>() + " " + std::to_string(body["port"].get<int>()));
  }
  // Deliveries may arrive in a different order from the one they were sent in.
  std::sort(hooks.begin(), hooks.end());
  EXPECT_EQ(hooks, (std::vector<std::string>{"port.closed 3000", "port.closed 3001", "port.opened 3002"}));
}

TEST_F(UpdateLoopTest, AFailedScanSkipsTheTickAndKeepsThePreviousMap) {
  tick(std::vector<core::PortView>{port_view(3000, 10, "node")});
  tick(std::nullopt);
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(probes_, 0);
  // Compared with the first tick's scan, only 4000 is new. Had the failed tick emptied the
  // previous scan, 3000 would be reported as opened again.
  tick(std::vector<core::PortView>{port_view(3000, 10, "node"), port_view(4000, 20, "redis")});
  EXPECT_EQ(history(), std::vector<std::string>{"opened 4000 by 20"});
}

TEST_F(UpdateLoopTest, NoDatabaseOnlyDisablesTheRows) {
  // A regular file under this name keeps the folder, and so the database, from being created.
  std::ofstream(home_.root() / "data") << "a file where the data folder should be";
  tick(std::vector<core::PortView>{});
  tick(std::vector<core::PortView>{port_view(3000, 10, "node")});
  EXPECT_EQ(named("port-update").size(), 1u);
  // The second tick still found the opened port and went on to the probe, so the lack of a
  // database did not cut the tick short.
  EXPECT_EQ(probes_, 1);
}

// Idle supervision that ends the holder of `port` after 10 s idle and 30 s of grace.
std::string idle_settings(std::uint16_t port) {
  const std::string p = std::to_string(port);
  // The port is written in two forms: for 4000, the number in `auto_terminate_ports = [4000]` and
  // the quoted key in `"4000" = 10`, since keys of a TOML table are strings.
  return "[idle]\nenabled = true\ngrace_period_secs = 30\ndetection_method = \"cpu_usage\"\nauto_terminate_ports = [" +
         p + "]\n[idle.port_timeouts]\n\"" + p + "\" = 10\n";
}

TEST_F(UpdateLoopTest, WarningsCountDownEveryTickUntilTheProcessIsEnded) {
  auto helper = tarnwick::testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  // The helper prints the port it listens on as its first line.
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  write_settings(idle_settings(port));
  const std::vector<core::PortView> scan = {port_view(port, pid, "helper")};

  std::vector<std::uint64_t> countdown;
  // The clock reads 0, 11, 16, 26 and 56 s after these steps. The 10 s limit is passed at 11,
  // where the 30 s of grace begin; 5 s and 15 s later 25 and 15 remain, and after 45 s the rest
  // stops at 0 instead of going negative. The first tick gives no warning, hence four values from
  // five ticks.
  for (auto step : {0s, 11s, 5s, 10s, 30s}) {
    clock_.advance(step);
    // A real scan kept as the loop keeps its own: the ending must forget it.
    ASSERT_TRUE(resources_.recent_scan().scan());
    tick(scan);
    for (const auto& w : named("idle-warning")) {
      EXPECT_EQ(w.payload["pid"], pid);
      countdown.push_back(w.payload["grace_remaining_secs"].get<std::uint64_t>());
    }
  }
  EXPECT_EQ(countdown, (std::vector<std::uint64_t>{30, 25, 15, 0}));
  // The grace ran out on the last tick: the helper was ended and the row written.
  EXPECT_EQ(helper->child.wait(testing::patient(5s)).status.signal.has_value(), true);
  auto listed = resources_.recent_scan().recent();
  ASSERT_TRUE(listed);
  for (const auto& view : *listed) EXPECT_NE(view.process.pid, pid) << "the ended helper is still listed";
  auto db = resources_.database();
  ASSERT_TRUE(db);
  auto rows = core::query_idle_kill_logs(**db, 10);
  ASSERT_TRUE(rows);
  // Exactly one row: the three earlier warnings must not have written any.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].pid, pid);
  EXPECT_EQ((*rows)[0].port, port);
}

TEST_F(UpdateLoopTest, APausedSupervisorStillTracksButWarnsAndEndsNothing) {
  auto helper = tarnwick::testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto pid = static_cast<std::uint32_t>(helper->child.pid());
  write_settings(idle_settings(port));
  // This is the manager that the loop reaches through the same `resources_`, so pausing it here
  // affects the ticks below.
  auto idle = resources_.idle_manager();
  ASSERT_TRUE(idle);
  (**idle).lock().value()->pause();

  const std::vector<core::PortView> scan = {port_view(port, pid, "helper")};
  // The total of 71 s is well past the 10 s limit plus the 30 s of grace, so a supervisor that was
  // not paused would have warned and then ended the helper.
  for (auto step : {0s, 11s, 60s}) {
    clock_.advance(step);
    tick(scan);
    EXPECT_TRUE(named("idle-warning").empty());
    EXPECT_EQ(named("port-update").size(), 1u);
  }
  // The port is still tracked, which shows that the silence comes from the pause and not from the
  // process being overlooked.
  EXPECT_EQ((**idle).lock().value()->get_idle_states().size(), 1u);
  // Signal 0 delivers nothing and only tests whether the process can be signalled.
  EXPECT_TRUE(helper->child.signal(0));  // still alive
}

// The front end's event map declares every event that the C++ side sends, and only the pages'
// own "tarnwick:" events beside them, so that an event renamed or added on one side only fails.
TEST(PageEvents, AreTheFrontEndsEventMap) {
  auto module = testing::ts::Module::read(TARNWICK_EVENTS_TS);
  ASSERT_TRUE(module) << module.error();
  auto events = module->interface_members("Events");
  ASSERT_TRUE(events) << events.error();
  std::vector<std::string> declared;
  for (const auto& event : *events) {
    if (!event.name.starts_with("tarnwick:")) declared.push_back(event.name);
  }
  std::vector<std::string> sent(kShellEvents.begin(), kShellEvents.end());
  // Both lists are sorted because the order of declaration carries no meaning; a name that is
  // missing, extra or repeated on one side still makes them differ.
  std::sort(declared.begin(), declared.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(declared, sent);
}

}  // namespace
}  // namespace tarnwick::desktop
