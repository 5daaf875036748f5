#include "daemon/history_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/history/sqlite.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/printers.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace tarnwick::daemon {
namespace {

using namespace std::chrono_literals;
using core::PortEventKind;
using core::PortHistoryEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kPatience = 30s;

// A history database in a temporary home, with the writer's warnings captured.
class HistoryWriterTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::Database> open(const std::string& name = "history.db") {
    auto db = core::Database::open(core::DbConfig{home_.root() / name, 5});
    EXPECT_TRUE(db) << db.error().to_string();
    return db ? *db : nullptr;
  }

  // The rows as written, oldest first, without their ids.
  static std::vector<PortHistoryEntry> rows(const core::Database& db) {
    auto read = core::query_port_history(db, std::nullopt, 100000);
    EXPECT_TRUE(read) << read.error().to_string();
    std::vector<PortHistoryEntry> out;
    if (!read) return out;
    for (auto it = read->rbegin(); it != read->rend(); ++it) {
      PortHistoryEntry row = *it;
      row.id.reset();
      out.push_back(std::move(row));
    }
    return out;
  }

  // The warnings, each as its message and its fields.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& event : log_.events("tarnwick_daemon::service")) {
      if (event.level != core::log::Level::Warn) continue;
      out.push_back(event.message + " opened=" + testing::field_text(event, "opened") +
                    " closed=" + testing::field_text(event, "closed"));
    }
    return out;
  }

  // `count` rows from port `first` on, every third one closed.
  static HistoryWriter::Batch batch(std::uint16_t first, std::size_t count) {
    HistoryWriter::Batch rows;
    for (std::size_t i = 0; i < count; ++i) {
      const auto port = static_cast<std::uint16_t>(first + i);
      rows.push_back(PortHistoryEntry::make(port, 100u + port, "p" + std::to_string(port),
                                            i % 3 == 2 ? PortEventKind::Closed : PortEventKind::Opened));
    }
    return rows;
  }
  static HistoryWriter::Batch joined(std::initializer_list<HistoryWriter::Batch> batches) {
    HistoryWriter::Batch all;
    for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
  }

  // Another program's exclusive transaction on the file of `db`: every write waits for it.
  static std::optional<core::sqlite::Connection> lock(const core::Database& db) {
    auto conn = core::sqlite::Connection::open(db.config().path->string());
    EXPECT_TRUE(conn) << conn.error().to_string();
    if (!conn) return std::nullopt;
    auto begun = conn->execute_batch("BEGIN EXCLUSIVE");
    EXPECT_TRUE(begun) << begun.error().to_string();
    return std::move(*conn);
  }

  testing::TempHome home_;
  testing::LogCapture log_;
};

TEST_F(HistoryWriterTest, WritesBatchesInTheOrderTheyWereQueued) {
  auto db = open();
  ASSERT_TRUE(db);
  const HistoryWriter::Batch first = batch(9000, 40);
  const HistoryWriter::Batch second = batch(100, 3);
  HistoryWriter writer;
  writer.enqueue(db, first);
  writer.enqueue(db, {});
  writer.enqueue(db, second);
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_EQ(rows(*db), joined({first, second}));
  EXPECT_THAT(warnings(), IsEmpty());
}

// What one refresh found always fits, however far it passes the rows that may wait.
TEST_F(HistoryWriterTest, ABatchLargerThanTheQueueIsWrittenWhole) {
  auto db = open();
  ASSERT_TRUE(db);
  const HistoryWriter::Batch large = batch(1, 5000);
  HistoryWriter writer(10);
  writer.enqueue(db, large);
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_EQ(rows(*db), large);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(HistoryWriterTest, AFailedBatchIsLoggedOnceAndTheNextOnesAreStillWritten) {
  auto broken = open("broken.db");
  auto good = open();
  ASSERT_TRUE(broken && good);
  {
    auto conn = broken->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("DROP TABLE port_history"));
  }
  HistoryWriter writer;
  const HistoryWriter::Batch written = batch(4000, 2);
  writer.enqueue(broken, batch(3000, 30));
  writer.enqueue(good, written);
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));

  EXPECT_THAT(warnings(),
              ElementsAre("写入 port_history 失败: sqlite error: no such table: port_history opened=20 closed=10"));
  EXPECT_EQ(rows(*good), written);
}

// While another program holds the database, one batch is under way and the next waits; a third
// that would pass the room left is lost, with one line for all its rows.
TEST_F(HistoryWriterTest, ABatchThatFindsNoRoomIsLoggedOnce) {
  auto db = open();
  ASSERT_TRUE(db);
  auto held = lock(*db);
  ASSERT_TRUE(held);
  HistoryWriter writer(10);
  const HistoryWriter::Batch first = batch(1, 1);
  const HistoryWriter::Batch second = batch(10, 5);
  writer.enqueue(db, first);
  writer.enqueue(db, second);
  writer.enqueue(db, batch(100, 600));
  EXPECT_THAT(warnings(), ElementsAre("写入 port_history 失败: history queue full opened=400 closed=200"));
  held.reset();  // the transaction ends with its connection

  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_EQ(rows(*db), joined({first, second}));
  EXPECT_EQ(warnings().size(), 1u);
}

// Written seconds after the change, the rows still carry its time.
TEST_F(HistoryWriterTest, ALockHeldLongerThanOneBusyWaitStillGetsTheBatchWritten) {
  auto db = open();
  ASSERT_TRUE(db);
  auto held = lock(*db);
  ASSERT_TRUE(held);
  HistoryWriter writer;
  const HistoryWriter::Batch changes = batch(5432, 20);
  writer.enqueue(db, changes);
  std::this_thread::sleep_for(core::kBusyTimeout + 1s);
  held.reset();

  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_EQ(rows(*db), changes);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(HistoryWriterTest, StoppingLogsWhatItCouldNotWriteAndRefusesLaterBatches) {
  auto db = open();
  ASSERT_TRUE(db);
  auto held = lock(*db);
  ASSERT_TRUE(held);
  HistoryWriter writer;
  writer.enqueue(db, batch(1, 3));
  writer.enqueue(db, batch(10, 1));
  writer.stop(500ms);
  writer.enqueue(db, batch(20, 2));

  // The batch under way meets the lock once more and gives up; the one behind it is not tried.
  EXPECT_THAT(warnings(), ElementsAre("写入 port_history 失败: sqlite error: database is locked opened=2 closed=1",
                                      "写入 port_history 失败: service stopped before the rows were written "
                                      "opened=1 closed=0",
                                      "写入 port_history 失败: history writer stopped opened=2 closed=0"));
  held.reset();
  EXPECT_THAT(rows(*db), IsEmpty());
}

// A database that does not open is tried again on the writer's thread until it opens; the
// caller takes it up once.
TEST_F(HistoryWriterTest, ARetryOpensOnItsPeriodUntilTheDatabaseOpens) {
  auto db = open();
  ASSERT_TRUE(db);
  std::atomic<int> attempts = 0;
  HistoryWriter writer;
  const auto started = std::chrono::steady_clock::now();
  writer.retry_open([&]() -> std::shared_ptr<core::Database> { return ++attempts < 3 ? nullptr : db; }, 50ms);
  EXPECT_EQ(writer.take_reopened(), nullptr);
  ASSERT_TRUE(testing::eventually([&] { return attempts == 3; }, kPatience));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 50ms);
  std::shared_ptr<core::Database> reopened;
  ASSERT_TRUE(testing::eventually([&] { return (reopened = writer.take_reopened()) != nullptr; }, kPatience));
  EXPECT_EQ(reopened, db);
  EXPECT_EQ(writer.take_reopened(), nullptr);

  // Rows go on being written beside a retry.
  writer.retry_open([]() -> std::shared_ptr<core::Database> { return nullptr; }, 1ms);
  const HistoryWriter::Batch written = batch(80, 2);
  writer.enqueue(db, written);
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_EQ(rows(*db), written);
}

TEST_F(HistoryWriterTest, ACancelledRetryOpensNothingMore) {
  auto db = open();
  ASSERT_TRUE(db);
  std::atomic<int> attempts = 0;
  HistoryWriter writer;
  writer.retry_open([&]() -> std::shared_ptr<core::Database> { return ++attempts, db; }, 10ms);
  ASSERT_TRUE(testing::eventually([&] { return attempts == 1; }, kPatience));
  writer.cancel_retry();
  EXPECT_EQ(writer.take_reopened(), nullptr) << "what the retry opened is not taken up after the cancel";

  // A retry that never succeeds does not keep the writer from stopping: `stop` returns.
  writer.retry_open([&]() -> std::shared_ptr<core::Database> { return ++attempts, nullptr; }, 1ms);
  ASSERT_TRUE(testing::eventually([&] { return attempts > 3; }, kPatience));
  writer.stop(0ms);
}

}  // namespace
}  // namespace tarnwick::daemon
