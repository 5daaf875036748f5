#include "daemon/fingerprint.h"

#include <gtest/gtest.h>

#include "testing/ports.h"

namespace tarnwick::daemon {
namespace {

using testing::port_view;

TEST(FingerprintTest, SipHash13UnderTheZeroKey) {
  EXPECT_EQ(siphash13(""), 15130871412783076140ULL);
  // Reference values from an independent SipHash-1-3 implementation: a short tail, one whole
  // block, and the message of two entries (80/7/"node", 8080/8/"python3").
  EXPECT_EQ(siphash13("a"), 4644417185603328019ULL);
  EXPECT_EQ(siphash13("abcdefgh"), 4574395652268504554ULL);
  EXPECT_EQ(siphash13(std::string("\x50\x00\x07\x00\x00\x00node\xff\x90\x1f\x08\x00\x00\x00python3\xff", 25)),
            16660296252397166456ULL);
}

TEST(FingerprintTest, SortedByPortAndPidNameCounts) {
  const std::vector<core::PortView> ports{port_view(8080, 8, "python3"), port_view(80, 7, "node")};
  EXPECT_EQ(port_fingerprint({}), 15130871412783076140ULL);
  EXPECT_EQ(port_fingerprint(ports), 16660296252397166456ULL);
  EXPECT_EQ(port_fingerprint({ports[1], ports[0]}), port_fingerprint(ports));
  EXPECT_NE(port_fingerprint({port_view(8080, 8, "python"), port_view(80, 7, "node")}), port_fingerprint(ports));
  EXPECT_NE(port_fingerprint({port_view(8080, 9, "python3"), port_view(80, 7, "node")}), port_fingerprint(ports));
  // A UDP entry beside a TCP one on the same port and pid changes the set.
  EXPECT_NE(port_fingerprint({ports[0], ports[1], port_view(80, 7, "node", core::Protocol::Udp)}),
            port_fingerprint(ports));
}

}  // namespace
}  // namespace tarnwick::daemon
