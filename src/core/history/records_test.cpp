/*
 * Runs the history records against a real SQLite file in a temporary home: writing rows through
 * the record types, reading them back through the queries, and checking schema, order, errors and
 * concurrency. The fixture opens one store per test; `raw` puts in rows the record types cannot
 * produce, and `scalar` reads single values past the queries, so writing and reading are also
 * checked separately. `ids` and `rows_of` unwrap query results for the matchers. The tests rely on
 * starting from empty tables, since several of them name ids counted from 1.
 */
#include "core/history/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/printers.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class HistoryTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use `db_` without
  // checking it.
  void SetUp() override {
    db_ = open();
    ASSERT_TRUE(db_);
  }
  // Drops the fixture's hold on the store before the temporary home that contains its file is
  // destroyed.
  void TearDown() override { db_.reset(); }

  // Each call opens a further store, by default on the fixture's file; that is how a test gets a
  // second store or a reopened one. The check is an EXPECT because ASSERT only works in functions
  // returning void. On failure the result is null, so callers assert on it before use.
  std::shared_ptr<Database> open(std::optional<fs::path> path = std::nullopt) {
    Result<std::shared_ptr<Database>> db = Database::open(DbConfig{path ? *path : file(), 5});
    EXPECT_TRUE(db) << db.error().to_string();
    return db ? *db : nullptr;
  }
  fs::path file() const { return dir_ / "history.db"; }

  // Fixed SQL for rows that the record types cannot write (set times, foreign values).
  void raw(const std::string& sql) {
    // The connection lives until the helper returns, so no test holds one while it goes on to
    // query. An ASSERT here leaves only this helper: the test is marked failed but its body
    // continues.
    Result<PooledConnection> conn = db_->get_conn();
    ASSERT_TRUE(conn);
    Result<void> done = (*conn)->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // Gives the first column of the first row as text, with an SQL null as "NULL". The queries
  // passed in yield text; counts are turned into it with `|| ''`.
  std::string scalar(std::string_view sql) {
    Result<PooledConnection> conn = db_->get_conn();
    Result<sqlite::Statement> statement = (*conn)->prepare(sql);
    // The `step` inside this check is what moves the statement onto its first row, so the column
    // read below depends on it.
    EXPECT_TRUE(statement && *statement->step());
    return statement->column_optional_text(0)->value_or("NULL");
  }

  // `dir_` refers into `home_` and must stay declared after it. `db_` comes last and so is
  // destroyed first, ahead of the directory.
  testing::TempHome home_;
  const fs::path& dir_ = home_.root();
  std::shared_ptr<Database> db_;
};

// The ids of a query's rows in the order returned. A row without an id shows as -1. A failed query
// gives an empty list, but it also fails the test, so it cannot pass for an expected empty result.
template <typename Record>
std::vector<std::int64_t> ids(const Result<std::vector<Record>>& records) {
  EXPECT_TRUE(records) << records.error().to_string();
  std::vector<std::int64_t> out;
  if (records) {
    for (const Record& record : *records) out.push_back(record.id.value_or(-1));
  }
  return out;
}

// The records of a query that must succeed.
template <typename Record>
std::vector<Record> rows_of(const Result<std::vector<Record>>& records) {
  EXPECT_TRUE(records) << records.error().to_string();
  return records ? *records : std::vector<Record>{};
}

// The expected records are written as positional aggregates, so they follow the member order of
// the structs; moving a member means changing these literals too.
TEST_F(HistoryTest, ConstructorsFillTheDocumentedDefaults) {
  KillLogEntry kill = KillLogEntry::make(3000, 42, "node", true);
  EXPECT_EQ(kill, (KillLogEntry{std::nullopt, 3000, 42, "node", true, true, std::nullopt, std::nullopt}));
  // The second message replaces the first instead of being appended to it, and `kill` itself stays
  // a success because `with_error` returns a changed copy.
  KillLogEntry failed = kill.with_error("first").with_error("second");
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error_message, "second");

  // The input is 2^64-1, which does not fit the signed field; it is capped at 2^63-1 where a plain
  // cast would give -1.
  EXPECT_EQ(IdleKillLogEntry::make(1, 2, std::nullopt, std::numeric_limits<std::uint64_t>::max()).idle_duration_secs,
            std::numeric_limits<std::int64_t>::max());

  EXPECT_EQ(PortHistoryEntry::make(1, 2, "x", PortEventKind::Opened).event_type, "opened");
  EXPECT_EQ(PortHistoryEntry::make(1, 2, "x", PortEventKind::Closed).event_type, "closed");
  EXPECT_EQ(PortHistoryEntry::make(1, 2, "x", PortEventKind::ProcessChanged).event_type, "process_changed");

  WebhookLogEntry hook = WebhookLogEntry::make("port.killed", 8080, "https://example.test/h");
  EXPECT_EQ(hook, (WebhookLogEntry{std::nullopt, "port.killed", 8080, std::nullopt, "https://example.test/h",
                                   std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}));
}

// Port and pid are the largest values of their types, 65535 and 4294967295. The pid would come
// back as -1 if it passed through a signed 32-bit integer on the way.
TEST_F(HistoryTest, RecordsRoundTripWithAbsentFieldsAsNull) {
  KillLogEntry kill =
      KillLogEntry::make(65535, 4294967295u, std::nullopt, false).with_error("process operation failed: timeout");
  Result<std::int64_t> kill_id = kill.insert(*db_);
  ASSERT_TRUE(kill_id) << kill_id.error().to_string();
  // `quote` turns the null into the text NULL. Without it the whole concatenation would be null
  // and the flag after it would be lost.
  EXPECT_EQ(scalar("SELECT quote(process_name) || ' ' || success FROM kill_logs"), "NULL 0");

  IdleKillLogEntry idle = IdleKillLogEntry::make(8080, 7, "python3", 3600);
  ASSERT_TRUE(idle.insert(*db_));
  PortHistoryEntry port = PortHistoryEntry::make(5432, 9, "postgres", PortEventKind::Closed);
  ASSERT_TRUE(port.insert(*db_));
  WebhookLogEntry hook = WebhookLogEntry::make("port.opened", 22, "http://127.0.0.1:1/x");
  hook.process_name = "sshd";
  hook.status_code = 500;
  hook.retry_count = 3;
  ASSERT_TRUE(hook.insert(*db_));

  Result<std::vector<KillLogEntry>> kills = query_kill_logs(*db_, 10);
  ASSERT_TRUE(kills && kills->size() == 1);
  ASSERT_TRUE((*kills)[0].killed_at);
  // The id and time are filled by the table, so they are copied into the expected record first;
  // the comparison of whole records then covers all the remaining fields.
  kill.id = *kill_id;
  kill.killed_at = (*kills)[0].killed_at;
  EXPECT_EQ((*kills)[0], kill);

  Result<std::vector<IdleKillLogEntry>> idles = query_idle_kill_logs(*db_, 10);
  ASSERT_TRUE(idles && idles->size() == 1);
  // The first row of a fresh table gets id 1.
  idle.id = 1;
  idle.killed_at = (*idles)[0].killed_at;
  EXPECT_EQ((*idles)[0], idle);

  Result<std::vector<PortHistoryEntry>> ports = query_port_history(*db_, std::nullopt, 10);
  ASSERT_TRUE(ports && ports->size() == 1);
  port.id = 1;
  // This overwrites the stamp `make` set, so the comparison here says nothing about it;
  // APortRowKeepsTheTimeOfItsChange checks that time.
  port.recorded_at = (*ports)[0].recorded_at;
  EXPECT_EQ((*ports)[0], port);

  Result<std::vector<WebhookLogEntry>> hooks = query_webhook_logs(*db_, 10);
  ASSERT_TRUE(hooks && hooks->size() == 1);
  EXPECT_FALSE((*hooks)[0].completed_at);
  hook.id = 1;
  hook.created_at = (*hooks)[0].created_at;
  EXPECT_EQ((*hooks)[0], hook);
}

// The rows are written with plain SQL and not with `insert`. Insert and query walk the same field
// list, so two names swapped in that list would cancel out in a round trip and go unnoticed.
TEST_F(HistoryTest, EveryColumnIsReadIntoItsOwnField) {
  // Each column holds a value no other column of its row holds (the two flags differ), so a
  // field read from the wrong column shows up.
  raw("INSERT INTO kill_logs (id, port, pid, process_name, force_kill, success, error_message, killed_at) "
      "VALUES (11, 1012, 1013, 'kill-name', 1, 0, 'kill-error', '2025-01-02 03:04:05');"
      "INSERT INTO idle_kill_logs (id, port, pid, process_name, idle_duration_secs, success, error_message, killed_at) "
      "VALUES (21, 2022, 2023, 'idle-name', 2024, 0, 'idle-error', '2025-02-03 04:05:06');"
      "INSERT INTO port_history (id, port, pid, process_name, event_type, recorded_at) "
      "VALUES (31, 3032, 3033, 'history-name', 'closed', '2025-03-04 05:06:07');"
      "INSERT INTO webhook_logs (id, event_type, port, process_name, url, status_code, response, error_message, "
      "retry_count, created_at, completed_at) "
      "VALUES (41, 'port.killed', 4042, 'hook-name', 'http://127.0.0.1:4043/h', 404, 'hook-response', "
      "'hook-error', 4045, '2025-04-05 06:07:08', '2025-04-05 06:07:09');");

  EXPECT_THAT(rows_of(query_kill_logs(*db_, 10)),
              ElementsAre(KillLogEntry{11, 1012, 1013, "kill-name", true, false, "kill-error", "2025-01-02 03:04:05"}));
  EXPECT_THAT(
      rows_of(query_idle_kill_logs(*db_, 10)),
      ElementsAre(IdleKillLogEntry{21, 2022, 2023, "idle-name", 2024, false, "idle-error", "2025-02-03 04:05:06"}));
  EXPECT_THAT(rows_of(query_port_history(*db_, std::nullopt, 10)),
              ElementsAre(PortHistoryEntry{31, 3032, 3033, "history-name", "closed", "2025-03-04 05:06:07"}));
  EXPECT_THAT(
      rows_of(query_webhook_logs(*db_, 10)),
      ElementsAre(WebhookLogEntry{41, "port.killed", 4042, "hook-name", "http://127.0.0.1:4043/h", 404, "hook-response",
                                  "hook-error", 4045, "2025-04-05 06:07:08", "2025-04-05 06:07:09"}));
}

// The columns a record lists, each marked "*" when the table may fill it.
template <HistoryRow Record>
std::string listed_columns() {
  std::string list;
  const Record blank;
  // Passing a const record makes `fields` hand out const members, hence the `const auto&`. Only
  // the name and the fill mode are used, giving text such as "id*,port,pid".
  Record::fields(blank, [&](std::string_view name, const auto&, Filled filled) {
    list.append(list.empty() ? "" : ",").append(name).append(filled != Filled::ByInsert ? "*" : "");
  });
  return list;
}

// The query for the schema's columns in order, marked "*" where the insert leaves the value to
// the table: the key and the time stamps (set by the table's clock, or by a later update).
std::string columns_sql(std::string_view table) {
  // The star goes to the primary key and to names whose last three characters are "_at", so
  // `killed_at` becomes "killed_at*" while `port` stays bare. A new table-filled column needs one
  // of these two traits to match its record. The inner query sorts by `cid` so that the names are
  // joined in the order the table declares them.
  return "SELECT group_concat(name || CASE WHEN pk = 1 OR substr(name, -3) = '_at' THEN '*' ELSE '' END, ',') "
         "FROM (SELECT name, pk FROM pragma_table_info('" +
         std::string(table) + "') ORDER BY cid)";
}

// Ties each record's field list to the schema the database really has: a column added, renamed or
// moved on one side alone fails here.
TEST_F(HistoryTest, RecordsListTheirTablesColumnsInOrder) {
  EXPECT_EQ(listed_columns<KillLogEntry>(), scalar(columns_sql("kill_logs")));
  EXPECT_EQ(listed_columns<IdleKillLogEntry>(), scalar(columns_sql("idle_kill_logs")));
  EXPECT_EQ(listed_columns<PortHistoryEntry>(), scalar(columns_sql("port_history")));
  EXPECT_EQ(listed_columns<WebhookLogEntry>(), scalar(columns_sql("webhook_logs")));
  // The written-out list guards the two helpers themselves, which could otherwise agree on the
  // same wrong text.
  EXPECT_EQ(listed_columns<WebhookLogEntry>(),
            "id*,event_type,port,process_name,url,status_code,response,error_message,retry_count,created_at*,"
            "completed_at*");
}

// The stamps have a fixed width and run from year down to second, so comparing them as strings
// compares the times. The bounds include equality because all three readings may fall in the same
// second.
TEST_F(HistoryTest, TimesAreTheDatabaseClockInUtcText) {
  const std::string before = scalar("SELECT datetime('now')");
  ASSERT_TRUE(KillLogEntry::make(1, 1, "a", false).insert(*db_));
  const std::string after = scalar("SELECT datetime('now')");
  const std::string stamp = *(*query_kill_logs(*db_, 1))[0].killed_at;
  EXPECT_THAT(stamp, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

// A port's row carries the time it was made at, the change's, however late it is written; one
// that carries none takes the database's clock.
TEST_F(HistoryTest, APortRowKeepsTheTimeOfItsChange) {
  const std::string before = scalar("SELECT datetime('now')");
  PortHistoryEntry made = PortHistoryEntry::make(1, 1, "a", PortEventKind::Opened);
  const std::string after = scalar("SELECT datetime('now')");
  ASSERT_TRUE(made.recorded_at);
  EXPECT_LE(before, *made.recorded_at);
  EXPECT_LE(*made.recorded_at, after);

  // A date well in the past cannot be confused with the time of writing, so finding it in the
  // table proves the insert kept the record's own value.
  made.recorded_at = "2025-01-02 03:04:05";
  ASSERT_TRUE(made.insert(*db_));
  PortHistoryEntry unstamped = PortHistoryEntry::make(2, 2, "b", PortEventKind::Closed);
  // With no time in the record the table's clock has to fill it, between `after` and `written`.
  // This row goes through `insert_all` and the stamped one through `insert`, so both ways of
  // writing are used.
  unstamped.recorded_at.reset();
  ASSERT_TRUE(PortHistoryEntry::insert_all(*db_, std::vector{unstamped}));
  const std::string written = scalar("SELECT datetime('now')");
  EXPECT_EQ(scalar("SELECT recorded_at FROM port_history WHERE port = 1"), "2025-01-02 03:04:05");
  const std::string stamp = scalar("SELECT recorded_at FROM port_history WHERE port = 2");
  EXPECT_LE(after, stamp);
  EXPECT_LE(stamp, written);
}

// Newest first means by time and then by id, both descending: 4 (February), then 3 and 1 (the same
// second), then 2 (the oldest). Sorting by id alone would give 4, 3, 2, 1, so the older row sits
// second on purpose.
TEST_F(HistoryTest, QueriesReturnNewestFirstWithinTheLimit) {
  // Ids 1..4 in every table: two rows in the same second (ids 1 and 3), one older, one newer.
  const char* const inserts[] = {
      "INSERT INTO kill_logs (port, pid, killed_at) VALUES (?1, 1, ?2)",
      "INSERT INTO idle_kill_logs (port, pid, killed_at) VALUES (?1, 1, ?2)",
      "INSERT INTO port_history (port, pid, event_type, recorded_at) VALUES (?1, 1, 'opened', ?2)",
      "INSERT INTO webhook_logs (event_type, port, url, created_at) VALUES ('e', ?1, 'u', ?2)",
  };
  const std::pair<std::int64_t, const char*> rows[] = {{8080, "2025-01-31 23:59:59"},
                                                       {9000, "2025-01-01 00:00:00"},
                                                       {8080, "2025-01-31 23:59:59"},
                                                       {8080, "2025-02-01 00:00:00"}};
  {
    // The block gives the connection back before the queries below ask for their own.
    Result<PooledConnection> conn = db_->get_conn();
    ASSERT_TRUE(conn);
    for (const char* insert : inserts) {
      for (const auto& [port, at] : rows) ASSERT_TRUE((*conn)->execute(insert, port, at));
    }
  }

  EXPECT_THAT(ids(query_kill_logs(*db_, 100)), ElementsAre(4, 3, 1, 2));
  EXPECT_THAT(ids(query_idle_kill_logs(*db_, 100)), ElementsAre(4, 3, 1, 2));
  EXPECT_THAT(ids(query_webhook_logs(*db_, 100)), ElementsAre(4, 3, 1, 2));
  EXPECT_THAT(ids(query_port_history(*db_, std::nullopt, 100)), ElementsAre(4, 3, 1, 2));

  EXPECT_THAT(ids(query_kill_logs(*db_, 2)), ElementsAre(4, 3));
  EXPECT_THAT(ids(query_webhook_logs(*db_, 0)), IsEmpty());
  // Row 2 is the only one on port 9000, so the filter drops it and keeps the order of the others.
  // With a limit of 1 the newest match is left.
  EXPECT_THAT(ids(query_port_history(*db_, 8080, 100)), ElementsAre(4, 3, 1));
  EXPECT_THAT(ids(query_port_history(*db_, 8080, 1)), ElementsAre(4));
  EXPECT_THAT(ids(query_port_history(*db_, 1234, 100)), IsEmpty());

  // A limit too large for SQLite's signed 64-bit integer has to be an error. Wrapped round it
  // would be -1, which SQLite takes as no limit at all.
  Result<std::vector<IdleKillLogEntry>> too_many = query_idle_kill_logs(*db_, std::numeric_limits<std::size_t>::max());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), Error::Kind::Sqlite);
}

// Fails, completes and fails the same row again, checking after each success or late failure that
// the columns belonging to the other update kept their values.
TEST_F(HistoryTest, WebhookUpdatesTouchOnlyTheirColumns) {
  Result<std::int64_t> id = WebhookLogEntry::make("port.killed", 80, "http://h").insert(*db_);
  ASSERT_TRUE(id);
  ASSERT_TRUE(WebhookLogEntry::mark_failed(*db_, *id, "timeout", 2, std::nullopt, std::nullopt));
  ASSERT_TRUE(WebhookLogEntry::mark_completed(*db_, *id, 204, std::nullopt));
  WebhookLogEntry row = (*query_webhook_logs(*db_, 1))[0];
  EXPECT_EQ(row.error_message, "timeout");
  EXPECT_EQ(row.retry_count, 2);
  EXPECT_EQ(row.status_code, 204);
  EXPECT_EQ(row.response, std::nullopt);
  ASSERT_TRUE(row.completed_at);

  ASSERT_TRUE(WebhookLogEntry::mark_failed(*db_, *id, "later", 3, 502, "bad gateway"));
  WebhookLogEntry again = (*query_webhook_logs(*db_, 1))[0];
  // The later failure replaces status and response but leaves the earlier completion time in
  // place.
  EXPECT_EQ(again.completed_at, row.completed_at);
  EXPECT_EQ(again.status_code, 502);
  EXPECT_EQ(again.response, "bad gateway");

  // An id that no row has changes nothing and is not an error.
  const std::string before = scalar("SELECT group_concat(quote(status_code) || error_message) FROM webhook_logs");
  // The table has one row, so `*id + 100` matches none. The snapshot taken above reads "502later";
  // an update that ignored the id would change it.
  EXPECT_TRUE(WebhookLogEntry::mark_failed(*db_, *id + 100, "x", 9, 1, "y"));
  EXPECT_TRUE(WebhookLogEntry::mark_completed(*db_, *id + 100, 200, "z"));
  EXPECT_EQ(scalar("SELECT group_concat(quote(status_code) || error_message) FROM webhook_logs"), before);
}

// An ordinary SQLite rowid table starts again at 1 once it is empty. Three inserts, a full delete
// and then id 4 show that these tables remember the highest id they gave out, so an old id never
// comes to mean a new row.
TEST_F(HistoryTest, IdsKeepGrowingAfterEveryRowIsDeleted) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(KillLogEntry::make(1, 1, std::nullopt, false).insert(*db_));
    ASSERT_TRUE(IdleKillLogEntry::make(1, 1, std::nullopt, 0).insert(*db_));
    ASSERT_TRUE(PortHistoryEntry::make(1, 1, std::nullopt, PortEventKind::Opened).insert(*db_));
    ASSERT_TRUE(WebhookLogEntry::make("port.opened", 1, "u").insert(*db_));
  }
  raw("DELETE FROM kill_logs; DELETE FROM idle_kill_logs; DELETE FROM port_history; "
      "DELETE FROM webhook_logs;");
  // The new store is opened before the assignment releases the old one, so for a moment both are
  // open on the file.
  db_ = open();  // also across a reopen
  ASSERT_TRUE(db_);
  EXPECT_EQ(*KillLogEntry::make(1, 1, std::nullopt, false).insert(*db_), 4);
  EXPECT_EQ(*IdleKillLogEntry::make(1, 1, std::nullopt, 0).insert(*db_), 4);
  EXPECT_EQ(*PortHistoryEntry::make(1, 1, std::nullopt, PortEventKind::Closed).insert(*db_), 4);
  EXPECT_EQ(*WebhookLogEntry::make("port.closed", 1, "u").insert(*db_), 4);
}

// SQLite keeps values that do not suit a column's declared type, so such rows can be stored; the
// queries must reject them and not skip or convert them.
TEST_F(HistoryTest, AnUnreadableRowFailsTheWholeQuery) {
  struct Case {
    const char* row;  // inserted after one valid row of the same table
    std::function<std::optional<Error>(const Database&)> query;
    const char* table;
  };
  // The queries return vectors of different types. Reducing each result to its error, or to
  // nothing on success, lets one table of cases hold them all.
  auto failure = [](const auto& result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The cases cover text in a number column, 70000 above the 16-bit port range, a flag that is
  // neither 0 nor 1, a negative pid, a fractional duration, and a status of 3000000000, above the
  // signed 32-bit maximum of 2147483647.
  const Case cases[] = {
      {"INSERT INTO port_history (port, pid, event_type) VALUES ('abc', 1, 'opened')",
       [&](const Database& db) { return failure(query_port_history(db, std::nullopt, 10)); }, "port_history"},
      {"INSERT INTO port_history (port, pid, event_type) VALUES (70000, 1, 'opened')",
       [&](const Database& db) { return failure(query_port_history(db, std::nullopt, 10)); }, "port_history"},
      {"INSERT INTO kill_logs (port, pid, success) VALUES (1, 1, 'yes')",
       [&](const Database& db) { return failure(query_kill_logs(db, 10)); }, "kill_logs"},
      {"INSERT INTO kill_logs (port, pid) VALUES (1, -1)",
       [&](const Database& db) { return failure(query_kill_logs(db, 10)); }, "kill_logs"},
      {"INSERT INTO idle_kill_logs (port, pid, idle_duration_secs) VALUES (1, 1, 1.5)",
       [&](const Database& db) { return failure(query_idle_kill_logs(db, 10)); }, "idle_kill_logs"},
      {"INSERT INTO webhook_logs (event_type, port, url, retry_count) VALUES ('e', 1, 'u', 'x')",
       [&](const Database& db) { return failure(query_webhook_logs(db, 10)); }, "webhook_logs"},
      {"INSERT INTO webhook_logs (event_type, port, url, status_code) VALUES ('e', 1, 'u', 3000000000)",
       [&](const Database& db) { return failure(query_webhook_logs(db, 10)); }, "webhook_logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Two cases can share a table, so the previous bad row must go or it could cause the failure
    // expected of the next one.
    raw("DELETE FROM kill_logs; DELETE FROM idle_kill_logs; DELETE FROM port_history; "
        "DELETE FROM webhook_logs;");
    ASSERT_TRUE(KillLogEntry::make(1, 1, "ok", false).insert(*db_));
    ASSERT_TRUE(IdleKillLogEntry::make(1, 1, "ok", 1).insert(*db_));
    ASSERT_TRUE(PortHistoryEntry::make(1, 1, "ok", PortEventKind::Opened).insert(*db_));
    ASSERT_TRUE(WebhookLogEntry::make("e", 1, "u").insert(*db_));
    raw(c.row);
    std::optional<Error> error = c.query(*db_);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Error::Kind::Database);
    // The reason, under a context naming the table.
    EXPECT_EQ(error->to_string(), "failed to read a row of " + std::string(c.table));
    EXPECT_FALSE(error->message().empty());
    // `to_string` shows only the outermost context; the chain lists that first and then the
    // underlying reason with the prefix of its kind.
    EXPECT_EQ(error->chain(), (std::vector<std::string>{error->to_string(), "database error: " + error->message()}));
  }
}

// One refresh's rows go in as one transaction: every row in order, or none of them.
TEST_F(HistoryTest, ABatchOfPortRowsLandsWholeOrNotAtAll) {
  // Each row differs in port, pid and name, so a lost, repeated or misplaced row shows up in the
  // comparison below.
  std::vector<PortHistoryEntry> batch;
  for (std::uint16_t port = 1; port <= 2000; ++port) {
    batch.push_back(PortHistoryEntry::make(port, 100u + port, "p" + std::to_string(port),
                                           port % 2 == 0 ? PortEventKind::Closed : PortEventKind::Opened));
  }
  ASSERT_TRUE(PortHistoryEntry::insert_all(*db_, batch));
  std::vector<PortHistoryEntry> stored = rows_of(query_port_history(*db_, std::nullopt, 5000));
  ASSERT_EQ(stored.size(), batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Rows made later have an equal or later stamp and a higher id, so the query returns the batch
    // exactly reversed: `batch[0]` is found at `stored[1999]`. Only the id is cleared before
    // comparing, so the stamps must match as well.
    PortHistoryEntry row = stored[stored.size() - 1 - i];  // newest first
    row.id.reset();
    EXPECT_EQ(row, batch[i]) << i;
  }
  // An empty batch is a success, so a caller with no changes needs no check of its own.
  EXPECT_TRUE(PortHistoryEntry::insert_all(*db_, {}));

  // A row that the table refuses halfway through takes the whole batch back with it.
  raw("DELETE FROM port_history; CREATE TRIGGER refuse BEFORE INSERT ON port_history WHEN NEW.port = 1500 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The trigger stops the row for port 1500 when 1499 rows are already in the open transaction;
  // the empty query below shows that those were rolled back too.
  Result<void> refused = PortHistoryEntry::insert_all(*db_, batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "sqlite error: refused");
  EXPECT_THAT(rows_of(query_port_history(*db_, std::nullopt, 10)), IsEmpty());
  // The connection is free of the transaction for whoever takes it next.
  raw("DROP TRIGGER refuse");
  EXPECT_TRUE(PortHistoryEntry::make(1, 2, "x", PortEventKind::Opened).insert(*db_));
  EXPECT_EQ(scalar("SELECT count(*) || '' FROM port_history"), "1");
}

// With the table gone both statements fail in SQLite itself. The message carries no "failed to
// read a row" context, which is kept for rows that were fetched but could not be converted.
TEST_F(HistoryTest, StatementFailuresAreSqliteErrors) {
  raw("DROP TABLE kill_logs");
  Result<std::int64_t> insert = KillLogEntry::make(1, 1, std::nullopt, false).insert(*db_);
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().to_string(), "sqlite error: no such table: kill_logs");
  Result<std::vector<KillLogEntry>> query = query_kill_logs(*db_, 1);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().to_string(), "sqlite error: no such table: kill_logs");
}

TEST_F(HistoryTest, TwoStoresOnOneFileWritingAtOnceLoseNoRow) {
  std::shared_ptr<Database> second = open();
  ASSERT_TRUE(second);
  constexpr int kThreadsPerStore = 3;
  constexpr int kRowsPerThread = 40;
  std::vector<std::thread> writers;
  // Each thread writes only to its own list, so no lock is needed. The lists are read after all
  // the joins.
  std::vector<std::string> failures[2 * kThreadsPerStore];
  for (int t = 0; t < 2 * kThreadsPerStore; ++t) {
    // Even threads use the fixture's store and odd ones the second, so writers compete both within
    // a store and between the two.
    const Database& db = t % 2 == 0 ? *db_ : *second;
    writers.emplace_back([&db, &failures, t] {
      for (int i = 0; i < kRowsPerThread; ++i) {
        // The port is unique to thread and row, from 0 up to 5 * 1000 + 39 = 5039, well inside 16
        // bits. More than 1000 rows per thread would make the ranges overlap.
        const auto port = static_cast<std::uint16_t>(t * 1000 + i);
        Result<std::int64_t> row = PortHistoryEntry::make(port, 1, "w", PortEventKind::Opened).insert(db);
        if (!row) failures[t].push_back(row.error().to_string());
        Result<std::int64_t> hook = WebhookLogEntry::make("port.opened", port, "u").insert(db);
        // The update runs only if the insert gave an id, and either failure is recorded under the
        // same text.
        if (!hook || !WebhookLogEntry::mark_completed(db, *hook, 200, "ok")) {
          failures[t].push_back("webhook row " + std::to_string(port));
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const auto& list : failures) EXPECT_THAT(list, IsEmpty());

  // 2 stores * 3 threads * 40 rows = 240. The query limit of 10000 must stay above this total.
  constexpr std::size_t kTotal = 2 * kThreadsPerStore * kRowsPerThread;
  Result<std::vector<PortHistoryEntry>> rows = query_port_history(*db_, std::nullopt, 10000);
  ASSERT_TRUE(rows);
  std::set<std::uint16_t> ports;
  std::set<std::int64_t> row_ids;
  for (const PortHistoryEntry& row : *rows) {
    ports.insert(row.port);
    row_ids.insert(*row.id);
  }
  // 240 different ports mean every insert arrived, and 240 different ids mean none was given out
  // twice; sets are used because a duplicate makes them smaller.
  EXPECT_EQ(ports.size(), kTotal);
  EXPECT_EQ(row_ids.size(), kTotal);
  // Counting completed rows shows that every update reached the row whose id its own insert had
  // returned.
  EXPECT_EQ(scalar("SELECT count(*) || '' FROM webhook_logs WHERE completed_at IS NOT NULL"), std::to_string(kTotal));
}

}  // namespace
}  // namespace tarnwick::core
