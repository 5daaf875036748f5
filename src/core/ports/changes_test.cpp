/*
 * Runs detect_port_changes over a table of before and after port lists and checks what it reports
 * as opened and closed. The seen helper flattens entries to text, so one vector comparison covers
 * ports, pids and their order. A pid or protocol that differs on a port present in both lists is
 * expected to yield no change, and empty() has to agree with the two expected lists.
 */
#include "core/ports/changes.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/ports.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::port_view;

// "port/pid" per entry, in the order given.
std::vector<std::string> seen(const std::vector<const PortView*>& views) {
  std::vector<std::string> out;
  for (const PortView* v : views) out.push_back(std::to_string(v->port) + "/" + std::to_string(v->process.pid));
  return out;
}

TEST(PortChangesTest, ComparedByPortNumberAloneAndTheLastEntryStandsForItsPort) {
  // In the first case port 3000 is listed under pid 21 and then 22, so 3000/22 is expected, while
  // port 80 passes from pid 7 to 70 and appears in neither result.
  const struct {
    const char* name;
    std::vector<PortView> previous;
    std::vector<PortView> current;
    std::vector<std::string> opened;
    std::vector<std::string> closed;
  } cases[] = {
      {"opened and closed, each by ascending port, the last entry of a shared port",
       {port_view(80, 7, "node"), port_view(443, 9, "nginx"), port_view(443, 10, "nginx")},
       {port_view(5432, 20, "postgres"), port_view(80, 70, "node"), port_view(3000, 21, "node"),
        port_view(3000, 22, "deno")},
       {"3000/22", "5432/20"},
       {"443/10"}},
      {"a new pid on a listed port", {port_view(80, 7, "node")}, {port_view(80, 8, "node")}, {}, {}},
      {"a port that moved from TCP to UDP",
       {port_view(53, 7, "dns")},
       {port_view(53, 7, "dns", Protocol::Udp)},
       {},
       {}},
      {"from nothing", {}, {port_view(22, 1, "sshd"), port_view(8, 2, "x")}, {"8/2", "22/1"}, {}},
      {"to nothing", {port_view(22, 1, "sshd")}, {}, {}, {"22/1"}},
      {"nothing at all", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const PortChanges changes = detect_port_changes(c.previous, c.current);
    EXPECT_EQ(seen(changes.opened), c.opened) << c.name;
    EXPECT_EQ(seen(changes.closed), c.closed) << c.name;
    EXPECT_EQ(changes.empty(), c.opened.empty() && c.closed.empty()) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::core
