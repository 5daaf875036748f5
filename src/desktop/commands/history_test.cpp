/*
 * Runs the history commands through the test app against its SQLite store, then checks the time
 * parser and the CSV writer by themselves. The fixture writes rows with raw SQL through the app's
 * own database handle, which lets a test store values that the typed insert would not take, and
 * reads the result back through the same commands that the app serves. Expected ids count from 1
 * in each table, so the tests of the fixture depend on starting with empty tables.
 */
#include "desktop/commands/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "core/history/records.h"
#include "testing/child.h"
#include "testing/csv.h"
#include "testing/desktop_app.h"
#include "testing/log_capture.h"
#include "testing/patience.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Uses the system clock in milliseconds, as the records do, so that readings taken before and
// after a call can bracket a record's timestamp.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// GoogleTest builds a new fixture for each test, so rows and id counters do not carry over from
// one test to the next.
class HistoryCommands : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The error text is
  // only evaluated when the check fails.
  std::shared_ptr<core::Database> db() {
    auto handle = app_.resources().database();
    EXPECT_TRUE(handle) << handle.error();
    return *handle;
  }
  // Takes several statements in one string. A failed ASSERT leaves this helper only; the calling
  // test goes on.
  void exec(const std::string& sql) {
    auto conn = db()->get_conn();
    ASSERT_TRUE(conn);
    auto done = (*conn)->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // The table name is joined into the text because SQL cannot bind an identifier; callers pass
  // fixed names. COUNT(*) yields one row even for an empty table, so the step must find one.
  std::int64_t count(const std::string& table) {
    auto conn = db()->get_conn();
    auto statement = (*conn)->prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(statement && *statement->step());
    return *statement->column_int64(0);
  }
  gui::Reply call(const std::string& name) { return *app_.call(name); }
  // Parsing into nlohmann::json sorts the members by key, so comparisons on this result say
  // nothing about member order; a test that cares must look at the raw body.
  Json records() {
    auto reply = call("get_history");
    EXPECT_TRUE(reply.ok) << reply.body;
    return Json::parse(reply.body)["records"];
  }
  // The reply is a JSON string holding the CSV, so its line feeds and quotes have to be decoded
  // before the text can be compared.
  std::string csv() {
    auto reply = call("export_history_csv");
    EXPECT_TRUE(reply.ok) << reply.body;
    return Json::parse(reply.body).get<std::string>();
  }

  testing::TestApp app_;
};

TEST_F(HistoryCommands, EmptyTablesGiveNoRecordsAndTheHeaderAlone) {
  EXPECT_EQ(call("get_history").body, R"({"records":[]})");
  EXPECT_EQ(csv(), "时间,操作类型,进程名,PID,端口,状态\n");
}

// The webhook rows cover each side of the delivery rule: 204 without an error succeeds, while 300,
// a 200 with an error message, and a missing status all fail. Rows without a process name show the
// substitute that belongs to their table.
TEST_F(HistoryCommands, MergesTheFourTablesNewestFirst) {
  exec(R"(
    INSERT INTO kill_logs (port, pid, process_name, force_kill, success, error_message, killed_at) VALUES
      (3000, 11, 'node', 0, 1, NULL, '2025-03-01 10:00:00'),
      (3001, 12, NULL, 1, 0, 'outlived', '2025-03-01 09:00:00');
    INSERT INTO idle_kill_logs (port, pid, process_name, idle_duration_secs, killed_at) VALUES
      (4000, 21, NULL, 300, '2025-03-01 11:00:00');
    INSERT INTO webhook_logs (event_type, port, process_name, url, status_code, error_message, created_at) VALUES
      ('port.killed', 5000, NULL, 'http://127.0.0.1:1/a', 204, NULL, '2025-03-01 08:00:04'),
      ('port.killed', 5001, 'curl', 'http://127.0.0.1:1/b', 300, NULL, '2025-03-01 08:00:03'),
      ('port.killed', 5002, NULL, 'http://127.0.0.1:1/c', 200, 'late', '2025-03-01 08:00:02'),
      ('port.killed', 5003, NULL, 'http://127.0.0.1:1/d', NULL, NULL, '2025-03-01 08:00:01');
    INSERT INTO port_history (port, pid, process_name, event_type, recorded_at) VALUES
      (6000, 31, NULL, 'closed', '2025-03-01 10:00:00'),
      (6001, 32, 'py,thon', 'opened', '2025-03-01T07:00:00+08:00');
  )");

  // kill-1 and system-1 share 10:00:00, and the kill comes first because it is collected first and
  // the sort is stable. The last row was stored as 07:00 at +08:00, which is 23:00 UTC on the day
  // before.
  const Json expected = Json::parse(R"([
    {"id":"idle-kill-1","timestamp":1740826800000,"action":"idle_kill","processName":"未知进程","pid":21,"port":4000,"success":true},
    {"id":"kill-1","timestamp":1740823200000,"action":"kill","processName":"node","pid":11,"port":3000,"success":true},
    {"id":"system-1","timestamp":1740823200000,"action":"system","processName":"系统","pid":31,"port":6000,"success":true},
    {"id":"kill-2","timestamp":1740819600000,"action":"kill","processName":"未知进程","pid":12,"port":3001,"success":false},
    {"id":"webhook-1","timestamp":1740816004000,"action":"webhook","processName":"Webhook","pid":0,"port":5000,"success":true},
    {"id":"webhook-2","timestamp":1740816003000,"action":"webhook","processName":"curl","pid":0,"port":5001,"success":false},
    {"id":"webhook-3","timestamp":1740816002000,"action":"webhook","processName":"Webhook","pid":0,"port":5002,"success":false},
    {"id":"webhook-4","timestamp":1740816001000,"action":"webhook","processName":"Webhook","pid":0,"port":5003,"success":false},
    {"id":"system-2","timestamp":1740783600000,"action":"system","processName":"py,thon","pid":32,"port":6001,"success":true}
  ])");
  // Called directly instead of through records(), because the raw body is needed for the member
  // order check.
  auto reply = call("get_history");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["records"], expected);
  // Members in the record's own order.
  EXPECT_THAT(reply.body, StartsWith(R"({"records":[{"id":"idle-kill-1","timestamp":1740826800000,"action":)"
                                     R"("idle_kill","processName":"未知进程","pid":21,"port":4000,"success":true})"));

  // The same order as the JSON list, with the webhook event's own port and pid 0. Only the name
  // with a comma needs quotes.
  EXPECT_EQ(csv(),
            "时间,操作类型,进程名,PID,端口,状态\n"
            "2025-03-01 11:00:00,idle_kill,未知进程,21,4000,成功\n"
            "2025-03-01 10:00:00,kill,node,11,3000,成功\n"
            "2025-03-01 10:00:00,system,系统,31,6000,成功\n"
            "2025-03-01 09:00:00,kill,未知进程,12,3001,失败\n"
            "2025-03-01 08:00:04,webhook,Webhook,0,5000,成功\n"
            "2025-03-01 08:00:03,webhook,curl,0,5001,失败\n"
            "2025-03-01 08:00:02,webhook,Webhook,0,5002,失败\n"
            "2025-03-01 08:00:01,webhook,Webhook,0,5003,失败\n"
            "2025-02-28 23:00:00,system,\"py,thon\",32,6001,成功\n");
}

// Three rows have no readable time of their own or get it from the database: one is stamped on
// insert, one holds NULL, and one holds a date without a time of day. All three must sort ahead of
// the row from the year 2000.
TEST_F(HistoryCommands, RowsTheDatabaseStampsAndUnreadableTimesCountAsNow) {
  // A row inserted at 5700 ms is stamped 5000, which lies before the clock reading but after 4700,
  // the bound used here.
  const std::int64_t before = now_ms() - 1000;  // the stamp has whole seconds
  ASSERT_TRUE(core::KillLogEntry::make(80, 1, "stamped", false).insert(*db()));
  exec(R"(
    INSERT INTO idle_kill_logs (port, pid, killed_at) VALUES (81, 2, '2000-01-01 00:00:00');
    INSERT INTO port_history (port, pid, event_type, recorded_at) VALUES (82, 3, 'opened', NULL);
    INSERT INTO webhook_logs (event_type, port, url, created_at) VALUES ('port.opened', 83, 'u', '2025-03-01');
  )");
  const Json got = records();
  // Must be read after the reply, since the NULL and date-only rows take their time while the list
  // is being built.
  const std::int64_t after = now_ms();
  ASSERT_EQ(got.size(), 4u);
  // Checks only the range: the order among these three depends on how the clock readings fall.
  for (const Json& record : {got[0], got[1], got[2]}) {
    EXPECT_GE(record["timestamp"].get<std::int64_t>(), before) << record;
    EXPECT_LE(record["timestamp"].get<std::int64_t>(), after) << record;
  }
  EXPECT_EQ(got[3]["id"], "idle-kill-1");
  EXPECT_EQ(got[3]["timestamp"], 946684800000);
}

// The kill query alone drops ids 1 to 5 of 1005. Merging then gives 1000 kills plus the idle and
// port rows, 1002 in all, and the final cut removes those two because their dates are older. The
// newest kill is therefore first and kill-6 last.
TEST_F(HistoryCommands, KeepsTheNewestThousandOverall) {
  exec(R"(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005)
    INSERT INTO kill_logs (port, pid, killed_at)
      SELECT 80, i, datetime('2025-01-01', '+' || i || ' seconds') FROM n;
    INSERT INTO idle_kill_logs (port, pid, killed_at) VALUES (81, 1, '2024-12-31 00:00:00');
    INSERT INTO port_history (port, pid, event_type, recorded_at) VALUES (82, 1, 'opened', '2024-12-31 00:00:00');
  )");
  const Json got = records();
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.front()["id"], "kill-1005");
  EXPECT_EQ(got.back()["id"], "kill-6");
}

// Spoils one table at a time and expects both readers of the list to fail with that table's
// prefix, with no partial list.
TEST_F(HistoryCommands, AnUnreadableRowFailsTheWholeList) {
  struct Case {
    const char* insert;
    const char* prefix;
    const char* row_failure;  // what the answer says of the row before the reason
    const char* reason;       // how the reason begins
  };
  // SQLite keeps text that is no number as text even in an integer column, so 'eighty' and 'one'
  // reach the reader with the wrong type. 70000 and -1 are integers, but do not fit a 16-bit port.
  // The webhook row alone carries a second label before the reason.
  const Case cases[] = {
      {"INSERT INTO kill_logs (port, pid) VALUES ('eighty', 1)", "读取终止日志失败: ", "", "invalid column type "},
      {"INSERT INTO idle_kill_logs (port, pid) VALUES (70000, 1)", "读取空闲终止日志失败: ", "",
       "integer 70000 out of range at index "},
      {"INSERT INTO webhook_logs (event_type, port, url) VALUES ('e', -1, 'u')",
       "读取 Webhook 日志失败: ", "database error: 读取日志失败: ", "integer -1 out of range at index "},
      {"INSERT INTO port_history (port, pid, event_type) VALUES (1, 'one', 'opened')", "读取端口历史失败: ", "",
       "invalid column type "},
  };
  // A readable row ahead of the first bad one, to show that good rows do not save the list.
  exec("INSERT INTO kill_logs (port, pid) VALUES (80, 1)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.insert);
    exec(c.insert);
    for (const char* command : {"get_history", "export_history_csv"}) {
      auto reply = call(command);
      EXPECT_FALSE(reply.ok);
      EXPECT_THAT(reply.body, StartsWith(c.prefix)) << command;
      // The prefix once, then the reason.
      EXPECT_EQ(reply.body.find(c.prefix, 1), std::string::npos) << reply.body;
      EXPECT_THAT(reply.body, StartsWith(std::string(c.prefix) + c.row_failure + c.reason)) << command;
    }
    // The tables are queried in a fixed order and the first failure ends the build, so a bad row
    // left behind would answer in place of the next case.
    exec("DELETE FROM kill_logs; DELETE FROM idle_kill_logs; DELETE FROM webhook_logs; DELETE FROM port_history");
  }
}

// A table the store cannot query at all: the prefix, then the library's error as it displays.
TEST_F(HistoryCommands, AFailedQueryAnswersTheStoresDisplayText) {
  // The kill log is queried first and still works, so the answer must carry the prefix of the
  // second query.
  exec("DROP TABLE idle_kill_logs");
  for (const char* command : {"get_history", "export_history_csv"}) {
    auto reply = call(command);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "读取空闲终止日志失败: sqlite error: no such table: idle_kill_logs") << command;
  }
}

// Traffic statistics are not part of the history view, so their row has to outlive the clearing.
TEST_F(HistoryCommands, ClearEmptiesTheFourTablesAndIdsKeepCounting) {
  exec(R"(
    INSERT INTO kill_logs (port, pid) VALUES (80, 1), (81, 2);
    INSERT INTO idle_kill_logs (port, pid) VALUES (82, 3);
    INSERT INTO webhook_logs (event_type, port, url) VALUES ('e', 83, 'u');
    INSERT INTO port_history (port, pid, event_type) VALUES (84, 4, 'opened');
    INSERT INTO traffic_stats (pid, bytes_in, bytes_out) VALUES (5, 1, 2);
  )");
  // Starts after the inserts, and both lists are read before records() sends another command
  // through the same capture.
  testing::LogCapture log;
  auto reply = call("clear_history");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(log.messages(core::log::Level::Debug, "velmora::commands::history"),
            std::vector<std::string>{"Command: clear_history"});
  EXPECT_EQ(log.messages(core::log::Level::Info, "velmora::commands::history"),
            std::vector<std::string>{"History cleared"});
  for (const char* table : {"kill_logs", "idle_kill_logs", "webhook_logs", "port_history"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
  EXPECT_EQ(count("traffic_stats"), 1);
  EXPECT_EQ(records(), Json::array());

  ASSERT_TRUE(core::KillLogEntry::make(90, 9, "next", false).insert(*db()));
  // Two kills used ids 1 and 2, so the next is 3. This needs a counter that outlives the deleted
  // rows; a plain SQLite rowid would start again at 1 in an emptied table.
  EXPECT_EQ(records()[0]["id"], "kill-3");
}

// The trigger aborts the delete on the third table. It fires per row, so webhook_logs must hold
// one for the failure to happen.
TEST_F(HistoryCommands, AFailedClearStopsAtItsTable) {
  exec(R"(
    INSERT INTO kill_logs (port, pid) VALUES (80, 1);
    INSERT INTO idle_kill_logs (port, pid) VALUES (81, 2);
    INSERT INTO webhook_logs (event_type, port, url) VALUES ('e', 82, 'u');
    INSERT INTO port_history (port, pid, event_type) VALUES (83, 3, 'opened');
    CREATE TRIGGER keep_webhooks BEFORE DELETE ON webhook_logs BEGIN SELECT RAISE(ABORT, 'kept by test'); END;
  )");
  auto reply = call("clear_history");
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.body, StartsWith("清空 webhook_logs 失败: "));
  EXPECT_NE(reply.body.find("kept by test"), std::string::npos) << reply.body;
  // The first two deletes were committed before the failure and stay done; the webhook row is kept
  // by the abort, and port_history is never reached.
  EXPECT_EQ(count("kill_logs"), 0);
  EXPECT_EQ(count("idle_kill_logs"), 0);
  EXPECT_EQ(count("webhook_logs"), 1);
  EXPECT_EQ(count("port_history"), 1);
}

TEST(HistoryCommandsWithoutDatabase, EveryCommandReportsTheOpeningError) {
  testing::TestApp app;
  // A file where the data folder should be.
  fs::create_directories(app.home().root() / "data");
  // The temporary stream closes at the end of this statement, so the file exists before the first
  // command tries to open the store beneath that path.
  std::ofstream(app.home().root() / "data" / "tarnwick") << "not a folder";
  for (const char* command : {"get_history", "export_history_csv", "clear_history"}) {
    auto reply = app.call(command);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_THAT(reply->body, StartsWith("初始化数据库失败: ")) << command;
  }
}

// A history file that cannot be opened as a database answers at once with the reason, as a
// damaged one does: a FIFO (which would block the first read), and a file of another user
// where the test is not root (root opens any file).
TEST(HistoryCommandsWithoutDatabase, AnUnopenableFileIsReportedAtOnce) {
  struct Case {
    const char* name;
    // Returns false where the case cannot be set up, and the loop then skips it.
    std::function<bool(const fs::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, " is not a regular file"},
      {"another user's file",
       [](const fs::path& path) {
         // Root ignores the permission bits, so mode 0 would not stop the open. For other users,
         // taking all rights from their own file gives the same refusal as a file they do not own.
         if (::geteuid() == 0) return false;
         std::ofstream(path).close();
         return ::chmod(path.c_str(), 0) == 0;
       },
       ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp app;
    const fs::path path = app.home().root() / "data" / "tarnwick" / "tarnwick.db";
    fs::create_directories(path.parent_path());
    if (!c.make(path)) continue;
    const auto started = std::chrono::steady_clock::now();
    auto reply = app.call("get_history");
    // An open that was retried until the pool's timeout would take the whole of it, so staying
    // under half shows that the failure was reported without waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, core::PoolSettings{}.connection_timeout / 2);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, "初始化数据库失败: database error: 创建连接池失败: \"" + path.string() + "\"" + c.reason);
  }
}

// Two forms are read: a space between date and time, with no offset and taken as UTC, or a T with
// an offset or Z, in either letter case. Mixing them fails, as do missing digits and days that the
// calendar lacks.
TEST(HistoryTime, ReadsTheStoredForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> millis;
  };
  // Fractions are cut, not rounded: .0009 s adds 0 ms and .123456789 adds 123. An offset is
  // subtracted, so +08:00 takes 28800000 ms off 1709647629000, and -01:30 adds 5400000.
  const Case cases[] = {
      {"1970-01-01 00:00:01.5", 1500},
      {"1970-01-01 00:00:00", 0},
      {"2024-03-05 14:07:09", 1709647629000},
      {"2024-03-05 14:07:09.123456789", 1709647629123},
      {"2024-03-05 14:07:09.0009", 1709647629000},
      {"2024-03-05T14:07:09+08:00", 1709618829000},
      {"2024-03-05T14:07:09.25Z", 1709647629250},
      {"2024-03-05t14:07:09z", 1709647629000},
      {"2024-03-05T14:07:09-01:30", 1709653029000},
      {"1969-12-31 23:59:59", -1000},
      {"2024-02-29 00:00:00", 1709164800000},
      {"2024-03-05", std::nullopt},
      {"2024-03-05T14:07:09", std::nullopt},
      {"2024-03-05 14:07:09+08:00", std::nullopt},
      {"2024-03-05 14:07:09.", std::nullopt},
      {"2024-03-05 14:07:09 ", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-03-05 24:00:00", std::nullopt},
      {"2024-13-05 10:00:00", std::nullopt},
      {"2024-3-5 1:2:3", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands::parse_sqlite_datetime_to_millis(c.text), c.millis) << c.text;
  }
}

TEST(HistoryCsv, TimesOutsideTheCalendarAreWrittenAsNumbers) {
  using commands::HistoryEntry;
  // -1 ms must round down to 23:59:59 of the day before, not towards zero to midnight. The two
  // extreme values lie beyond the years that std::chrono can hold. The leading minus of the
  // smallest one gets no quote mark, because only text cells are defused.
  const std::vector<HistoryEntry> records = {
      {.id = "kill-1", .timestamp = -1, .action = "kill", .process_name = "a", .pid = 0, .port = 0, .success = false},
      {.id = "kill-2",
       .timestamp = std::numeric_limits<std::int64_t>::min(),
       .action = "kill",
       .process_name = "b",
       .pid = 7,
       .port = 65535,
       .success = true},
      {.id = "kill-3",
       .timestamp = std::numeric_limits<std::int64_t>::max(),
       .action = "kill",
       .process_name = "c\"d\ne",
       .pid = 1,
       .port = 2,
       .success = true},
  };
  EXPECT_EQ(commands::history_csv(records),
            "时间,操作类型,进程名,PID,端口,状态\n"
            "1969-12-31 23:59:59,kill,a,0,0,失败\n"
            "-9223372036854775808,kill,b,7,65535,成功\n"
            "9223372036854775807,kill,\"c\"\"d\ne\",1,2,成功\n");
}

TEST(HistoryCsv, NamesAreDefusedAndQuotedSoThatEachRecordKeepsItsOneLine) {
  struct Case {
    std::string name;
    std::string cell;
  };
  // The mark is added before quoting, so it ends up inside the quotes. A tab needs the mark alone,
  // a carriage return needs both. An equals sign counts only as the first character of the cell,
  // so "a=1" stays bare and the last name, which has one after its line feed, is only quoted.
  const Case cases[] = {
      {"node", "node"},
      {"", ""},
      {"=HYPERLINK(\"http://127.0.0.1/x\")", "\"'=HYPERLINK(\"\"http://127.0.0.1/x\"\")\""},
      {"+1", "'+1"},
      {"-cmd", "'-cmd"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a=1", "a=1"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"a,\"b\"\n=1+1", "\"a,\"\"b\"\"\n=1+1\""},
  };
  for (const Case& c : cases) {
    const std::vector<commands::HistoryEntry> records = {{.id = "kill-1",
                                                          .timestamp = 0,
                                                          .action = "kill",
                                                          .process_name = c.name,
                                                          .pid = 4,
                                                          .port = 80,
                                                          .success = true}};
    EXPECT_EQ(commands::history_csv(records),
              "时间,操作类型,进程名,PID,端口,状态\n1970-01-01 00:00:00,kill," + c.cell + ",4,80,成功\n")
        << c.name;
  }
}

// A real process whose name holds a comma, quotes and a line break is ended through the
// command, and its record comes out of the export as one record of six fields.
TEST_F(HistoryCommands, AKilledProcessWithASeparatorInItsNameStaysOneRecord) {
  // Starts with a letter, so no mark is added and the parsed cell must equal the name exactly,
  // although its second line begins like a formula.
  const std::string name = "a,\"b\"\n=1+1";
  auto helper = testing::start_helper("listen-tcp", name);
  ASSERT_TRUE(helper);
  const std::string port = helper->first_line;
  // The dialog that ends it was opened from the list, whose rows lend the name and the port.
  auto listed = app_.call("list_ports");
  // The message picks its text by hand because an empty reply has no body to print.
  ASSERT_TRUE(listed && listed->ok) << (listed ? listed->body : "no reply");
  auto killed = app_.call("kill_process", {{"pid", helper->child.pid()}, {"force", true}});
  ASSERT_TRUE(killed && killed->ok) << (killed ? killed->body : "no reply");
  helper->child.wait(testing::patient(std::chrono::seconds(5)));

  const std::string text = csv();
  const std::string header = "时间,操作类型,进程名,PID,端口,状态\n";
  ASSERT_THAT(text, StartsWith(header));
  // The outer matcher allows exactly one record and the inner one exactly six fields, so a name
  // that split its line or cell would fail. The time varies by run and is left open.
  EXPECT_THAT(testing::parse_csv(text.substr(header.size())),
              ::testing::ElementsAre(::testing::ElementsAre(::testing::_, "kill", name,
                                                            std::to_string(helper->child.pid()), port, "成功")));
}

}  // namespace
}  // namespace tarnwick::desktop
