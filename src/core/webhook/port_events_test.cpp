/*
 * Checks the port event builders through the JSON a receiver would get. Each event has its time
 * and host name overwritten with constants, is rendered and is compared as whole text, so an added
 * or missing member also fails.
 */
#include "core/webhook/port_events.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/webhook/payload.h"
#include "testing/ports.h"

namespace tarnwick::core {
namespace {

// The payload a receiver gets, without the two members that change with the moment and host.
std::string received(WebhookEvent event) {
  event.timestamp = "T";
  event.hostname = "H";
  return compact_json(format_generic(event));
}

TEST(PortEventsTest, OpenedAndClosedCarryTheEntrysProcessAndNoExtra) {
  // The entry is UDP, yet the expected payloads do not show it: the protocol is not passed on.
  const PortView view = tarnwick::testing::port_view(5432, 20, "postgres", Protocol::Udp);
  EXPECT_EQ(received(port_event(WebhookEventType::PortOpened, view)),
            R"({"event":"port.opened","event_type":"port.opened","extra":null,"hostname":"H","pid":20,"port":5432,)"
            R"("process":"postgres","process_name":"postgres","timestamp":"T"})");
  EXPECT_EQ(received(port_event(WebhookEventType::PortClosed, view)),
            R"({"event":"port.closed","event_type":"port.closed","extra":null,"hostname":"H","pid":20,"port":5432,)"
            R"("process":"postgres","process_name":"postgres","timestamp":"T"})");
}

TEST(PortEventsTest, KilledCarriesForceBeforeSuccess) {
  // The two flags differ, so swapped arguments would fail the comparison.
  EXPECT_EQ(received(port_killed_event(3000, 4242, "node", true, false)),
            R"({"event":"port.killed","event_type":"port.killed","extra":{"force":true,"success":false},)"
            R"("hostname":"H","pid":4242,"port":3000,"process":"node","process_name":"node","timestamp":"T"})");
}

}  // namespace
}  // namespace tarnwick::core
