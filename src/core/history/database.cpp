#include "core/history/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tarnwick_core::db";

// Run in this order on every open; existing tables and indexes are left as they are.
constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS webhook_logs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "event_type TEXT NOT NULL, "
    "port INTEGER NOT NULL, "
    "process_name TEXT, "
    "url TEXT NOT NULL, "
    "status_code INTEGER, "
    "response TEXT, "
    "error_message TEXT, "
    "retry_count INTEGER DEFAULT 0, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "completed_at DATETIME)",
    "CREATE INDEX IF NOT EXISTS idx_webhook_logs_created_at ON webhook_logs(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_webhook_logs_port ON webhook_logs(port)",
    "CREATE TABLE IF NOT EXISTS traffic_stats ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "pid INTEGER NOT NULL, "
    "process_name TEXT, "
    "port INTEGER, "
    "bytes_in INTEGER NOT NULL, "
    "bytes_out INTEGER NOT NULL, "
    "bytes_in_rate REAL, "
    "bytes_out_rate REAL, "
    "recorded_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
    "CREATE INDEX IF NOT EXISTS idx_traffic_stats_recorded_at ON traffic_stats(recorded_at)",
    "CREATE INDEX IF NOT EXISTS idx_traffic_stats_pid ON traffic_stats(pid)",
    "CREATE TABLE IF NOT EXISTS port_history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "port INTEGER NOT NULL, "
    "pid INTEGER NOT NULL, "
    "process_name TEXT, "
    "event_type TEXT NOT NULL, "
    "recorded_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS kill_logs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "port INTEGER NOT NULL, "
    "pid INTEGER NOT NULL, "
    "process_name TEXT, "
    "force_kill INTEGER NOT NULL DEFAULT 0, "
    "success INTEGER NOT NULL DEFAULT 1, "
    "error_message TEXT, "
    "killed_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS idle_kill_logs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "port INTEGER NOT NULL, "
    "pid INTEGER NOT NULL, "
    "process_name TEXT, "
    "idle_duration_secs INTEGER NOT NULL DEFAULT 0, "
    "success INTEGER NOT NULL DEFAULT 1, "
    "error_message TEXT, "
    "killed_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
};

// The history holds webhook addresses with their tokens, so a new file is the user's alone;
// SQLite gives its -wal and -shm files the mode of this file. An existing file keeps its mode.
// When the file cannot be made here, opening it right after reports why.
void create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// SQLite is given a regular file or none (it makes it), and so are its journal's two files
// beside it. A FIFO or a device would block the first read for ever, and a link may lead
// anywhere, so both are refused before SQLite sees them; a file this user may not read and
// write (a journal left by a run under sudo, say) is refused with the system's reason, which
// says more than SQLite's "unable to open database file". The pool's errors carry no kind
// prefix of their own.
Result<void> check_database_file(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    const auto refused = [&](std::string_view why) {
      return fail(Error::database(text::debug_quote(file) + std::string(why)));
    };
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return refused(": " + Error::os_error_text(errno));
    }
    if (S_ISLNK(info.st_mode)) return refused(" is a symbolic link");
    if (!S_ISREG(info.st_mode)) return refused(" is not a regular file");
    // Asked without opening: closing a descriptor of the file would drop the locks that other
    // connections of this process hold on it.
    if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
      return refused(": " + Error::os_error_text(errno));
    }
  }
  return ok();
}

// A "file:" URI or an in-memory name is SQLite's to interpret; anything else names a file.
bool names_a_file(const std::string& name) { return !name.empty() && name != ":memory:" && !name.starts_with("file:"); }

}  // namespace

namespace detail {

struct PooledSlot {
  sqlite::Connection conn;
  Clock::time_point opened;
  Clock::time_point returned;
};

// A fixed-size pool. `open_` counts every connection that exists or is being opened, idle or
// checked out; a discarded connection frees its place and is replaced on demand. The pool's
// own errors are `Database` errors whose message is the pool text alone, so that callers can
// put their prefix in front.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  ConnectionPool(std::string name, std::uint32_t max_size, PoolSettings settings)
      : name_(std::move(name)), max_size_(max_size), settings_(settings) {}

  // Opens `max_size` connections. The first that fails fails the pool at once: what keeps a
  // file from opening (its owner, its type, damage) does not pass by waiting.
  Result<void> fill() {
    while (true) {
      Result<std::unique_ptr<PooledSlot>> slot = open_one();
      if (!slot) return fail(Error::database(slot.error().message()));
      std::lock_guard lock(mutex_);
      (*slot)->returned = Clock::now();
      idle_.push_back(std::move(*slot));
      if (++open_ == max_size_) return ok();
    }
  }

  // A free connection, or a new one while fewer than `max_size` exist. Only waiting for a
  // connection to come free takes time (up to the connection time-out); a connection that
  // cannot be opened fails the check-out at once.
  Result<PooledConnection> get() {
    const Clock::time_point deadline = Clock::now() + settings_.connection_timeout;
    std::unique_lock lock(mutex_);
    while (true) {
      if (!idle_.empty()) {
        std::unique_ptr<PooledSlot> slot = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        // The check on check-out: a stale or broken connection is closed and replaced.
        const bool stale = expired(*slot, Clock::now());
        if (!stale && slot->conn.execute("SELECT 1")) {
          return PooledConnection(shared_from_this(), std::move(slot));
        }
        if (!stale) log::warn(kLogTarget, "Replacing a broken database connection");
        slot.reset();
        lock.lock();
        --open_;
        continue;
      }
      if (open_ < max_size_) {
        ++open_;
        lock.unlock();
        Result<std::unique_ptr<PooledSlot>> slot = open_one();
        if (slot) return PooledConnection(shared_from_this(), std::move(*slot));
        lock.lock();
        --open_;
        lock.unlock();
        cv_.notify_one();  // a waiter may try the place this attempt gave back
        return fail(Error::database(slot.error().message()));
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= max_size_) {
        return fail(Error::database("timed out waiting for connection"));
      }
    }
  }

  void put_back(std::unique_ptr<PooledSlot> slot) {
    const Clock::time_point now = Clock::now();
    // A connection left inside a transaction would hold its locks for the next user; closing
    // it rolls the transaction back.
    const bool in_transaction = !slot->conn.autocommit();
    if (in_transaction) log::warn(kLogTarget, "Discarding a database connection left in a transaction");
    std::unique_ptr<PooledSlot> discarded;
    {
      std::lock_guard lock(mutex_);
      if (in_transaction || now - slot->opened >= settings_.max_lifetime) {
        discarded = std::move(slot);
        --open_;
      } else {
        slot->returned = now;
        idle_.push_back(std::move(slot));
      }
    }
    cv_.notify_one();
  }

 private:
  bool expired(const PooledSlot& slot, Clock::time_point now) const {
    return now - slot.opened >= settings_.max_lifetime || now - slot.returned >= settings_.idle_timeout;
  }

  Result<std::unique_ptr<PooledSlot>> open_one() {
    if (names_a_file(name_)) {
      if (Result<void> checked = check_database_file(name_); !checked) return fail(std::move(checked).error());
    }
    Result<sqlite::Connection> conn = sqlite::Connection::open(name_);
    if (!conn) return fail(std::move(conn).error());
    if (Result<void> busy = conn->set_busy_timeout(kBusyTimeout); !busy) return fail(std::move(busy).error());
    const Clock::time_point now = Clock::now();
    return std::make_unique<PooledSlot>(PooledSlot{std::move(*conn), now, now});
  }

  const std::string name_;
  const std::uint32_t max_size_;
  const PoolSettings settings_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PooledSlot>> idle_;
  std::uint32_t open_ = 0;
};

}  // namespace detail

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<detail::ConnectionPool> pool,
                                   std::unique_ptr<detail::PooledSlot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept = default;

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (slot_) pool_->put_back(std::move(slot_));
  pool_.reset();
}

sqlite::Connection& PooledConnection::operator*() const { return slot_->conn; }

// ---- DbConfig and Database ----

Result<fs::path> DbConfig::db_path() const {
  if (path) return *path;
  std::optional<fs::path> dir = paths::data_dir();
  if (!dir) return fail(Error::config("无法确定配置目录"));
  if (std::error_code ec = paths::create_private_dirs(*dir)) {
    return fail(Error::config("无法创建数据目录 " + text::debug_quote(dir->string()) + ": " +
                              Error::os_error_text(ec.value())));
  }
  return *dir / "tarnwick.db";
}

Result<std::shared_ptr<Database>> Database::open(DbConfig config, PoolSettings settings) {
  Result<fs::path> path = config.db_path();
  if (!path) return fail(std::move(path).error());
  if (config.pool_size == 0) return fail(Error::database("创建连接池失败: pool size must be at least 1"));
  if (!config.path) create_private_file(*path);

  auto pool = std::make_shared<detail::ConnectionPool>(path->string(), config.pool_size, settings);
  if (Result<void> filled = pool->fill(); !filled) {
    return fail(Error::database("创建连接池失败: " + filled.error().message()));
  }
  std::shared_ptr<Database> db(new Database(std::move(config), std::move(pool)));

  Result<PooledConnection> conn = db->get_conn();
  if (!conn) return fail(std::move(conn).error());
  // The journal mode is stored in the file, so every later connection of either program uses it.
  if (Result<void> wal = (*conn)->execute_batch("PRAGMA journal_mode=WAL;"); !wal) {
    return fail(std::move(wal).error());
  }
  for (std::string_view statement : kSchema) {
    if (Result<std::int64_t> done = (*conn)->execute(statement); !done) return fail(std::move(done).error());
  }
  log::debug(kLogTarget, "History database opened", [&] { return log::Fields{{"path", path->string()}}; });
  return db;
}

bool is_lock_contention(const Error& error) {
  const int primary = error.code() & 0xff;
  return error.kind() == Error::Kind::Sqlite && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

Result<PooledConnection> Database::get_conn() const {
  Result<PooledConnection> conn = pool_->get();
  if (!conn) return fail(Error::database("获取数据库连接失败: " + conn.error().message()));
  return conn;
}

}  // namespace tarnwick::core
