#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/result.h"
#include "core/history/sqlite.h"

// The history database "tarnwick.db": its location, the pool of connections every access goes
// through, the write-ahead journal and the schema. Both programs open the same file at once.
namespace tarnwick::core {

struct DbConfig {
  // The database file (or a "file:" URI); absent means `tarnwick.db` in the data directory.
  std::optional<std::filesystem::path> path;
  // Pooled connections; at least 1.
  std::uint32_t pool_size = 5;

  // The explicit path unchanged, or the default file after creating its folder (and missing
  // parents) with mode 0700.
  Result<std::filesystem::path> db_path() const;
};

// The pool's limits. The defaults are the store's; tests shorten them.
struct PoolSettings {
  // How long `get_conn` waits for a connection to come free while all are in use. Opening a
  // connection is never waited for: one that cannot be opened fails at once.
  std::chrono::milliseconds connection_timeout{std::chrono::seconds(30)};
  // An unused connection older than this (since its return) is replaced on check-out.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
  // A connection older than this (since it was opened) is closed and replaced.
  std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
};

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// How often a writer that must not lose its row tries a statement that finds the database
// locked by another connection; each attempt waits up to `kBusyTimeout`.
inline constexpr int kLockedWriteAttempts = 3;

// Whether a statement failed because another connection held a lock it needed, so that the same
// statement may succeed later.
bool is_lock_contention(const Error& error);

// Runs `write` (one statement, returning a `Result`) again while it fails for a lock held by
// another connection, up to `kLockedWriteAttempts` times in all and while `go_on()` holds; the
// last outcome.
template <typename Write, typename GoOn>
auto write_waiting_for_lock(Write&& write, GoOn&& go_on) {
  auto written = write();
  for (int attempt = 1; !written && attempt < kLockedWriteAttempts && is_lock_contention(written.error()) && go_on();
       ++attempt) {
    written = write();
  }
  return written;
}

template <typename Write>
auto write_waiting_for_lock(Write&& write) {
  return write_waiting_for_lock(std::forward<Write>(write), [] { return true; });
}

namespace detail {
class ConnectionPool;
struct PooledSlot;
}  // namespace detail

// A connection checked out of the pool; it goes back when the guard is destroyed. The guard
// keeps the pool alive, so it may outlive the `Database` it came from.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  sqlite::Connection& operator*() const;
  sqlite::Connection* operator->() const { return &**this; }

 private:
  friend class detail::ConnectionPool;
  PooledConnection(std::shared_ptr<detail::ConnectionPool> pool, std::unique_ptr<detail::PooledSlot> slot);
  void release();

  std::shared_ptr<detail::ConnectionPool> pool_;
  std::unique_ptr<detail::PooledSlot> slot_;
};

// The open store, shared by reference count among threads; it closes its connections when the
// last holder (and the last checked-out guard) lets go.
class Database {
 public:
  // Resolves the path, opens `pool_size` connections, switches the file to WAL and creates the
  // missing tables and indexes. A default file that does not exist yet is created with mode
  // 0600. A path that is not a regular file (a FIFO, a folder, a symbolic link) or that this
  // user may not read and write fails at once, naming the path and the reason; only a lock
  // held by another connection is waited for, up to `kBusyTimeout` per statement.
  static Result<std::shared_ptr<Database>> open(DbConfig config, PoolSettings settings = {});

  // One pooled connection for one operation, waiting up to the connection time-out for one to
  // come free.
  Result<PooledConnection> get_conn() const;

  const DbConfig& config() const { return config_; }

 private:
  Database(DbConfig config, std::shared_ptr<detail::ConnectionPool> pool)
      : config_(std::move(config)), pool_(std::move(pool)) {}

  DbConfig config_;
  std::shared_ptr<detail::ConnectionPool> pool_;
};

}  // namespace tarnwick::core
