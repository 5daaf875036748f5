#include "core/ports/lsof_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/files.h"

namespace tarnwick::core {
namespace {

IpAddress ip(const char* text) { return *IpAddress::parse(text); }

LsofEntry tcp(std::uint32_t pid, std::uint16_t port, const char* address) {
  return {pid, port, ip(address), Protocol::Tcp};
}
LsofEntry udp(std::uint32_t pid, std::uint16_t port, const char* address) {
  return {pid, port, ip(address), Protocol::Udp};
}

TEST(LsofParserTest, RealLinuxTcpListing) {
  // Linux writes the IPv6 wildcard as "*" too; a star always reads as 0.0.0.0.
  EXPECT_EQ(
      parse_lsof_output(testing::read_testdata("lsof_tcp_linux.txt")),
      (std::vector<LsofEntry>{tcp(12001, 18080, "127.0.0.1"), tcp(12001, 18080, "::1"), tcp(12001, 18081, "0.0.0.0"),
                              tcp(12001, 18081, "0.0.0.0"), tcp(12001, 18082, "0.0.0.0")}));
  // A name with blanks is escaped by lsof, so the columns stay in place.
  EXPECT_EQ(parse_lsof_output(testing::read_testdata("lsof_tcp_linux_escaped_name.txt")),
            (std::vector<LsofEntry>{tcp(12142, 18090, "127.0.0.1")}));
}

TEST(LsofParserTest, RealLinuxUdpListingLeavesOutConnectedSockets) {
  // The last two lines are sockets connected to 127.0.0.1:15353 and [::1]:15353.
  EXPECT_EQ(parse_lsof_output(testing::read_testdata("lsof_udp_linux.txt")),
            (std::vector<LsofEntry>{udp(12001, 15353, "127.0.0.1"), udp(12001, 15353, "::1"),
                                    udp(12001, 15354, "0.0.0.0"), udp(12001, 15354, "0.0.0.0")}));
}

TEST(LsofParserTest, ConnectedUdpSocketsAreClientsNotPorts) {
  struct Case {
    const char* type;
    const char* node;
    const char* name;
    std::vector<LsofEntry> expected;
  };
  const Case cases[] = {
      {"IPv4", "UDP", "127.0.0.1:5353->127.0.0.1:53", {}},
      {"IPv6", "UDP", "[::1]:5353->[::1]:53", {}},
      {"IPv4", "UDP", "192.168.1.2:5353->224.0.0.251:5353", {}},
      {"IPv6", "udp6", "[fe80::1]:5353->[ff02::fb]:5353", {}},
      // Bound and not connected: a port.
      {"IPv4", "UDP", "127.0.0.1:5353", {udp(7, 5353, "127.0.0.1")}},
      {"IPv6", "UDP", "[::1]:5353", {udp(7, 5353, "::1")}},
      {"IPv4", "UDP", "*:5353", {udp(7, 5353, "0.0.0.0")}},
      // TCP keeps the local end of a pair, as before.
      {"IPv4", "TCP", "127.0.0.1:5000->127.0.0.1:6000 (ESTABLISHED)", {tcp(7, 5000, "127.0.0.1")}},
      {"IPv6", "TCP", "[::1]:5000->[::1]:6000 (ESTABLISHED)", {tcp(7, 5000, "::1")}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("H\nx 7 u 3u ") + c.type + " 0x1 0t0 " + c.node + " " + c.name + "\n";
    EXPECT_EQ(parse_lsof_output(text), c.expected) << c.name;
  }
}

TEST(LsofParserTest, DocumentedAndOddLines) {
  EXPECT_EQ(parse_lsof_output(testing::read_testdata("lsof_documented_lines.txt")),
            (std::vector<LsofEntry>{
                tcp(4242, 8080, "0.0.0.0"),  // *:8080, TYPE IPv4
                tcp(4242, 8080, "0.0.0.0"),  // *:8080, TYPE IPv6: the star is IPv4's
                tcp(4300, 5000, "::1"),      // [::1]:5000
                udp(301, 53, "::"),          // [::]:53
                                             // connected UDP pairs (plain and in brackets) dropped
                                             // [::1], [::1]: and [::1 are dropped
                tcp(78, 631, "::"),          // a host name with TYPE IPv6
                tcp(79, 631, "0.0.0.0"),     // ... and with TYPE IPv4
                                             // port 65536, empty port, no port, bad pids dropped
                tcp(82, 80, "127.0.0.1"),    // "+" before pid and port
                udp(83, 81, "::1"),          // NODE udp6 in small letters
                tcp(84, 82, "127.0.0.1"),    // Tcp4
                tcp(85, 83, "127.0.0.1"),    // any other word is TCP
                                             // eight columns dropped
                tcp(87, 8000, "::"),         // a scope suffix does not parse
                tcp(88, 7000, "10.0.0.1"),   // runs of blanks, words after the state
            }));
}

TEST(LsofParserTest, HeaderAndLineEndings) {
  const std::string data = "node 1 u 3u IPv4 0x1 0t0 TCP 127.0.0.1:80 (LISTEN)";
  EXPECT_TRUE(parse_lsof_output("").empty());
  EXPECT_TRUE(parse_lsof_output("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n").empty());
  // The first line is skipped even when it is data.
  EXPECT_TRUE(parse_lsof_output(data).empty());
  EXPECT_TRUE(parse_lsof_output(data + "\n").empty());

  const std::vector<LsofEntry> two = {tcp(1, 80, "127.0.0.1"), tcp(1, 80, "127.0.0.1")};
  EXPECT_EQ(parse_lsof_output("H\n" + data + "\n" + data + "\n"), two);
  EXPECT_EQ(parse_lsof_output("H\r\n" + data + "\r\n" + data), two);  // last line without an end
  EXPECT_EQ(parse_lsof_output("H\n\n  \n" + data + "\n\n" + data), two);
  // Unicode white space separates columns as blanks do (here NO-BREAK SPACE and EM SPACE).
  EXPECT_EQ(parse_lsof_output("H\nnode\u00a01 u 3u IPv4 0x1 0t0\u2003TCP 127.0.0.1:80"),
            (std::vector<LsofEntry>{tcp(1, 80, "127.0.0.1")}));
}

TEST(LsofParserTest, BracketSeparatorIsOneCharacterWhateverItIs) {
  // The character after "]" is skipped as a whole character, also when it is not ":".
  EXPECT_EQ(parse_lsof_output("H\nx 5 u 1u IPv6 0x1 0t0 TCP [::1]\u00e95000"),
            (std::vector<LsofEntry>{tcp(5, 5000, "::1")}));
  EXPECT_TRUE(parse_lsof_output("H\nx 5 u 1u IPv6 0x1 0t0 TCP [::1]\u00e9").empty());
}

TEST(LsofParserTest, AddressTexts) {
  struct Case {
    const char* text;
    const char* expected;  // null: nothing
  };
  const Case cases[] = {
      {"*", "0.0.0.0"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"[::]", "::"},
      {"[[::1]]", "::1"},
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"[*]", "0.0.0.0"},
      {"", nullptr},
      {"[]", nullptr},
      {"fe80::1%lo0", nullptr},
      {"localhost", nullptr},
      {"127.000.0.1", nullptr},
      {"1.2.3", nullptr},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_ip_addr(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed->to_string(), c.expected) << c.text;
    }
  }
  EXPECT_TRUE(parse_ip_addr("*")->is_v4());
  EXPECT_FALSE(parse_ip_addr("::")->is_v4());
}

TEST(LsofParserTest, ProtocolNames) {
  for (const char* text : {"UDP", "udp", "Udp4", "UDP6", "udp6"})
    EXPECT_EQ(parse_protocol(text), Protocol::Udp) << text;
  for (const char* text : {"TCP", "tcp6", "UDP7", "UD", "", "ÜDP", "udp "}) {
    EXPECT_EQ(parse_protocol(text), Protocol::Tcp) << text;
  }
}

TEST(LsofParserTest, DecimalNumbers) {
  EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal_u32("+007"), 7u);
  EXPECT_EQ(parse_decimal_u16("65535"), 65535);
  for (const char* bad : {"", "+", "-1", "4294967296", "1 ", "0x1", "++1"}) EXPECT_FALSE(parse_decimal_u32(bad)) << bad;
  EXPECT_FALSE(parse_decimal_u16("65536"));
}

}  // namespace
}  // namespace tarnwick::core
