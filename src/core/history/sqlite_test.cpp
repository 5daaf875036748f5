/*
 * Runs the SQLite wrapper against a real database file in a temporary directory. The tests cover
 * values going in and out unchanged, the strict column readers, the text and codes of errors, and
 * lock contention between two connections. The fixture hands out connections to one shared path,
 * so a test that opens two of them gets two independent users of the same database.
 */
#include "core/history/sqlite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "testing/temp_home.h"

namespace tarnwick::core::sqlite {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The member order matters: dir_ refers into home_ and file_ is built from dir_, so home_ has to
// be constructed first.
class SqliteTest : public ::testing::Test {
 protected:
  Connection open() {
    Result<Connection> conn = Connection::open(file_);
    EXPECT_TRUE(conn) << conn.error().to_string();
    return std::move(conn).value();
  }

  testing::TempHome home_;
  const fs::path& dir_ = home_.root();
  const std::string file_ = (dir_ / "test.db").string();
};

// Inserts three rows and reads them back in id order. If the quoted DROP TABLE text were run as
// SQL, the table would be gone and the later statements would fail.
TEST_F(SqliteTest, BoundValuesRoundTripAndAreNeverReadAsSql) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT)"));
  const std::string hostile = "x'); DROP TABLE t; --";
  // The length 3 is needed, because building the string from the bare literal would stop at the
  // NUL and leave just "a".
  const std::string with_nul("a\0b", 3);
  for (const std::string& text : {hostile, with_nul}) {
    Result<std::int64_t> changed = conn.execute("INSERT INTO t (n, s) VALUES (?1, ?2)", std::int64_t{-5}, text);
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_EQ(*changed, 1);
  }
  // The two inserts into an empty table received ids 1 and 2.
  EXPECT_EQ(conn.last_insert_rowid(), 2);
  // Covers both ways to bind NULL: std::nullopt directly, and an empty optional through the
  // template overload.
  ASSERT_TRUE(conn.execute("INSERT INTO t (n, s) VALUES (?1, ?2)", std::nullopt, std::optional<std::string>()));

  Result<Statement> select = conn.prepare("SELECT n, s FROM t ORDER BY id");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->column_int64(0), -5);
  EXPECT_EQ(*select->column_text(1), hostile);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->column_text(1), with_nul);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->column_optional_int64(0), std::nullopt);
  EXPECT_EQ(*select->column_optional_text(1), std::nullopt);
  EXPECT_FALSE(*select->step());
}

// One row holds a text, an integer, a NULL and a real, so each reader can be pointed at a type it
// must refuse.
TEST_F(SqliteTest, ReadersRefuseOtherStorageClasses) {
  Connection conn = open();
  Result<Statement> row = conn.prepare("SELECT 'abc' AS port, 7 AS name, NULL AS n, 1.5 AS r");
  ASSERT_TRUE(row);
  ASSERT_TRUE(*row->step());

  Result<std::int64_t> text_as_int = row->column_int64(0);
  ASSERT_FALSE(text_as_int);
  EXPECT_EQ(text_as_int.error().kind(), Error::Kind::Sqlite);
  EXPECT_THAT(text_as_int.error().message(), HasSubstr("port"));
  EXPECT_FALSE(row->column_text(1));
  EXPECT_FALSE(row->column_int64(2));
  EXPECT_FALSE(row->column_text(2));
  // An optional reader forgives NULL but not a different type, so 1.5 fails while the NULL in
  // column 2 succeeds.
  EXPECT_FALSE(row->column_optional_int64(3));
  EXPECT_TRUE(row->column_optional_int64(2));
}

TEST_F(SqliteTest, FailuresCarryTheLibraryMessage) {
  Connection conn = open();
  Result<Statement> bad = conn.prepare("SELECT * FROM missing_table");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(bad.error().to_string(), "sqlite error: no such table: missing_table");

  Result<Statement> one = conn.prepare("SELECT ?1");
  ASSERT_TRUE(one);
  // The statement has a single parameter, so index 2 is out of range.
  Result<void> out_of_range = one->bind(2, std::int64_t{1});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().code(), SQLITE_RANGE);

  ASSERT_TRUE(conn.execute_batch("CREATE TABLE u (v TEXT NOT NULL)"));
  // Preparing and binding succeed. The constraint is checked when the statement runs, so this
  // error comes through run.
  Result<std::int64_t> constraint = conn.execute("INSERT INTO u (v) VALUES (?1)", std::nullopt);
  ASSERT_FALSE(constraint);
  EXPECT_EQ(constraint.error().to_string(), "sqlite error: NOT NULL constraint failed: u.v");
  // Extended result codes are on.
  EXPECT_EQ(constraint.error().code(), SQLITE_CONSTRAINT_NOTNULL);

  // Opening creates a missing file but not missing directories.
  Result<Connection> nowhere = Connection::open((dir_ / "no" / "such" / "dir.db").string());
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().to_string(), "sqlite error: unable to open database file");
}

TEST_F(SqliteTest, BusyTimeoutEndsInALockedError) {
  Connection writer = open();
  Connection other = open();
  // The table is created and committed before the transaction begins, so the other connection can
  // see it. BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
  // first write.
  ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE;"));
  EXPECT_FALSE(writer.autocommit());
  // Short enough to keep the test quick, since the blocked insert waits this long before it gives
  // up.
  ASSERT_TRUE(other.set_busy_timeout(std::chrono::milliseconds(20)));

  Result<std::int64_t> blocked = other.execute("INSERT INTO t (v) VALUES (?1)", std::int64_t{1});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().to_string(), "sqlite error: database is locked");

  ASSERT_TRUE(writer.execute_batch("COMMIT"));
  EXPECT_TRUE(writer.autocommit());
  // The same insert succeeds once the commit has released the lock.
  EXPECT_TRUE(other.execute("INSERT INTO t (v) VALUES (?1)", std::int64_t{1}));
  EXPECT_EQ(other.changes(), 1);
}

}  // namespace
}  // namespace tarnwick::core::sqlite
