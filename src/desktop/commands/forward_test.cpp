/*
 * Sends a table of forwarding commands through the test app, compares each reply body as exact
 * text, and at the end compares the whole debug log of one target with the lines gathered on the
 * way.
 */
#include "desktop/commands/forward.h"

#include <gtest/gtest.h>

#include "testing/desktop_app.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;

TEST(ForwardCommands, AnswerTheirFixedShapesAndLogTheirArguments) {
  testing::TestApp app;
  testing::LogCapture log;
  struct Case {
    const char* name;
    Json args;
    const char* body;
    const char* line;
  };
  // The SSH tunnel row stands twice because a repeated start must give the same id. The last row
  // passes the largest 32-bit pid and 64-bit count, so both must survive argument parsing.
  const Case cases[] = {
      {"start_k8s_forward",
       {{"namespace", "default"}, {"podName", "api-0"}, {"localPort", 8080}, {"remotePort", 80}},
       R"({"id":"k8s-api-0-8080","success":true})",
       R"(Command: start_k8s_forward "default":"api-0" -> 8080:80)"},
      {"start_ssh_tunnel",
       {{"host", "devbox"}, {"localPort", 2222}, {"remotePort", 22}},
       R"({"id":"ssh-devbox-2222","success":true})",
       R"(Command: start_ssh_tunnel "devbox" -> localhost:2222)"},
      {"start_ssh_tunnel",
       {{"host", "devbox"}, {"localPort", 2222}, {"remotePort", 22}},
       R"({"id":"ssh-devbox-2222","success":true})",
       R"(Command: start_ssh_tunnel "devbox" -> localhost:2222)"},
      {"stop_forward", {{"id", "never-handed-out"}}, "null", R"(Command: stop_forward "never-handed-out")"},
      {"get_port_forwards", Json::object(), R"({"forwards":[]})", "Command: get_port_forwards"},
      {"get_k8s_contexts", Json::object(), R"({"contexts":["default"],"current":"default"})",
       "Command: get_k8s_contexts"},
      {"get_traffic", Json::object(), "[]", "Command: get_traffic"},
      {"get_traffic_history",
       {{"pid", 4294967295u}, {"count", 18446744073709551615ull}},
       "[]",
       "Command: get_traffic_history pid=4294967295"},
  };
  // Gathered in call order and compared once after the loop, so a missing, extra or misplaced
  // message fails too.
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    auto reply = app.call(c.name, c.args);
    // ASSERT, because the lines below dereference the reply.
    ASSERT_TRUE(reply) << c.name;
    EXPECT_TRUE(reply->ok) << c.name << reply->body;
    EXPECT_EQ(reply->body, c.body) << c.name;
    lines.push_back(c.line);
  }
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::forward"), lines);
}

}  // namespace
}  // namespace tarnwick::desktop
