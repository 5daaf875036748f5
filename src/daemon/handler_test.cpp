#include "daemon/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/log_capture.h"
#include "testing/notifications.h"
#include "testing/patience.h"
#include "testing/ports.h"
#include "testing/processes.h"
#include "testing/temp_home.h"

namespace tarnwick::daemon {
namespace {

using ipc::JsonRpcId;
using ipc::JsonRpcRequest;
using nlohmann::json;
using testing::port_view;

JsonRpcRequest request(std::string method, std::optional<json> params = std::nullopt) {
  JsonRpcRequest r;
  r.id = JsonRpcId::number(1);
  r.method = std::move(method);
  r.params = std::move(params);
  return r;
}

// The answer line as a client reads it.
std::string answer(ipc::RequestHandler& handler, JsonRpcRequest r) {
  auto response = handler.handle(std::move(r));
  return response ? *ipc::serialize(*response) : "no answer";
}

class HandlerTest : public ::testing::Test {
 protected:
  void set_cache(std::vector<core::PortView> ports) {
    cache_->replace(std::make_shared<const PortsSnapshot>(std::move(ports)));
  }

  // The entry a scan gives a running process on `port`: with its start time.
  static core::PortView scanned(pid_t pid, std::uint16_t port) {
    core::PortView entry = port_view(port, static_cast<std::uint32_t>(pid), "seen");
    entry.process.start_time = testing::identity_of(pid).start_time;
    return entry;
  }
  // A port that a helper held a moment ago and nobody holds now.
  static std::uint16_t freed_port() {
    auto helper = testing::start_helper("listen-tcp");
    if (!helper) return 0;
    helper->child.signal(SIGKILL);
    helper->child.wait();
    return static_cast<std::uint16_t>(std::stoi(helper->first_line));
  }
  static std::string killed(pid_t pid) {
    return R"({"jsonrpc":"2.0","id":1,"result":{"pid":)" + std::to_string(pid) + R"(,"success":true}})";
  }
  // The notification and the log line of one kill that ended `pid`.
  void expect_announced(std::uint16_t port, pid_t pid, bool forced) {
    const std::string force = forced ? "true" : "false";
    const auto sent = notifications_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*ipc::serialize(sent[0]), R"({"jsonrpc":"2.0","method":"port_killed","params":{"force":)" + force +
                                            R"(,"pid":)" + std::to_string(pid) + R"(,"port":)" + std::to_string(port) +
                                            R"(,"success":true}})");
    EXPECT_EQ(log_.take().back(), "INFO tarnwick_daemon::service: Port killed port=" + std::to_string(port) +
                                      " pid=" + std::to_string(pid) + " force=" + force + " success=true");
  }

  testing::TempHome home_;
  testing::LogFile log_{home_.root() / "test.log"};
  std::shared_ptr<PortsCache> cache_ = std::make_shared<PortsCache>();
  testing::Notifications notifications_;
  std::shared_ptr<WebhookSlot> webhooks_ = std::make_shared<WebhookSlot>();
  DaemonIpcHandler handler_{cache_, notifications_.sender(), webhooks_};
};

TEST_F(HandlerTest, ListAndSubscribeAnswerFromTheCache) {
  EXPECT_EQ(answer(handler_, request("list")), R"({"jsonrpc":"2.0","id":1,"result":{"ports":[]}})");
  core::PortView entry = port_view(3000, 42, "node");
  entry.addresses = {*core::IpAddress::parse("127.0.0.1")};
  entry.cpu_usage = 0.1f;
  entry.memory_bytes = 1024;
  entry.process.cmdline = {"node", "app.js"};
  set_cache({entry});
  const std::string expected =
      R"({"jsonrpc":"2.0","id":1,"result":{"ports":[{"addresses":["127.0.0.1"],"categories":[],"cpu_usage":0.10000000149011612,)"
      R"("is_active":null,"is_favorite":false,"is_watched":false,"memory_bytes":1024,"port":3000,)"
      R"("process":{"cmdline":["node","app.js"],"exe_path":null,"name":"node","pid":42,"process_type":"unknown","uid":null},)"
      R"("protocol":"tcp"}]}})";
  EXPECT_EQ(answer(handler_, request("list")), expected);
  // Parameters are not looked at.
  EXPECT_EQ(answer(handler_, request("list", json::array({1}))), expected);
  EXPECT_EQ(answer(handler_, request("subscribe", json{{"events", json::array()}})),
            R"({"jsonrpc":"2.0","id":1,"result":{"success":true}})");
}

TEST_F(HandlerTest, RefusalsAndRequestsWithoutId) {
  const std::string bad_port = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"missing/invalid 'port'"}})";
  for (const std::optional<json>& params :
       {std::optional<json>(), std::optional<json>(json(nullptr)), std::optional<json>(json::array({80})),
        std::optional<json>(json::object()), std::optional<json>(json{{"port", 65536}}),
        std::optional<json>(json{{"port", -1}}), std::optional<json>(json{{"port", "80"}}),
        std::optional<json>(json::parse(R"({"port": 80.0})"))}) {
    EXPECT_EQ(answer(handler_, request("kill", params)), bad_port) << (params ? params->dump() : "none");
  }
  // A listed holder that holds the port no more is passed over for the process that holds it
  // now, found among the processes' descriptors: no lsof is needed for that.
  auto helper = testing::start_helper("listen-tcp");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  set_cache({port_view(port, 1, "init")});
  {
    testing::TempHome no_tools;
    no_tools.set("PATH", no_tools.root());
    EXPECT_EQ(
        answer(handler_, request("kill", json{{"port", port}, {"force", true}})),
        R"({"jsonrpc":"2.0","id":1,"result":{"pid":)" + std::to_string(helper->child.pid()) + R"(,"success":true}})");
  }
  EXPECT_TRUE(testing::ends_within(helper->child.pid(), testing::patient(std::chrono::seconds(5))));
  (void)notifications_.take();
  EXPECT_EQ(answer(handler_, request("LIST")),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: LIST"}})");
  EXPECT_EQ(answer(handler_, request("Kill")),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: Kill"}})");

  JsonRpcRequest notification = request("list");
  notification.id.reset();
  EXPECT_EQ(answer(handler_, notification), "no answer");
  EXPECT_TRUE(notifications_.take().empty());
}

TEST_F(HandlerTest, KillEndsTheFirstHolderAndAnnouncesIt) {
  // Force only when it is a boolean: "yes" sends SIGTERM, true SIGKILL.
  const std::vector<std::pair<json, int>> cases{{json("yes"), SIGTERM}, {json(true), SIGKILL}};
  for (const auto& [force, expected_signal] : cases) {
    auto helper = testing::start_helper("listen-tcp");
    ASSERT_TRUE(helper);
    const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
    const pid_t pid = helper->child.pid();
    // Listed under TCP and UDP: the first entry decides.
    set_cache({port_view(9000, 1, "init"), scanned(pid, port), port_view(port, 1, "init", core::Protocol::Udp)});
    log_.take();

    const bool forced = force.is_boolean() && force.get<bool>();
    EXPECT_EQ(answer(handler_, request("kill", json{{"port", port}, {"force", force}})), killed(pid));
    EXPECT_EQ(helper->child.wait(testing::patient(std::chrono::seconds(5))).status.signal, expected_signal);
    expect_announced(port, pid, forced);
  }
  // The cache is left to the next refresh.
  EXPECT_EQ(cache_->get()->ports().size(), 3u);
}

TEST_F(HandlerTest, AStaleEntryIsPassedOverForTheProcessHoldingThePortNow) {
  auto bystander = core::subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(bystander);
  // The cache names a process that holds nothing, one that has ended (an earlier holder of the
  // id), or one it saw without finding its process.
  const core::PortView holding_nothing = scanned(bystander->pid(), 0);
  core::PortView ended = holding_nothing;
  *ended.process.start_time -= 1;
  core::PortView unknown = holding_nothing;
  unknown.process.start_time.reset();
  for (const core::PortView& stale : {holding_nothing, ended, unknown}) {
    auto helper = testing::start_helper("listen-tcp");
    ASSERT_TRUE(helper);
    const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
    core::PortView entry = stale;
    entry.port = port;
    set_cache({entry});
    log_.take();

    EXPECT_EQ(answer(handler_, request("kill", json{{"port", port}})), killed(helper->child.pid()));
    EXPECT_EQ(helper->child.wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGTERM);
    expect_announced(port, helper->child.pid(), false);
  }
  EXPECT_TRUE(testing::is_running(bystander->pid()));
}

// Only the cache names what a kill may end: a port it does not list is not found, whoever holds
// it now. A cached holder that has ended while nobody took the port counts as ended, as if the
// signal had found it gone; one that runs but serves the port no more is left alone.
TEST_F(HandlerTest, AKillOfAPortNobodyCachedHoldsNowEndsNothing) {
  auto bystander = core::subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(bystander);
  auto opened_since = testing::start_helper("listen-tcp");
  ASSERT_TRUE(opened_since);
  const auto opened_port = static_cast<std::uint16_t>(std::stoi(opened_since->first_line));
  auto exited = testing::start_helper("listen-tcp");
  ASSERT_TRUE(exited);
  const core::PortView exited_entry =
      scanned(exited->child.pid(), static_cast<std::uint16_t>(std::stoi(exited->first_line)));
  ASSERT_TRUE(exited->child.signal(SIGKILL));
  exited->child.wait();
  const std::uint16_t freed = freed_port();
  const core::PortView holding_nothing = scanned(bystander->pid(), freed);
  core::PortView earlier = holding_nothing;
  *earlier.process.start_time -= 1;  // an ended process whose id the bystander has now

  const struct {
    const char* what;
    std::vector<core::PortView> cache;
    std::uint16_t port;
    std::optional<pid_t> ended;
  } cases[] = {
      {"a port opened since the last refresh", {holding_nothing}, opened_port, std::nullopt},
      {"a port nobody holds, not cached", {}, freed, std::nullopt},
      {"a cached holder that runs holding nothing", {holding_nothing}, freed, std::nullopt},
      {"a cached holder that has exited", {exited_entry}, exited_entry.port, exited->child.pid()},
      {"a cached holder that has ended, its id taken", {earlier}, freed, bystander->pid()},
  };
  for (const auto& [what, cache, port, ended] : cases) {
    SCOPED_TRACE(what);
    set_cache(cache);
    log_.take();
    const std::string not_found = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"port not found: )" +
                                  std::to_string(port) + R"("}})";
    EXPECT_EQ(answer(handler_, request("kill", json{{"port", port}, {"force", true}})),
              ended ? killed(*ended) : not_found);
    if (ended) {
      expect_announced(port, *ended, true);
    } else {
      EXPECT_TRUE(notifications_.take().empty());
    }
  }
  EXPECT_TRUE(testing::is_running(bystander->pid()));
  EXPECT_TRUE(testing::is_running(opened_since->child.pid()));
}

}  // namespace
}  // namespace tarnwick::daemon
