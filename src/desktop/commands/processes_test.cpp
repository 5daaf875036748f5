/*
 * Checks the process tree at three levels: the pure builder on fixed tables, the JSON form of one
 * node, and the command against a real child process. The fixed cases give scan and table
 * different figures, so an expectation shows which source a node was filled from, and they compare
 * whole forests as text. The metrics test can only check ranges and member order, since the load
 * depends on the machine.
 */
#include "desktop/commands/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "testing/child.h"
#include "testing/desktop_app.h"
#include "testing/log_capture.h"
#include "testing/ports.h"

namespace tarnwick::desktop::commands {
namespace {

using Json = nlohmann::json;

// Memory follows from the pid, so pid 10 has 100 bytes, and CPU is 0.5. Both differ from what
// `holder` sets.
core::ProcessRecord record(std::uint32_t pid, std::optional<std::uint32_t> ppid, std::string name) {
  core::ProcessRecord r;
  r.pid = pid;
  r.ppid = ppid;
  r.name = std::move(name);
  r.memory_bytes = pid * 10;
  r.cpu_usage = 0.5f;
  return r;
}

// The scan's side of a process: CPU 0.1 and 4096 bytes whatever the pid.
core::PortView holder(std::uint16_t port, std::uint32_t pid, std::string name,
                      core::Protocol protocol = core::Protocol::Tcp) {
  core::PortView view = testing::port_view(port, pid, std::move(name), protocol);
  view.cpu_usage = 0.1f;
  view.memory_bytes = 4096;
  return view;
}

// The forest as "name(pid)[ports]{children}" text, which states nesting and order at a glance.
std::string shape(const std::vector<ProcessTreeNode>& nodes) {
  std::string out;
  for (const ProcessTreeNode& node : nodes) {
    // `out` is empty only before the first node of a level, so siblings are separated by one space
    // with none in front.
    if (!out.empty()) out += " ";
    out += node.name + "(" + std::to_string(node.pid) + ")";
    if (!node.ports.empty()) {
      out += "[";
      for (std::size_t i = 0; i < node.ports.size(); ++i) out += (i ? "," : "") + std::to_string(node.ports[i]);
      out += "]";
    }
    if (!node.children.empty()) out += "{" + shape(node.children) + "}";
  }
  return out;
}

TEST(ProcessTree, ForestsOfAFixedProcessTable) {
  // The longest chain is 500, 400, 300, 200, 100, 1, which is deep enough to show where the walk
  // stops.
  const core::ProcTable table = core::ProcTable::of({
      record(1, std::nullopt, "init"),
      record(100, 1, "launcher"),
      record(200, 100, "session"),
      record(300, 200, "shell"),
      record(400, 300, "make"),
      record(500, 400, "node"),
      record(600, 1, "daemon"),
      record(700, 1, "supervisor"),
      record(701, 700, "worker-b"),
      record(702, 700, "worker-a"),
      record(800, 1, "nginx"),
      record(801, 800, "nginx-worker"),
  });
  struct Case {
    const char* what;
    std::vector<core::PortView> ports;
    std::string forest;
  };
  // For holder 500 the walk adds 400, 300 and 200. As 100 stays outside the set, 200 has no linked
  // parent and becomes the root. For 701 and 702 the parent 700 is added once, and pid 1 is absent
  // because it is the direct parent of neither holder. Their ports and names run in opposite
  // order, which shows that children are sorted by name and not by pid.
  const Case cases[] = {
      {"no ports", {}, ""},
      {"three generations above a holder, not a fourth",
       {holder(3000, 500, "node")},
       "session(200){shell(300){make(400){node(500)[3000]}}}"},
      {"a holder under pid 1 is a root beside pid 1", {holder(53, 600, "daemon")}, "daemon(600)[53] init(1)"},
      {"two holders share their parent",
       {holder(81, 701, "worker-b"), holder(82, 702, "worker-a")},
       "supervisor(700){worker-a(702)[82] worker-b(701)[81]}"},
      {"a holder under a holder, once",
       {holder(8081, 801, "nginx-worker"), holder(80, 800, "nginx")},
       "init(1) nginx(800)[80]{nginx-worker(801)[8081]}"},
      {"a port over both transports and two addresses counts once",
       {holder(5353, 600, "daemon", core::Protocol::Udp), holder(22, 600, "daemon"), holder(5353, 600, "daemon")},
       "daemon(600)[22,5353] init(1)"},
      {"a holder the snapshot no longer has is a root", {holder(9, 999, "gone")}, "gone(999)[9]"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(build_process_tree(c.ports, table)), c.forest) << c.what;
}

TEST(ProcessTree, NodesTakeTheScansFiguresAndAnUnlistedParentIsNamedByPid) {
  // Pid 10 names 11 as its parent, but 11 has no record. The table also calls pid 10 "child",
  // unlike the scan below.
  const core::ProcTable table = core::ProcTable::of(
      {record(10, 11, "child"), record(20, 1, "Beta"), record(21, 1, "alpha"), record(22, 1, "ALPHA2")});
  const auto forest = build_process_tree(
      {holder(1, 10, "scanned-name"), holder(2, 20, "Beta"), holder(3, 21, "alpha"), holder(4, 22, "ALPHA2")}, table);
  // Without regard to case; pid 1 is not in this snapshot, so it is named by its id.
  EXPECT_EQ(shape(forest), "alpha(21)[3] ALPHA2(22)[4] Beta(20)[2] PID:1(1) PID:11(11){scanned-name(10)[1]}");
  // Stops the test here on a wrong count, since forest[4] would otherwise read past the end.
  ASSERT_EQ(forest.size(), 5u);
  const ProcessTreeNode& unlisted = forest[4];
  EXPECT_EQ(unlisted.ppid, std::nullopt);
  EXPECT_EQ(unlisted.cpu_usage, 0.0f);
  EXPECT_EQ(unlisted.memory_bytes, 0u);
  ASSERT_EQ(unlisted.children.size(), 1u);
  const ProcessTreeNode& scanned = unlisted.children[0];
  EXPECT_EQ(scanned.ppid, 11u);
  // These are the figures of `holder`; the table's record would have given 0.5 and 100.
  EXPECT_EQ(scanned.cpu_usage, 0.1f);
  EXPECT_EQ(scanned.memory_bytes, 4096u);
}

TEST(ProcessTree, NodesAreWrittenAsGenericValues) {
  // 0.1f has no exact binary form, so widening it to 64 bits prints as 0.10000000149011612. The
  // expected text also fixes the sorted member order and the null for an unset ppid.
  ProcessTreeNode node;
  node.pid = 7;
  node.name = "x";
  node.ports = {80};
  node.cpu_usage = 0.1f;
  node.memory_bytes = 5;
  EXPECT_EQ(
      to_json(node).dump(),
      R"({"children":[],"cpu_usage":0.10000000149011612,"memory_bytes":5,"name":"x","pid":7,"ports":[80],"ppid":null})");
}

TEST(ProcessTreeCommand, AChildsPortHangsUnderThisProcess) {
  testing::TestApp app;
  // The capture has to exist before the command runs, or its debug message would be missed.
  testing::LogCapture log(core::log::Level::Debug);
  auto helper = testing::start_helper("listen");
  ASSERT_TRUE(helper);
  const auto port = static_cast<std::uint16_t>(std::stoi(helper->first_line));
  const auto child = static_cast<std::uint32_t>(helper->child.pid());
  auto reply = app.call("get_process_tree");
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "");
  const Json tree = Json::parse(reply->body)["tree"];

  // Searches depth first, because this process may itself sit below its ancestors. The result
  // points into `tree`, which must outlive it.
  std::function<const Json*(const Json&, std::uint32_t)> find = [&](const Json& nodes,
                                                                    std::uint32_t pid) -> const Json* {
    for (const Json& node : nodes) {
      if (node["pid"] == pid) return &node;
      if (const Json* found = find(node["children"], pid)) return found;
    }
    return nullptr;
  };
  const Json* self = find(tree, static_cast<std::uint32_t>(getpid()));
  ASSERT_NE(self, nullptr) << tree.dump();
  // This search also reaches deeper descendants; the ppid check below is what proves a direct
  // child.
  const Json* mine = find((*self)["children"], child);
  ASSERT_NE(mine, nullptr) << self->dump();
  EXPECT_EQ((*mine)["ports"], Json::array({port}));
  EXPECT_EQ((*mine)["ppid"], getpid());
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::processes").back(),
            "Process tree built with " + std::to_string(tree.size()) + " root nodes");
}

TEST(SystemMetricsCommand, ReportsTheLoadWithinRangeAndTheMemory) {
  testing::TestApp app;
  auto reply = app.call("get_system_metrics");
  ASSERT_TRUE(reply && reply->ok);
  // The order is tested on the raw text, because parsing into Json sorts the members.
  EXPECT_EQ(reply->body.rfind("{\"cpu_percent\":", 0), 0u) << reply->body;
  const Json metrics = Json::parse(reply->body);
  EXPECT_GE(metrics["cpu_percent"].get<double>(), 0.0);
  EXPECT_LE(metrics["cpu_percent"].get<double>(), 100.0);
  EXPECT_GT(metrics["total_memory_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE(metrics["used_memory_bytes"].get<std::uint64_t>(), metrics["total_memory_bytes"].get<std::uint64_t>());
  // Sorted members would put total before used, so this holds only while insertion order is kept.
  EXPECT_LT(reply->body.find("used_memory_bytes"), reply->body.find("total_memory_bytes"));
}

}  // namespace
}  // namespace tarnwick::desktop::commands
