#include "desktop/recent_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;

// A scan that lists one entry whose port counts the runs, or fails when told to; the hook runs
// once, inside the next scan.
class RecentScanTest : public ::testing::Test {
 protected:
  RecentScanTest()
      : recent_(
            [this]() -> core::Result<std::vector<core::PortView>> {
              ++runs_;
              const bool fail = fail_next_;
              if (auto hook = std::exchange(during_run_, nullptr)) hook();
              if (fail) return core::fail(core::Error::scan_failed("failed to run lsof: scripted"));
              core::PortView view;
              view.port = static_cast<std::uint16_t>(runs_);
              return std::vector<core::PortView>{view};
            },
            2s, clock_.source()) {}

  // The port of the one entry read, or 0 when the read failed.
  int read_recent() {
    auto read = recent_.recent();
    return read ? (*read)[0].port : 0;
  }

  core::ManualClock clock_;
  int runs_ = 0;
  bool fail_next_ = false;
  std::function<void()> during_run_;
  RecentScan recent_;
};

TEST_F(RecentScanTest, AKeptScanServesUntilItIsAsOldAsTheLimit) {
  ASSERT_TRUE(recent_.scan());
  EXPECT_EQ(read_recent(), 1);
  clock_.advance(1999ms);
  EXPECT_EQ(read_recent(), 1);
  clock_.advance(1ms);
  EXPECT_EQ(read_recent(), 2) << "a scan 2 s old must not serve";
  // The scan that the late read ran is kept in turn.
  clock_.advance(1s);
  EXPECT_EQ(read_recent(), 2);
  EXPECT_EQ(runs_, 2);
}

TEST_F(RecentScanTest, WithoutAKeptScanAReadScansAndKeepsIt) {
  EXPECT_EQ(read_recent(), 1);
  EXPECT_EQ(read_recent(), 1);
  EXPECT_EQ(runs_, 1);
}

TEST_F(RecentScanTest, AFailedScanIsAnsweredAndKeepsNothing) {
  ASSERT_TRUE(recent_.scan());
  fail_next_ = true;
  auto failed = recent_.scan();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "scan failed: failed to run lsof: scripted");
  // The scan before the failure still serves.
  EXPECT_EQ(read_recent(), 1);

  recent_.forget();
  EXPECT_EQ(read_recent(), 0);
  fail_next_ = false;
  EXPECT_EQ(read_recent(), 4);
}

TEST_F(RecentScanTest, AForgottenScanIsReadAnew) {
  ASSERT_TRUE(recent_.scan());
  recent_.forget();
  EXPECT_EQ(read_recent(), 2);
  EXPECT_EQ(read_recent(), 2);
}

TEST_F(RecentScanTest, AScanThatAKillOvertookIsAnsweredButNotKept) {
  // The kill ends a process while the scan still lists it.
  during_run_ = [this] { recent_.forget(); };
  auto overtaken = recent_.scan();
  ASSERT_TRUE(overtaken);
  EXPECT_EQ((*overtaken)[0].port, 1);
  EXPECT_EQ(read_recent(), 2);
  EXPECT_EQ(read_recent(), 2);
}

TEST_F(RecentScanTest, TheKeptScanAloneIsPeekedAtWithoutAScan) {
  EXPECT_FALSE(recent_.kept());
  ASSERT_TRUE(recent_.scan());
  clock_.advance(1999ms);
  ASSERT_TRUE(recent_.kept());
  EXPECT_EQ((*recent_.kept())[0].port, 1);
  clock_.advance(1ms);
  EXPECT_FALSE(recent_.kept()) << "a scan 2 s old must not serve";
  ASSERT_TRUE(recent_.scan());
  recent_.forget();
  EXPECT_FALSE(recent_.kept());
  EXPECT_EQ(runs_, 2);
}

TEST_F(RecentScanTest, AReadDuringAScanWaitsForItAndRunsItsOwnOnlyWhenItFails) {
  for (const bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails ? "the running scan fails" : "the running scan succeeds");
    runs_ = 0;
    recent_.forget();
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    fail_next_ = first_fails;
    during_run_ = [&inside, released] {
      inside.set_value();
      released.wait();
    };
    std::thread loop([this] { (void)recent_.scan(); });
    inside.get_future().wait();
    auto read = std::async(std::launch::async, [this] {
      auto got = recent_.recent();
      return got ? (*got)[0].port : 0;
    });
    // The read has time to find the scan running; the scan then ends.
    std::this_thread::sleep_for(100ms);
    fail_next_ = false;
    release.set_value();
    loop.join();
    EXPECT_EQ(read.get(), first_fails ? 2 : 1);
    EXPECT_EQ(runs_, first_fails ? 2 : 1);
  }
}

// A kill ends one process: its rows leave the kept scan, the others serve for as long as the
// whole scan would have, and a scan under way meanwhile (it may list the process) is not kept.
TEST(RecentScanDropTest, AnEndedProcessLeavesTheKeptScanAndTheRestStays) {
  core::ManualClock clock;
  int runs = 0;
  std::function<void()> during_run;
  RecentScan recent(
      [&]() -> core::Result<std::vector<core::PortView>> {
        ++runs;
        if (auto hook = std::exchange(during_run, nullptr)) hook();
        std::vector<core::PortView> rows(3);
        for (std::size_t i = 0; i < rows.size(); ++i) {
          rows[i].port = static_cast<std::uint16_t>(7000 + i);
          rows[i].process.pid = i == 1 ? 8 : 7;
        }
        return rows;
      },
      2s, clock.source());
  const KeptScan::WriteAnswer count = [](const std::vector<core::PortView>& ports, const core::AppConfig*) {
    return std::to_string(ports.size());
  };
  ASSERT_TRUE(recent.scan());
  EXPECT_EQ(*recent.kept()->answer(nullptr, count), "3");
  clock.advance(1s);
  recent.drop_process(7);
  auto kept = recent.kept();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].port, 7001);
  EXPECT_EQ(*kept->answer(nullptr, count), "1") << "an answer written with the ended process's rows served";
  clock.advance(999ms);
  EXPECT_TRUE(recent.kept());
  clock.advance(1ms);
  EXPECT_FALSE(recent.kept()) << "the rest outlived the scan they came from";

  during_run = [&] { recent.drop_process(8); };
  ASSERT_TRUE(recent.scan());
  EXPECT_FALSE(recent.kept());
  EXPECT_EQ(runs, 2);
}

TEST_F(RecentScanTest, ReadersShareTheKeptScan) {
  auto first = recent_.recent();
  auto second = recent_.recent();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(&first->ports(), &second->ports());
}

// What a reader writes of a kept scan serves every later reader that brings the same settings
// document; another document, no document, or another scan is written anew.
TEST(KeptScanTest, AnAnswerIsWrittenOncePerSettingsDocument) {
  const KeptScan scan(std::vector<core::PortView>(2));
  const auto document = std::make_shared<const core::AppConfig>();
  const auto equal_document = std::make_shared<const core::AppConfig>(*document);
  int writes = 0;
  const KeptScan::WriteAnswer write = [&writes](const std::vector<core::PortView>& ports,
                                                const core::AppConfig* settings) {
    ++writes;
    return std::to_string(ports.size()) + (settings ? " marked" : " unmarked");
  };
  const auto first = scan.answer(document, write);
  EXPECT_EQ(*first, "2 marked");
  const KeptScan same_scan = scan;
  EXPECT_EQ(same_scan.answer(document, write), first);
  EXPECT_EQ(writes, 1);

  EXPECT_NE(scan.answer(equal_document, write), first);
  EXPECT_EQ(*scan.answer(nullptr, write), "2 unmarked");
  EXPECT_EQ(*scan.answer(nullptr, write), "2 unmarked");
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(*KeptScan(std::vector<core::PortView>(1)).answer(document, write), "1 marked");
  EXPECT_EQ(writes, 4);
}

}  // namespace
}  // namespace tarnwick::desktop
