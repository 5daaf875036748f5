/*
 * Makes the shared values when a caller first needs them and puts a fixed prefix before the error
 * text of a failed database open or supervisor creation. Both makers are handed to a holder
 * member, which decides whether one runs or a stored outcome is given back. Settings are read
 * again for every scan, but for the supervisor only inside its maker.
 */
#include "desktop/resources.h"

#include "core/base/log.h"
#include "core/ports/scan_gate.h"
#include "core/settings/file.h"

namespace tarnwick::desktop {

namespace {
constexpr const char* kTarget = "velmora::state";

// Whether a scan may reuse the last one's rows while the kernel's socket tables stand still:
// the settings' `cache_enabled`, read on every scan so that a change counts at the next tick.
bool scan_cache_enabled() {
  auto config = core::load_settings();
  return config ? config->scan.cache_enabled : core::ScanConfig{}.cache_enabled;
}
}  // namespace

// The clock is copied into idle_clock_ before it is moved into database_. Members are set up in
// declaration order, so the class must keep declaring them that way round. The shared pointer lets
// copies of the scan callable use one scanner.
Resources::Resources(core::MonotonicClock clock)
    : idle_clock_(clock),
      database_(std::move(clock), kDatabaseRetry),
      recent_scan_(
          [scanner = std::make_shared<core::GatedScanner>(core::Scanner(core::ScannerSettings{kScanKept, false}))] {
            return scanner->scan(scan_cache_enabled());
          },
          kScanKept) {}

DatabaseHandle Resources::database() {
  const auto value = database_.get([]() -> core::TextResult<std::shared_ptr<core::Database>> {
    core::DbConfig config;
    config.pool_size = 5;
    auto opened = core::Database::open(config);
    if (!opened) return core::fail("初始化数据库失败: " + opened.error().to_string());
    return *opened;
  });
  if (!value) return core::fail(value.error());
  return *value;
}

std::shared_ptr<core::Database> Resources::database_or_null() {
  DatabaseHandle db = database();
  return db ? *db : nullptr;
}

IdleHandle Resources::idle_manager() {
  const auto& value = idle_.get([this]() -> core::TextResult<std::shared_ptr<IdleLock>> {
    core::IdleConfig config;
    if (auto loaded = core::load_settings(); !loaded) {
      core::log::error(kTarget, "Failed to load idle config, falling back to default: " + loaded.error().to_string());
    } else {
      config = loaded->idle;
    }
    auto created = core::IdleManager::create(std::move(config), idle_clock_);
    if (!created) return core::fail("创建 IdleManager 失败: " + created.error().to_string());
    return std::make_shared<IdleLock>(std::move(*created));
  });
  if (!value) return core::fail(value.error());
  // The pointer does not own the supervisor; idle_ does, so it is good only while this object
  // lives.
  return value->get();
}

Resources& resources() {
  static Resources state;
  return state;
}

}  // namespace tarnwick::desktop
