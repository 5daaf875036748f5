/*
 * Checks the text forms of addresses, the JSON forms of processes, ports and lists, the port
 * filter and the process type texts. The JSON tests start from one shared sample entry, change
 * single members and compare the dumped text, so a reordered or renamed member shows up as a
 * failure. The ordered form keeps the declared member order, while the generic form derived from
 * it sorts members and widens floats. The filter and address tests walk tables of cases and print
 * the case at hand when an expectation fails.
 */
#include "core/ports/models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarnwick::core {
namespace {

TEST(IpAddressTest, Ipv4ParsesOnlyFourDecimalOctets) {
  const auto loopback = IpAddress::parse("127.0.0.1");
  // The lines below dereference the optional, so a failed parse has to end the test here.
  ASSERT_TRUE(loopback.has_value());
  EXPECT_TRUE(loopback->is_v4());
  EXPECT_EQ(*loopback, IpAddress::v4({127, 0, 0, 1}));
  EXPECT_EQ(IpAddress::parse("0.0.0.0")->to_string(), "0.0.0.0");
  EXPECT_EQ(IpAddress::parse("255.255.255.255")->to_string(), "255.255.255.255");

  for (const char* bad : {"", "127.1", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "0x7f.0.0.1", " 1.2.3.4",
                          "1.2.3.4 ", "1.2.3.-4", "1..2.3", "*", "localhost"}) {
    EXPECT_FALSE(IpAddress::parse(bad).has_value()) << bad;
  }
  EXPECT_FALSE(IpAddress::parse(std::string_view("1.2.3.4\0garbage", 15)).has_value());
}

// Many spellings of one address have to come out as one text: lower case, no leading zeros in a
// group, and "::" for the longest run of at least two zero groups.
TEST(IpAddressTest, Ipv6TextIsWrittenInItsCanonicalForm) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"fe80::", "fe80::"},
      {"FE80:0000:0000:0000:0000:0000:0000:0000", "fe80::"},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      // Two runs of two zero groups: the first is shortened.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      // The longer run wins even when it comes later.
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
      // A single zero group is never shortened.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1::", "1::"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"::FFFF:7f00:1", "::ffff:127.0.0.1"},
      {"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
      // Only the mapped block keeps a dotted tail.
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
  };
  for (const Case& c : cases) {
    const auto address = IpAddress::parse(c.input);
    ASSERT_TRUE(address.has_value()) << c.input;
    EXPECT_FALSE(address->is_v4()) << c.input;
    EXPECT_EQ(address->to_string(), c.canonical) << c.input;
    // Round trip: the canonical text has to read back as the same address, so writing loses
    // nothing.
    EXPECT_EQ(IpAddress::parse(address->to_string()), address) << c.input;
  }
}

TEST(IpAddressTest, Ipv6RejectsZonesBracketsAndGarbage) {
  for (const char* bad : {"fe80::1%eth0", "fe80::1%1", "[::1]", "::1:", ":::1", "1::2::3", "1:2:3:4:5:6:7:8:9",
                          "12345::", "g::1", "::ffff:1.2.3", "::ffff:256.0.0.1", "::1 ", "1:2:3:4:5:6:7"}) {
    EXPECT_FALSE(IpAddress::parse(bad).has_value()) << bad;
  }
}

TEST(IpAddressTest, Ipv4AndMappedIpv6AreDistinct) {
  // Both sides are optionals, so two failed parses would compare equal and fail this check too.
  EXPECT_NE(IpAddress::parse("127.0.0.1"), IpAddress::parse("::ffff:127.0.0.1"));
}

// The sample behind the JSON and filter tests. Protocol, activity, favourite and watch flags,
// categories, uid and start time keep their defaults, which lets the tests see how an entry
// without annotations is written. Changing a value here changes the expected texts below.
PortView fresh_entry() {
  PortView view;
  view.port = 3000;
  // Dereferenced unchecked, so both literals must be valid addresses.
  view.addresses = {*IpAddress::parse("127.0.0.1"), *IpAddress::parse("::1")};
  view.process.pid = 4242;
  view.process.name = "node";
  view.process.cmdline = {"node", "server.js"};
  view.process.exe_path = "/usr/bin/node";
  view.process.process_type = ProcessType::NodeJs;
  view.cpu_usage = 0.1f;
  view.memory_bytes = 52428800;
  return view;
}

TEST(ModelsJsonTest, FreshScanEntryIsWrittenInDeclaredOrder) {
  // The dumped text is compared, which fixes the member order as well as the values. The CPU share
  // 0.1f is written as 0.1, the short text of the float, not as the digits of its widened double.
  EXPECT_EQ(to_json(fresh_entry()).dump(),
            R"({"port":3000,"addresses":["127.0.0.1","::1"],"process":{"pid":4242,"name":"node",)"
            R"("cmdline":["node","server.js"],"exe_path":"/usr/bin/node","uid":null,"process_type":"node_js"},)"
            R"("protocol":"tcp","is_active":null,"is_favorite":false,"is_watched":false,"categories":[],)"
            R"("cpu_usage":0.1,"memory_bytes":52428800})");
}

// The shape a row takes when its process has ended: a pid and a made-up name. Absent optionals
// stay in the object as null and the empty command line as [], so readers find the same members as
// for a live process.
TEST(ModelsJsonTest, ProcessMissingFromTheTableIsWrittenWithNulls) {
  ProcessInfo process;
  process.pid = 4242;
  process.name = "<pid:4242>";
  EXPECT_EQ(to_json(process).dump(),
            R"({"pid":4242,"name":"<pid:4242>","cmdline":[],"exe_path":null,"uid":null,"process_type":"unknown"})");
}

TEST(ModelsJsonTest, StartTimeTellsProcessesApartButIsNeverWritten) {
  PortView scanned = fresh_entry();
  scanned.process.start_time = 123456;
  // Peers read exactly the members above; the start time is not one of them.
  EXPECT_EQ(to_json(scanned), to_json(fresh_entry()));
  // The generic form is derived from the ordered one, so it must not show the start time either.
  EXPECT_EQ(to_generic(to_json(scanned)), to_generic(to_json(fresh_entry())));

  // The same id started at another time is another process.
  PortView successor = scanned;
  // One step apart and otherwise equal: the start time alone has to make both the process and the
  // whole entry unequal.
  successor.process.start_time = 123457;
  EXPECT_NE(successor, scanned);
  EXPECT_NE(successor.process, scanned.process);
}

TEST(ModelsJsonTest, AnnotatedEntryWritesEveryValue) {
  PortView view = fresh_entry();
  view.protocol = Protocol::Udp;
  view.is_active = false;
  view.is_favorite = true;
  view.is_watched = true;
  // Given in capitals and expected in lower case below: the id is parsed to a value and written in
  // one form.
  view.categories = {*Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8")};
  view.cpu_usage = 12.0f;
  view.process.uid = 501;
  // The largest 64-bit value, 2^64 - 1. A double cannot hold it and would round it to 2^64, so the
  // exact digits expected below show that the number stays an integer on its way into the text.
  view.memory_bytes = std::numeric_limits<std::uint64_t>::max();
  const OrderedJson json = to_json(view);
  EXPECT_EQ(json["protocol"].dump(), R"("udp")");
  EXPECT_EQ(json["is_active"].dump(), "false");
  EXPECT_EQ(json["is_favorite"].dump(), "true");
  EXPECT_EQ(json["is_watched"].dump(), "true");
  EXPECT_EQ(json["categories"].dump(), R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])");
  // A whole float keeps its ".0", so readers still see a fractional number and not an integer.
  EXPECT_EQ(json["cpu_usage"].dump(), "12.0");
  EXPECT_EQ(json["process"]["uid"].dump(), "501");
  EXPECT_EQ(json["memory_bytes"].dump(), "18446744073709551615");
}

// JSON has no text for NaN or the infinities, so they have to become null already in the ordered
// form, and stay null in the generic one.
TEST(ModelsJsonTest, NonFiniteCpuUsageIsNull) {
  for (float cpu : {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    PortView view = fresh_entry();
    view.cpu_usage = cpu;
    const OrderedJson json = to_json(view);
    EXPECT_TRUE(json["cpu_usage"].is_null());
    EXPECT_EQ(to_generic(json)["cpu_usage"].dump(), "null");
  }
}

// Sorting reaches into the nested process object too, while arrays keep their order. The float
// 0.1f becomes a double here and shows its real value, 0.10000000149011612, where the ordered form
// writes 0.1.
TEST(ModelsJsonTest, GenericFormSortsMembersAndWidensCpuUsage) {
  EXPECT_EQ(to_generic(to_json(fresh_entry())).dump(),
            R"({"addresses":["127.0.0.1","::1"],"categories":[],"cpu_usage":0.10000000149011612,)"
            R"("is_active":null,"is_favorite":false,"is_watched":false,"memory_bytes":52428800,)"
            R"("port":3000,"process":{"cmdline":["node","server.js"],"exe_path":"/usr/bin/node",)"
            R"("name":"node","pid":4242,"process_type":"node_js","uid":null},"protocol":"tcp"})");
}

TEST(ModelsJsonTest, ListIsAnArrayOfEntries) {
  // No entries still give an array, not null.
  EXPECT_EQ(to_json(std::vector<PortView>{}).dump(), "[]");
  const OrderedJson list = to_json(std::vector<PortView>{fresh_entry(), fresh_entry()});
  // Guards the index below: a shorter list ends the test before list[1] is read.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], to_json(fresh_entry()));
}

TEST(ModelsJsonTest, ListWithCountWritesThePortsFirst) {
  EXPECT_EQ(to_json_with_count({}).dump(), R"({"ports":[],"count":0})");
  const std::vector<PortView> views{fresh_entry(), fresh_entry()};
  // The expected text is put together from the plain list form, so this checks the wrapper and its
  // member order, not the entries again.
  EXPECT_EQ(to_json_with_count(views).dump(), R"({"ports":)" + to_json(views).dump() + R"(,"count":2})");
}

// An unset criterion lets an entry pass, and the criteria that are set must hold together. Set but
// empty values differ: an empty port list passes nothing, an empty name passes everything.
TEST(PortFilterTest, EachCriterionAsTabled) {
  PortView node = fresh_entry();
  PortView favourite = fresh_entry();
  favourite.is_favorite = true;
  // Lower-casing keeps "ß" as it is, so "STRAßE" finds this name, while "STRASSE" becomes
  // "strasse" and does not.
  favourite.process.name = "Straße";
  PortView inactive = fresh_entry();
  inactive.is_active = false;
  PortView active = fresh_entry();
  active.is_active = true;

  struct Case {
    const char* what;
    PortFilter filter;
    // A reference, so the views above must outlive the table of cases.
    const PortView& view;
    bool passes;
  };
  // Gives a filter with nothing set but what the passed function sets, so a case tests its own
  // criterion alone.
  auto with = [](auto set) {
    PortFilter filter;
    set(filter);
    return filter;
  };
  const Case cases[] = {
      {"no criteria", {}, node, true},
      {"empty port list", with([](PortFilter& f) { f.ports.emplace(); }), node, false},
      {"port listed", with([](PortFilter& f) {
         f.ports = {{80, 3000}};
       }),
       node, true},
      {"port not listed", with([](PortFilter& f) { f.ports = {{80}}; }), node, false},
      {"range holds port", with([](PortFilter& f) {
         // Both ends belong to the range: 3000 to 3000 still holds port 3000.
         f.port_range = {{3000, 3000}};
       }),
       node, true},
      {"range below port", with([](PortFilter& f) {
         f.port_range = {{1, 2999}};
       }),
       node, false},
      {"range above port", with([](PortFilter& f) {
         f.port_range = {{3001, 65535}};
       }),
       node, false},
      {"range start above end", with([](PortFilter& f) {
         // The ends are not swapped: port 3000 lies between 2000 and 4000, yet a reversed range
         // holds nothing.
         f.port_range = {{4000, 2000}};
       }),
       node, false},
      {"empty name", with([](PortFilter& f) { f.process_name = ""; }), node, true},
      {"name in capitals", with([](PortFilter& f) { f.process_name = "NODE"; }), node, true},
      {"name substring", with([](PortFilter& f) { f.process_name = "od"; }), node, true},
      {"name not contained", with([](PortFilter& f) { f.process_name = "nginx"; }), node, false},
      {"lower-casing is not folding", with([](PortFilter& f) { f.process_name = "STRASSE"; }), favourite, false},
      {"non-ASCII capitals", with([](PortFilter& f) { f.process_name = "STRAßE"; }), favourite, true},
      {"type equal", with([](PortFilter& f) { f.process_type = ProcessType::NodeJs; }), node, true},
      {"type differs", with([](PortFilter& f) { f.process_type = ProcessType::Unknown; }), node, false},
      {"favourites only, not favourite", with([](PortFilter& f) { f.favorites_only = true; }), node, false},
      {"favourites only, favourite", with([](PortFilter& f) { f.favorites_only = true; }), favourite, true},
      {"active only, absent", with([](PortFilter& f) { f.active_only = true; }), node, true},
      {"active only, true", with([](PortFilter& f) { f.active_only = true; }), active, true},
      {"active only, false", with([](PortFilter& f) { f.active_only = true; }), inactive, false},
      {"all must hold", with([](PortFilter& f) {
         // Port and name match and the type alone differs, so one failing criterion is enough to
         // reject.
         f.ports = {{3000}};
         f.process_name = "node";
         f.process_type = ProcessType::Python;
       }),
       node, false},
  };
  // An unknown activity (null) passes "active only"; a known false is what gets rejected.
  for (const Case& c : cases) EXPECT_EQ(c.filter.matches(c.view), c.passes) << c.what;
}

// Writing a type and reading it back must give the same type. Reading is exact: other capitals, a
// missing underscore or a trailing blank is an error, not `Unknown`.
TEST(ProcessTypeTextTest, ReadsExactlyTheSevenTexts) {
  for (ProcessType type : {ProcessType::NodeJs, ProcessType::Python, ProcessType::Docker, ProcessType::Database,
                           ProcessType::WebServer, ProcessType::System, ProcessType::Unknown}) {
    auto parsed = parse_process_type(to_string(type));
    ASSERT_TRUE(parsed.has_value()) << to_string(type);
    EXPECT_EQ(*parsed, type);
  }
  for (const char* bad : {"Node_JS", "nodejs", "NODE_JS", "node_js ", ""}) {
    auto parsed = parse_process_type(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    // The message quotes the input as it was given, blanks included, so an empty text shows as two
    // adjacent backquotes.
    EXPECT_EQ(parsed.error().to_string(),
              "serialization error: unknown variant `" + std::string(bad) +
                  "`, expected one of `node_js`, `python`, `docker`, `database`, `web_server`, `system`, `unknown`");
  }
}

}  // namespace
}  // namespace tarnwick::core
