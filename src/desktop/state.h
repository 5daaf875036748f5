#pragma once

#include <memory>
#include <string>

#include "core/base/result.h"
#include "core/history/database.h"
#include "core/idle/supervisor.h"
#include "desktop/failable_lock.h"
#include "desktop/once.h"

// The desktop application's two process-wide values: the history database handle and the idle
// supervisor, each made on first use and then fixed, value or error text.
namespace tarnwick::desktop {

using IdleLock = FailableLock<core::IdleManager>;
using DatabaseHandle = core::Result<std::shared_ptr<core::Database>, std::string>;
using IdleHandle = core::Result<IdleLock*, std::string>;

class AppState {
 public:
  // `idle_clock` drives the supervisor's timeouts; tests pass their own.
  explicit AppState(core::MonotonicClock idle_clock = core::real_clock()) : idle_clock_(std::move(idle_clock)) {}

  // The database in its default place with a pool of 5, or "初始化数据库失败: " + the error.
  DatabaseHandle database();
  // The same database, or none when it could not be opened: for writers that go on without it.
  std::shared_ptr<core::Database> database_or_null();
  // The supervisor built from the settings' idle section (the defaults when the settings cannot
  // be read, logged once), or "创建 IdleManager 失败: " + the error.
  IdleHandle idle_manager();

 private:
  core::MonotonicClock idle_clock_;
  OnceValue<std::shared_ptr<core::Database>> database_;
  OnceValue<std::shared_ptr<IdleLock>> idle_;
};

// The values of this process.
AppState& app_state();

}  // namespace tarnwick::desktop
