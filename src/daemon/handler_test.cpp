#include "daemon/handler.h"

#include <gtest/gtest.h>

#include <csignal>

#include "core/system/subprocess.h"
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
  set_cache({port_view(80, 1, "init")});
  const std::string bad_port = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"missing/invalid 'port'"}})";
  for (const std::optional<json>& params :
       {std::optional<json>(), std::optional<json>(json(nullptr)), std::optional<json>(json::array({80})),
        std::optional<json>(json::object()), std::optional<json>(json{{"port", 65536}}),
        std::optional<json>(json{{"port", -1}}), std::optional<json>(json{{"port", "80"}}),
        std::optional<json>(json::parse(R"({"port": 80.0})"))}) {
    EXPECT_EQ(answer(handler_, request("kill", params)), bad_port) << (params ? params->dump() : "none");
  }
  EXPECT_EQ(answer(handler_, request("kill", json{{"port", 81}})),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"port not found: 81"}})");
  // The core error's text; no signal is sent to pid 1.
  EXPECT_EQ(
      answer(handler_, request("kill", json{{"port", 80}, {"force", true}})),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"permission denied: cannot terminate system process"}})");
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
    auto child = core::subprocess::Child::spawn("sleep", {"30"});
    ASSERT_TRUE(child);
    const auto pid = static_cast<std::uint32_t>(child->pid());
    core::PortView scanned = port_view(7000, pid, "sleep", core::Protocol::Udp);
    scanned.process.start_time = testing::identity_of(child->pid()).start_time;
    // Listed under UDP and TCP: the first entry decides.
    set_cache({port_view(9000, 1, "init"), scanned, port_view(7000, 1, "init")});
    log_.take();

    const bool forced = force.is_boolean() && force.get<bool>();
    EXPECT_EQ(answer(handler_, request("kill", json{{"port", 7000}, {"force", force}})),
              R"({"jsonrpc":"2.0","id":1,"result":{"pid":)" + std::to_string(pid) + R"(,"success":true}})");
    EXPECT_EQ(child->wait(testing::patient(std::chrono::seconds(5))).status.signal, expected_signal);

    const auto sent = notifications_.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(*ipc::serialize(sent[0]), R"({"jsonrpc":"2.0","method":"port_killed","params":{"force":)" +
                                            std::string(forced ? "true" : "false") + R"(,"pid":)" +
                                            std::to_string(pid) + R"(,"port":7000,"success":true}})");
    EXPECT_EQ(log_.take().back(), "INFO tarnwick_daemon::service: Port killed port=7000 pid=" + std::to_string(pid) +
                                      " force=" + (forced ? "true" : "false") + " success=true");
  }
  // The cache is left to the next refresh.
  EXPECT_EQ(cache_->get()->ports().size(), 3u);
}

TEST_F(HandlerTest, StaleCachedEntryIsAnsweredAsAVanishedProcessAndNothingIsSignalled) {
  auto child = core::subprocess::Child::spawn("sleep", {"30"});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  const core::ProcessIdentity running = testing::identity_of(child->pid());
  ASSERT_TRUE(running.start_time);
  // The cache saw an earlier process with this id, or saw the id without finding its process.
  for (const std::optional<std::uint64_t> cached :
       {std::optional(*running.start_time - 1), std::optional<std::uint64_t>()}) {
    for (const bool force : {false, true}) {
      core::PortView entry = port_view(7000, pid, "sleep");
      entry.process.start_time = cached;
      set_cache({entry});
      log_.take();

      EXPECT_EQ(answer(handler_, request("kill", json{{"port", 7000}, {"force", force}})),
                R"({"jsonrpc":"2.0","id":1,"result":{"pid":)" + std::to_string(pid) + R"(,"success":true}})");
      const auto sent = notifications_.take();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(*ipc::serialize(sent[0]), R"({"jsonrpc":"2.0","method":"port_killed","params":{"force":)" +
                                              std::string(force ? "true" : "false") + R"(,"pid":)" +
                                              std::to_string(pid) + R"(,"port":7000,"success":true}})");
      EXPECT_EQ(log_.take().back(), "INFO tarnwick_daemon::service: Port killed port=7000 pid=" + std::to_string(pid) +
                                        " force=" + (force ? "true" : "false") + " success=true");
    }
  }
  EXPECT_TRUE(testing::is_running(child->pid()));
  ASSERT_TRUE(child->signal(SIGUSR1));
  EXPECT_EQ(child->wait(testing::patient(std::chrono::seconds(5))).status.signal, SIGUSR1);
}

}  // namespace
}  // namespace tarnwick::daemon
