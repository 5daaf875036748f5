#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/history/database.h"
#include "core/idle/supervisor.h"
#include "desktop/failable_lock.h"
#include "desktop/once.h"
#include "desktop/recent_scan.h"

// The desktop application's process-wide values: the history database handle and the idle
// supervisor, each made on first use, and the last port scan. The supervisor is then fixed,
// value or error text; the database once it opened, while a failed open is tried again by a
// later use.
namespace tarnwick::desktop {

using IdleLock = FailableLock<core::IdleManager>;
using DatabaseHandle = core::TextResult<std::shared_ptr<core::Database>>;
using IdleHandle = core::TextResult<IdleLock*>;

class Resources {
 public:
  // `clock` drives the supervisor's timeouts and the database's retries; tests pass their own.
  explicit Resources(core::MonotonicClock clock = core::real_clock());

  // The database in its default place with a pool of 5, or "初始化数据库失败: " + the error. A
  // full disk or a lock at the first use passes: a failure is answered as it stands for
  // `kDatabaseRetry`, then the next use opens the database again.
  DatabaseHandle database();
  // The same database, or none when it could not be opened: for writers that go on without it.
  std::shared_ptr<core::Database> database_or_null();

  static constexpr std::chrono::seconds kDatabaseRetry{5};
  // The supervisor built from the settings' idle section (the defaults when the settings cannot
  // be read, logged once), or "创建 IdleManager 失败: " + the error.
  IdleHandle idle_manager();

  // The background loop's last scan, which "list_ports" answers from while it is younger than
  // `kScanKept`: the loop's tick, so that a page reading between two ticks gets the last one.
  // Scans run the tools only when the kernel's socket tables or the last rows' holders changed
  // (`core::GatedScanner`), else they reuse the last rows with fresh CPU and memory figures.
  RecentScan& recent_scan() { return recent_scan_; }
  static constexpr std::chrono::seconds kScanKept{2};

 private:
  core::MonotonicClock idle_clock_;
  SuccessOnce<std::shared_ptr<core::Database>> database_;
  OnceValue<std::shared_ptr<IdleLock>> idle_;
  RecentScan recent_scan_;
};

// The values of this process.
Resources& resources();

}  // namespace tarnwick::desktop
