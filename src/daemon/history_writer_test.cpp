#include "daemon/history_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/history/sqlite.h"
#include "testing/log_capture.h"
#include "testing/patience.h"
#include "testing/printers.h"
#include "testing/temp_home.h"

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

  // The rows as written, oldest first, without the columns the table fills.
  static std::vector<PortHistoryEntry> rows(const core::Database& db) {
    auto read = core::query_port_history(db, std::nullopt, 1000);
    EXPECT_TRUE(read) << read.error().to_string();
    std::vector<PortHistoryEntry> out;
    if (!read) return out;
    for (auto it = read->rbegin(); it != read->rend(); ++it) {
      PortHistoryEntry row = *it;
      row.id.reset();
      row.recorded_at.reset();
      out.push_back(std::move(row));
    }
    return out;
  }

  // The warnings, each as its message and its fields.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& event : log_.events("tarnwick_daemon::service")) {
      if (event.level != core::log::Level::Warn) continue;
      out.push_back(event.message + " port=" + testing::field_text(event, "port") +
                    " pid=" + testing::field_text(event, "pid") + " process=" + testing::field_text(event, "process"));
    }
    return out;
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

TEST_F(HistoryWriterTest, WritesRowsInTheOrderTheyWereQueued) {
  auto db = open();
  ASSERT_TRUE(db);
  std::vector<PortHistoryEntry> queued;
  for (std::uint16_t i = 0; i < 40; ++i) {
    queued.push_back(PortHistoryEntry::make(static_cast<std::uint16_t>(9000 - i), 100u + i, "p" + std::to_string(i),
                                            i % 3 == 0 ? PortEventKind::Closed : PortEventKind::Opened));
  }
  HistoryWriter writer;
  for (const PortHistoryEntry& row : queued) writer.enqueue(db, row);
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_EQ(rows(*db), queued);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(HistoryWriterTest, AFailedRowIsLoggedWithItsContentAndTheNextOnesAreStillWritten) {
  auto broken = open("broken.db");
  auto good = open();
  ASSERT_TRUE(broken && good);
  {
    auto conn = broken->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("DROP TABLE port_history"));
  }
  HistoryWriter writer;
  writer.enqueue(broken, PortHistoryEntry::make(3000, 42, "node", PortEventKind::Opened));
  writer.enqueue(good, PortHistoryEntry::make(3001, 43, "python3", PortEventKind::Closed));
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));

  EXPECT_THAT(warnings(), ElementsAre("写入 port_history(opened) 失败: sqlite error: no such table: port_history "
                                      "port=3000 pid=42 process=node"));
  EXPECT_THAT(rows(*good), ElementsAre(PortHistoryEntry::make(3001, 43, "python3", PortEventKind::Closed)));
}

TEST_F(HistoryWriterTest, ARowThatFindsNoRoomIsLogged) {
  auto db = open();
  ASSERT_TRUE(db);
  HistoryWriter writer(0);
  writer.enqueue(db, PortHistoryEntry::make(8080, 7, "nginx", PortEventKind::Closed));
  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_THAT(warnings(),
              ElementsAre("写入 port_history(closed) 失败: history queue full port=8080 pid=7 process=nginx"));
  EXPECT_THAT(rows(*db), IsEmpty());
}

TEST_F(HistoryWriterTest, ALockHeldLongerThanOneBusyWaitStillGetsTheRowWritten) {
  auto db = open();
  ASSERT_TRUE(db);
  auto held = lock(*db);
  ASSERT_TRUE(held);
  HistoryWriter writer;
  writer.enqueue(db, PortHistoryEntry::make(5432, 9, "postgres", PortEventKind::Opened));
  std::this_thread::sleep_for(core::kBusyTimeout + 1s);
  held.reset();  // the transaction ends with its connection

  ASSERT_TRUE(writer.wait_idle(testing::patient(kPatience)));
  EXPECT_THAT(rows(*db), ElementsAre(PortHistoryEntry::make(5432, 9, "postgres", PortEventKind::Opened)));
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(HistoryWriterTest, StoppingLogsWhatItCouldNotWriteAndRefusesLaterRows) {
  auto db = open();
  ASSERT_TRUE(db);
  auto held = lock(*db);
  ASSERT_TRUE(held);
  HistoryWriter writer;
  writer.enqueue(db, PortHistoryEntry::make(1, 11, "a", PortEventKind::Opened));
  writer.enqueue(db, PortHistoryEntry::make(2, 12, "b", PortEventKind::Closed));
  writer.stop(500ms);
  writer.enqueue(db, PortHistoryEntry::make(3, 13, "c", PortEventKind::Opened));

  // The row under way meets the lock once more and gives up; the one behind it is not tried.
  EXPECT_THAT(warnings(),
              ElementsAre("写入 port_history(opened) 失败: sqlite error: database is locked port=1 pid=11 process=a",
                          "写入 port_history(closed) 失败: service stopped before the row was written port=2 pid=12 "
                          "process=b",
                          "写入 port_history(opened) 失败: history writer stopped port=3 pid=13 process=c"));
  held.reset();
  EXPECT_THAT(rows(*db), IsEmpty());
}

}  // namespace
}  // namespace tarnwick::daemon
