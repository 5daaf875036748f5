/*
 * Exercises the pooled SQLite store on real files in a temporary home: what opening creates, which
 * paths it refuses and with what message, and when a connection is waited for, reused or dropped.
 * Tests call `Database::open` directly or go through the fixture's `open_at`, whose default
 * settings cut the wait for a connection to 300 ms. Results are read back with SQL through the
 * store's own pool, from file modes, or from captured log events. Scope matters throughout: a
 * guard has to end before its connection can be handed out again.
 */
#include "core/history/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets only the first member, the connection time-out; the idle and lifetime limits keep their
// defaults of 600 s and 1800 s, so neither replaces a connection while a test runs.
constexpr PoolSettings kShortWait{std::chrono::milliseconds(300)};

// Every per-user place points into a fresh folder, so the default path never reaches the
// real home directory.
class DbTest : public ::testing::Test {
 protected:
  // Null when the store cannot be opened. The failure is already recorded here, but ASSERT macros
  // cannot leave a function that returns a value, so callers must check the pointer before using
  // it.
  std::shared_ptr<Database> open_at(const fs::path& file, PoolSettings settings = kShortWait,
                                    std::uint32_t pool_size = 5) {
    Result<std::shared_ptr<Database>> db = Database::open(DbConfig{file, pool_size}, settings);
    // The streamed text is evaluated only when the expectation fails, so `error()` is not asked of
    // a successful result.
    EXPECT_TRUE(db) << db.error().to_string();
    return db ? *db : nullptr;
  }

  // The first column of each row, as text and in the query's order. It checks out a connection of
  // its own, so a caller holding the only one of a pool would make it time out.
  static std::vector<std::string> strings(const Database& db, std::string_view sql) {
    std::vector<std::string> out;
    Result<PooledConnection> conn = db.get_conn();
    EXPECT_TRUE(conn);
    // Declared after the guard and so destroyed before it: the statement is gone by the time the
    // connection returns to the pool.
    Result<sqlite::Statement> statement = (*conn)->prepare(sql);
    EXPECT_TRUE(statement) << statement.error().to_string();
    while (*statement->step()) out.push_back(*statement->column_text(0));
    return out;
  }

  // Must stay ahead of `root_`, which is bound from it; members are initialised in the order they
  // are declared.
  testing::TempHome home_;
  const fs::path& root_ = home_.root();
};

TEST_F(DbTest, FirstOpenCreatesFolderFileSchemaAndWal) {
  Result<std::shared_ptr<Database>> db = Database::open(DbConfig{});
  ASSERT_TRUE(db) << db.error().to_string();
  const fs::path file = root_ / "data" / "tarnwick" / "tarnwick.db";
  EXPECT_TRUE(fs::is_regular_file(file));
  // Asked again now that the folder exists, so this also shows that an existing data directory is
  // no error.
  EXPECT_EQ(*DbConfig{}.db_path(), file);

  // The name filter drops SQLite's own tables, such as the `sqlite_sequence` that AUTOINCREMENT
  // brings. Sorting by type puts the four indexes before the five tables.
  EXPECT_THAT(strings(**db,
                      "SELECT type || ' ' || name FROM sqlite_master "
                      "WHERE name NOT LIKE 'sqlite%' ORDER BY type, name"),
              ElementsAre("index idx_traffic_stats_pid", "index idx_traffic_stats_recorded_at",
                          "index idx_webhook_logs_created_at", "index idx_webhook_logs_port", "table idle_kill_logs",
                          "table kill_logs", "table port_history", "table traffic_stats", "table webhook_logs"));
  EXPECT_THAT(strings(**db, "PRAGMA journal_mode"), ElementsAre("wal"));
  Result<PooledConnection> conn = (*db)->get_conn();
  ASSERT_TRUE(conn);
  // Unlike WAL mode, which is recorded in the file, the busy time-out belongs to a single
  // connection and has to be set on each one opened.
  Result<sqlite::Statement> busy = (*conn)->prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(busy && *busy->step());
  EXPECT_EQ(*busy->column_int64(0), 5000);
}

// Permission bits without the file type: a regular file's 0100600 becomes 0600. A path that cannot
// be examined gives 0, which matches none of the modes expected below.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Under umask 022 the history, webhook addresses with their tokens included, would otherwise
// be readable by every user.
TEST_F(DbTest, TheDefaultFileAndItsFoldersAreTheUsersAlone) {
  // The umask belongs to the whole process, so the destructor puts it back even when an ASSERT
  // leaves the test early. Under 022 a file created with 0666 would end up as 0644.
  struct Umask {
    mode_t saved = ::umask(022);
    ~Umask() { ::umask(saved); }
  } umask_022;
  const fs::path dir = root_ / "data" / "tarnwick";
  {
    // Store and guard stay open while the modes are checked, because SQLite removes the `-wal` and
    // `-shm` files when the last connection closes cleanly.
    Result<std::shared_ptr<Database>> db = Database::open(DbConfig{});
    ASSERT_TRUE(db) << db.error().to_string();
    Result<PooledConnection> conn = (*db)->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO port_history (port, pid, event_type) VALUES (1, 2, 'opened')"));
    EXPECT_EQ(mode_of(root_ / "data"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // SQLite creates the two companion files with the permissions of the database file, so they
    // are private only if that file already was when they appeared.
    for (const char* name : {"tarnwick.db", "tarnwick.db-wal", "tarnwick.db-shm"}) {
      ASSERT_TRUE(fs::exists(dir / name)) << name;
      EXPECT_EQ(mode_of(dir / name), 0600u) << name;
    }
  }
  // A file the user made keeps its mode.
  ASSERT_EQ(::chmod((dir / "tarnwick.db").c_str(), 0640), 0);
  // The temporary store closes at once; only what opening does to the mode of an existing file
  // matters here.
  EXPECT_TRUE(Database::open(DbConfig{}));
  EXPECT_EQ(mode_of(dir / "tarnwick.db"), 0640u);
}

TEST_F(DbTest, TheOpenLineCarriesThePlainPath) {
  testing::LogCapture log(log::Level::Debug);
  ASSERT_TRUE(Database::open(DbConfig{}));
  const auto events = log.events("tarnwick_core::db");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "History database opened");
  EXPECT_EQ(testing::field_text(events[0], "path"), (root_ / "data" / "tarnwick" / "tarnwick.db").string());
  // Skips the first 27 characters, so the comparison starts at the space before the level.
  EXPECT_EQ(log::format_line(events[0]).substr(27), " DEBUG tarnwick_core::db: History database opened path=\"" +
                                                        (root_ / "data" / "tarnwick" / "tarnwick.db").string() +
                                                        "\"\n");
}

TEST_F(DbTest, TablesHaveTheDocumentedColumns) {
  std::shared_ptr<Database> db = open_at(root_ / "columns.db");
  ASSERT_TRUE(db);
  // Folds each column's definition into one string, in declaration order: name, type, then NOT
  // NULL, default and key where present. A required integer defaulting to 0 reads "force_kill
  // INTEGER NOT NULL = 0". `notnull` is quoted because it is also an SQL keyword.
  auto columns = [&](std::string_view table) {
    return strings(*db,
                   "SELECT name || ' ' || type || iif(\"notnull\", ' NOT NULL', '') || "
                   "iif(dflt_value IS NULL, '', ' = ' || dflt_value) || iif(pk, ' KEY', '') "
                   "FROM pragma_table_info('" +
                       std::string(table) + "') ORDER BY cid");
  };
  EXPECT_THAT(columns("kill_logs"),
              ElementsAre("id INTEGER KEY", "port INTEGER NOT NULL", "pid INTEGER NOT NULL", "process_name TEXT",
                          "force_kill INTEGER NOT NULL = 0", "success INTEGER NOT NULL = 1", "error_message TEXT",
                          "killed_at DATETIME = CURRENT_TIMESTAMP"));
  EXPECT_THAT(columns("idle_kill_logs"),
              ElementsAre("id INTEGER KEY", "port INTEGER NOT NULL", "pid INTEGER NOT NULL", "process_name TEXT",
                          "idle_duration_secs INTEGER NOT NULL = 0", "success INTEGER NOT NULL = 1",
                          "error_message TEXT", "killed_at DATETIME = CURRENT_TIMESTAMP"));
  EXPECT_THAT(columns("port_history"),
              ElementsAre("id INTEGER KEY", "port INTEGER NOT NULL", "pid INTEGER NOT NULL", "process_name TEXT",
                          "event_type TEXT NOT NULL", "recorded_at DATETIME = CURRENT_TIMESTAMP"));
  // `created_at` is filled by its default at insertion, while `completed_at` has none and stays
  // NULL until an update sets it.
  EXPECT_THAT(
      columns("webhook_logs"),
      ElementsAre("id INTEGER KEY", "event_type TEXT NOT NULL", "port INTEGER NOT NULL", "process_name TEXT",
                  "url TEXT NOT NULL", "status_code INTEGER", "response TEXT", "error_message TEXT",
                  "retry_count INTEGER = 0", "created_at DATETIME = CURRENT_TIMESTAMP", "completed_at DATETIME"));
  // `port` may be NULL here, unlike in the other four tables.
  EXPECT_THAT(columns("traffic_stats"),
              ElementsAre("id INTEGER KEY", "pid INTEGER NOT NULL", "process_name TEXT", "port INTEGER",
                          "bytes_in INTEGER NOT NULL", "bytes_out INTEGER NOT NULL", "bytes_in_rate REAL",
                          "bytes_out_rate REAL", "recorded_at DATETIME = CURRENT_TIMESTAMP"));
  // AUTOINCREMENT is what keeps ids from being reused after deletes.
  EXPECT_THAT(strings(*db,
                      "SELECT count(*) || '' FROM sqlite_master WHERE type = 'table' "
                      "AND sql LIKE '%id INTEGER PRIMARY KEY AUTOINCREMENT,%'"),
              ElementsAre("5"));
}

TEST_F(DbTest, ReopenKeepsRowsAndForeignTablesAsTheyAre) {
  const fs::path file = root_ / "reopen.db";
  {
    // The block ends both guard and store, so the second open starts from the file alone. Finding
    // the row afterwards shows that creating the schema leaves existing tables in place.
    std::shared_ptr<Database> db = open_at(file);
    ASSERT_TRUE(db);
    Result<PooledConnection> conn = db->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO port_history (port, pid, event_type) VALUES (?1, ?2, ?3)",
                                 std::int64_t{80}, std::int64_t{1}, "opened"));
  }
  std::shared_ptr<Database> again = open_at(file);
  ASSERT_TRUE(again);
  EXPECT_THAT(strings(*again, "SELECT event_type FROM port_history"), ElementsAre("opened"));
}

TEST_F(DbTest, PathErrors) {
  // An explicit path is used as given: its folder is not created, and the pool gives up at once
  // rather than after the connection time-out.
  const fs::path missing = root_ / "absent" / "x.db";
  EXPECT_EQ(*(DbConfig{missing, 1}.db_path()), missing);
  const auto started = std::chrono::steady_clock::now();
  Result<std::shared_ptr<Database>> no_folder = Database::open(DbConfig{missing, 1});
  // Half the default time-out is 15 s: loose enough for a slow machine, yet well short of the 30 s
  // that waiting for a connection would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, PoolSettings{}.connection_timeout / 2);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), Error::Kind::Database);
  EXPECT_EQ(no_folder.error().to_string(), "database error: 创建连接池失败: unable to open database file");
  EXPECT_FALSE(fs::exists(root_ / "absent"));

  // A file where the data directory should be.
  std::ofstream(root_ / "data") << "not a folder";
  Result<fs::path> blocked = DbConfig{}.db_path();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), Error::Kind::Config);
  EXPECT_THAT(blocked.error().to_string(),
              StartsWith("config: 无法创建数据目录 \"" + (root_ / "data" / "tarnwick").string() + "\": "));
  EXPECT_THAT(blocked.error().to_string(), HasSubstr("(os error "));

  // Zero is below the smallest pool size allowed, and the error has the same prefix as a file that
  // cannot be opened.
  Result<std::shared_ptr<Database>> zero = Database::open(DbConfig{root_ / "z.db", 0}, kShortWait);
  ASSERT_FALSE(zero);
  EXPECT_THAT(zero.error().to_string(), StartsWith("database error: 创建连接池失败: "));
}

// What stands at the database's place, or at its journal's, and is not a regular file is
// refused before SQLite opens it: a FIFO would block the first read for ever. The default path
// is checked as an explicit one is, and both fail at once, naming the file.
TEST_F(DbTest, APathThatIsNotARegularFileIsRefusedAtOnce) {
  // A valid database, so the link to it can only be refused for being a link, not for what it
  // points at.
  const fs::path target = root_ / "elsewhere.db";
  ASSERT_TRUE(Database::open(DbConfig{target, 1}));
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const struct {
    const char* name;
    const char* suffix;  // of the file put in place
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"fifo", "", fifo, " is not a regular file"},
      {"folder", "", [](const fs::path& p) { fs::create_directory(p); }, " is not a regular file"},
      {"link", "", [&](const fs::path& p) { fs::create_symlink(target, p); }, " is a symbolic link"},
      {"dangling link", "", [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere.db", p); },
       " is a symbolic link"},
      {"fifo as the log", "-wal", fifo, " is not a regular file"},
      {"fifo as the shared index", "-shm", fifo, " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_ / "data" / "tarnwick";
    fs::create_directories(dir);
    const fs::path path = dir / "tarnwick.db";
    const fs::path placed = path.string() + c.suffix;
    c.make(placed);
    // The default configuration and the explicit path name the same file, so both must give the
    // same message.
    for (const DbConfig& config : {DbConfig{}, DbConfig{path, 1}}) {
      const auto started = std::chrono::steady_clock::now();
      Result<std::shared_ptr<Database>> db = Database::open(config);
      EXPECT_LT(std::chrono::steady_clock::now() - started, PoolSettings{}.connection_timeout / 2);
      ASSERT_FALSE(db);
      // The message names the offending file itself, for example `tarnwick.db-wal` when the log is
      // the FIFO, not the database beside it.
      EXPECT_EQ(db.error().to_string(), "database error: 创建连接池失败: \"" + placed.string() + "\"" + c.reason);
    }
    // Clears the folder for the next case; a leftover FIFO, for one, would make the next
    // `create_directory` or `create_symlink` at that path fail.
    fs::remove_all(dir);
  }
}

// Left behind by a run under sudo: a history file of another user, mode 0600, or its journal.
// Root reads any file, so the case needs an ordinary user; the service's own test covers it for
// root.
TEST_F(DbTest, AFileThisUserMayNotOpenIsRefusedAtOnceWithTheReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file; tests/history_writer_test.cpp runs this as another user";
  const fs::path path = root_ / "theirs.db";
  ASSERT_TRUE(Database::open(DbConfig{path, 1}));
  for (const char* suffix : {"", "-shm"}) {
    SCOPED_TRACE(suffix);
    const fs::path file = path.string() + suffix;
    // Append mode creates the `-shm` file, which SQLite removed on the last close, yet leaves the
    // contents of the existing database alone.
    std::ofstream(file, std::ios::app).close();
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    const auto started = std::chrono::steady_clock::now();
    Result<std::shared_ptr<Database>> db = Database::open(DbConfig{path, 1});
    EXPECT_LT(std::chrono::steady_clock::now() - started, PoolSettings{}.connection_timeout / 2);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().to_string(),
              "database error: 创建连接池失败: \"" + file.string() + "\": Permission denied (os error 13)");
    // Without this the second round would fail on the database file again and not reach the `-shm`
    // file.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
}

TEST_F(DbTest, CorruptOrReadOnlyFileFailsWithTheLibraryError) {
  const fs::path corrupt = root_ / "corrupt.db";
  // A regular, readable file passes the path checks, but its 4096 bytes lack SQLite's header. The
  // failure therefore comes from the library, with kind `Sqlite` and no pool prefix.
  std::ofstream(corrupt) << std::string(4096, 'z');
  Result<std::shared_ptr<Database>> garbage = Database::open(DbConfig{corrupt, 2}, kShortWait);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(garbage.error().to_string(), "sqlite error: file is not a database");

  // A file that cannot be written: the switch to WAL is the first write and fails. The URI
  // form makes the connection read-only even for root, who ignores permission bits.
  const fs::path plain = root_ / "plain.db";
  {
    // Made through a bare connection, so the file keeps SQLite's default rollback journal. Were it
    // already in WAL mode, the switch would have nothing to write.
    Result<sqlite::Connection> conn = sqlite::Connection::open(plain.string());
    ASSERT_TRUE(conn && conn->execute_batch("CREATE TABLE t (v INTEGER)"));
  }
  Result<std::shared_ptr<Database>> read_only =
      Database::open(DbConfig{"file:" + plain.string() + "?mode=ro", 1}, kShortWait);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(read_only.error().to_string(), "sqlite error: attempt to write a readonly database");
}

TEST_F(DbTest, CheckOutWaitsForAFreeConnectionUpToTheTimeOut) {
  std::shared_ptr<Database> db = open_at(root_ / "busy.db", kShortWait, 1);
  ASSERT_TRUE(db);
  // Held in an optional so that a guard can be given back at a chosen moment by `reset()`, as the
  // second half of the test does.
  std::optional<PooledConnection> held(*db->get_conn());

  Result<PooledConnection> none = db->get_conn();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "database error: 获取数据库连接失败: timed out waiting for connection");

  // A waiter gets the connection as soon as the holder lets go.
  std::shared_ptr<Database> patient = open_at(root_ / "busy.db", PoolSettings{}, 1);
  ASSERT_TRUE(patient);
  std::optional<PooledConnection> patient_held(*patient->get_conn());
  bool got = false;
  std::thread waiter([&] { got = patient->get_conn().has_value(); });
  // Whether the thread is already waiting or has not yet asked, it gets the connection, so the
  // result does not depend on timing. `got` is read only after the join.
  patient_held.reset();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(DbTest, ConnectionsAreReusedUntilTheirLimitsPass) {
  // A temporary table lives only on its connection, so it shows whether a check-out handed
  // back the same connection.
  auto same_connection_after_return = [&](PoolSettings settings, const char* name) {
    std::shared_ptr<Database> db = open_at(root_ / name, settings, 1);
    if (!db) return false;
    {
      Result<PooledConnection> conn = db->get_conn();
      EXPECT_TRUE(conn && (*conn)->execute_batch("CREATE TEMP TABLE marker (v INTEGER)"));
    }
    Result<PooledConnection> conn = db->get_conn();
    return conn && (*conn)->prepare("SELECT * FROM temp.marker").has_value();
  };
  EXPECT_TRUE(same_connection_after_return(kShortWait, "reuse.db"));
  // Only one limit is set to zero in each copy, so a replaced connection can be put down to that
  // limit alone.
  PoolSettings no_idle = kShortWait;
  no_idle.idle_timeout = std::chrono::milliseconds(0);
  EXPECT_FALSE(same_connection_after_return(no_idle, "idle.db"));
  PoolSettings no_lifetime = kShortWait;
  no_lifetime.max_lifetime = std::chrono::milliseconds(0);
  EXPECT_FALSE(same_connection_after_return(no_lifetime, "lifetime.db"));
}

TEST_F(DbTest, AConnectionLeftInATransactionIsNotReused) {
  const fs::path file = root_ / "tx.db";
  std::shared_ptr<Database> db = open_at(file, kShortWait, 1);
  // A separate pool on the same file stands in for another program competing for the write lock.
  std::shared_ptr<Database> other = open_at(file, kShortWait, 1);
  ASSERT_TRUE(db && other);
  {
    Result<PooledConnection> conn = db->get_conn();
    ASSERT_TRUE(conn && (*conn)->execute_batch("BEGIN IMMEDIATE; INSERT INTO port_history (port, pid, event_type) "
                                               "VALUES (1, 1, 'opened');"));
  }
  // The write lock went with the discarded connection and the uncommitted row was rolled back.
  Result<PooledConnection> next = db->get_conn();
  ASSERT_TRUE(next);
  EXPECT_TRUE((*next)->autocommit());
  Result<PooledConnection> writer = other->get_conn();
  ASSERT_TRUE(writer);
  // Needs the write lock, so a transaction still open elsewhere would make it fail after the 5 s
  // busy time-out. Zero changes then prove that the inserted row was not committed.
  EXPECT_TRUE((*writer)->execute("DELETE FROM port_history"));
  EXPECT_EQ((*writer)->changes(), 0);
}

TEST_F(DbTest, AGuardMayOutliveItsDatabase) {
  std::shared_ptr<Database> db = open_at(root_ / "outlive.db");
  ASSERT_TRUE(db);
  Result<PooledConnection> conn = db->get_conn();
  ASSERT_TRUE(conn);
  // Drops the last reference to the `Database`; the guard's own share of the pool keeps the
  // connection usable, and the pool goes when the guard does.
  db.reset();
  EXPECT_TRUE((*conn)->execute("INSERT INTO port_history (port, pid, event_type) VALUES (?1, ?2, ?3)", std::int64_t{1},
                               std::int64_t{2}, "closed"));
}

}  // namespace
}  // namespace tarnwick::core
