#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/history/database.h"
#include "core/ports/models.h"
#include "core/ports/scan_gate.h"
#include "core/settings/records.h"
#include "core/system/subprocess.h"
#include "daemon/daemonize.h"
#include "daemon/history_writer.h"
#include "daemon/ports_cache.h"
#include "daemon/webhook_slot.h"
#include "ipc/broadcast.h"
#include "ipc/jsonrpc.h"
#include "ipc/pid_file.h"
#include "ipc/server.h"

namespace tarnwick::daemon {

// The shortest refresh period. A settings value of 0 s would make the timer fire
// continuously; it is raised to this instead.
inline constexpr std::chrono::milliseconds kMinRefreshPeriod{100};
// The longest: far beyond any useful interval, and safely inside the timer's range.
inline constexpr std::chrono::hours kMaxRefreshPeriod{24 * 365};
// After the history database failed to open, it is tried again this often (off the service
// loop), so that a repaired (or removed) file is used again without a restart.
inline constexpr std::chrono::seconds kDatabaseRetry{5};

// The refresh timer's period for a settings value, kept between the two limits above.
std::chrono::milliseconds refresh_period(core::Seconds refresh_interval);

// Why the socket server could not start: the socket it was to listen on, and the reason.
struct SocketRefusal {
  std::filesystem::path socket;
  ipc::IpcError reason;
};

// The background service: its settings, PID file, scanner, port cache, webhooks, history
// database and the senders into its socket server.
//
// Threads and the fields they touch:
// - the main thread: `pid_file_`, in `init` before the loop runs and when the object goes after
//   it ended;
// - the loop task, on its strand: `ipc_shutdown_tx_`, `ipc_finished_` (the pointer) and, in
//   `start_ipc_server`, `notify_tx_`; `start_report_` (the pointer; the report itself is said
//   once, from the loop task or the main thread, whichever comes first);
// - the loop's blocking pool, one step at a time because the loop awaits each (a refresh, a
//   reload, `reopen_database`, `rebuild_webhooks`; never two at once, never beside the strand's
//   own steps): `app_config_`, `ports_scanner_`, `database_`, `last_fingerprint_` (atomic, so
//   tests may read it), and sends on `notify_tx_`;
// - the socket server's threads: `ports_cache_` and `webhook_service_` through the handler,
//   each behind its own lock, and the notification channel (thread-safe);
//   `*ipc_finished_` is set by the server's task (atomic);
// - webhook workers: only the webhook service and database handle they were given, no field;
// - the history writer's thread: only its own queue, the database handles queued with the
//   rows and the database its opens give; the refresh hands rows over and takes an opened
//   database through `history_writer_`, which has its own lock;
// - `stopping_` is cancelled by the signal listener on the strand and read by the scans on
//   the pool (thread-safe).
class DaemonService {
 public:
  // Loads the settings file; its errors unchanged.
  static core::Result<std::unique_ptr<DaemonService>> from_config_file();
  explicit DaemonService(core::AppConfig config);
  DaemonService(const DaemonService&) = delete;
  DaemonService& operator=(const DaemonService&) = delete;

  // Detaches into the background with the log file as standard output and error; only the
  // detached process returns, and only on success, with the report it owes the process that
  // started it (which waits for it). Call before any thread exists.
  core::Result<StartReport> daemonize() const;
  // Claims the PID file; the guard removes it when the service object goes. Fails with the PID
  // file's error, which says whether a running service holds the file.
  ipc::PidResult<void> init();
  // The service loop: webhooks, signals, the socket server, the history database (opened
  // beside the loop), then refreshes on the interval until SIGTERM or SIGINT, reloading on
  // SIGHUP. Must run on a strand; `runtime` runs the socket server's tasks.
  asio::awaitable<core::Result<void>> run(asio::any_io_executor runtime);

  // One refresh: scans (blocking) and records the result. Fails with the scan's error, which
  // changes nothing; a scan cut short by a stop changes nothing either and is no failure.
  core::Result<void> refresh_ports();
  // What a refresh does with a scan result: the cache first, then fingerprint, notifications,
  // history rows and webhooks for opened and closed ports.
  void record_scan(std::vector<core::PortView> scanned);

  // Reloads the settings, rebuilds the scanner, reopens the database and rebuilds the webhooks.
  // Blocking. On failure nothing changes.
  core::Result<void> reload_config();
  // Opens the history database afresh; none when it cannot be opened, which is logged as an
  // error with its cause (webhooks still go out, without their delivery rows, and no port
  // history is written until a later open succeeds). The open fails at once for a file that
  // cannot be opened; it is then tried again every `kDatabaseRetry` on the history writer's
  // thread. Blocking.
  void reopen_database();
  // Takes up a database that a retry opened, and rebuilds the webhooks so that their
  // deliveries are logged too.
  void retry_database();
  // Builds the webhook senders from the settings and the current database and puts them in
  // place of the old ones.
  void rebuild_webhooks();
  // Creates the socket server, runs it on a task of `runtime` and waits until its socket
  // listens: none then, or why it could not. A failure after that is logged by the task, and
  // the refreshes go on without the socket.
  asio::awaitable<std::optional<SocketRefusal>> start_ipc_server(const asio::any_io_executor& runtime);
  // Whom `run` tells that the service is ready once its socket listens. A detached start that
  // someone awaits fails instead when the socket cannot listen; a start in the foreground goes
  // on without it.
  void set_start_report(std::shared_ptr<StartReport> report) { start_report_ = std::move(report); }
  // Where the refresh sends its notifications (the socket server's channel).
  void set_notify_sender(ipc::NotificationChannel sender) { notify_tx_ = std::move(sender); }

  const core::AppConfig& app_config() const { return app_config_; }
  const std::shared_ptr<PortsCache>& ports_cache() const { return ports_cache_; }
  std::uint64_t last_fingerprint() const { return last_fingerprint_.load(); }
  const std::shared_ptr<core::Database>& database() const { return database_; }
  const std::shared_ptr<WebhookSlot>& webhook_service() const { return webhook_service_; }
  HistoryWriter& history_writer() { return history_writer_; }

 private:
  asio::awaitable<void> shutdown(asio::thread_pool& blocking);

  core::AppConfig app_config_;
  std::optional<ipc::PidFile> pid_file_;
  // Cancelled by SIGTERM or SIGINT as it arrives: the scan under way then kills its tools and
  // records nothing, and no later scan runs them.
  core::subprocess::Cancellation stopping_;
  // Runs the tools only when the kernel's socket tables or the holders changed; a reload starts
  // it afresh.
  std::unique_ptr<core::GatedScanner> ports_scanner_;
  std::shared_ptr<PortsCache> ports_cache_ = std::make_shared<PortsCache>();
  std::shared_ptr<WebhookSlot> webhook_service_ = std::make_shared<WebhookSlot>();
  std::atomic<std::uint64_t> last_fingerprint_;
  std::optional<ipc::Broadcast<ipc::ShutdownSignal>> ipc_shutdown_tx_;
  std::optional<ipc::NotificationChannel> notify_tx_;
  std::shared_ptr<core::Database> database_;
  HistoryWriter history_writer_;
  // Set by the socket server's task when it has ended (socket file removed).
  std::shared_ptr<std::atomic<bool>> ipc_finished_;
  // Told by the loop that the service is ready, or left to the main thread to say why not.
  std::shared_ptr<StartReport> start_report_;
};

}  // namespace tarnwick::daemon
