#include "daemon/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>

#include "core/announce/port_changes.h"
#include "core/base/file_read.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/ports/kill.h"
#include "core/settings/file.h"
#include "daemon/daemonize.h"
#include "daemon/fingerprint.h"
#include "daemon/handler.h"
#include "daemon/signal.h"
#include "ipc/service_log.h"

namespace tarnwick::daemon {
namespace {

namespace log = core::log;
using asio::experimental::as_tuple;
using nlohmann::json;

constexpr std::string_view kTarget = "tarnwick_daemon::service";
// Scans and reloads block; two threads keep them off the socket threads.
constexpr std::size_t kBlockingThreads = 2;
// How long the shutdown waits for the socket server to close its connections and remove the
// socket file: a connection may be in the middle of a kill's wait.
constexpr auto kIpcStopWait = core::kKillWait + std::chrono::seconds(1);

std::unique_ptr<core::GatedScanner> ports_scanner(const core::AppConfig& config,
                                                  const core::subprocess::Cancellation& stopping) {
  // Every refresh must see the machine as it is now, so the service never caches scans.
  return std::make_unique<core::GatedScanner>(
      core::Scanner(core::ScannerSettings{std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::min<core::Seconds>(config.scan.cache_ttl, kMaxRefreshPeriod)),
                                          false},
                    core::real_clock(), stopping));
}

// Runs blocking `work` on `pool` and resumes the caller on its own executor.
template <typename Work>
asio::awaitable<core::Result<void>> on_pool(asio::thread_pool& pool, Work work) {
  co_return co_await asio::co_spawn(
      pool, [work = std::move(work)]() mutable -> asio::awaitable<core::Result<void>> { co_return work(); },
      asio::use_awaitable);
}

json port_event(const core::PortView& view) {
  return {{"pid", view.process.pid}, {"port", view.port}, {"process", view.process.name}};
}

// The history database in its default place; none when it cannot be opened, which is logged
// with its cause.
std::shared_ptr<core::Database> open_history_database() {
  auto db = core::Database::open(core::DbConfig{std::nullopt, 5});
  if (db) return std::move(*db);
  log::error(kTarget, "Failed to open history database: " + db.error().to_string());
  return nullptr;
}

// The socket server's one word on its start: none once it listens, or why it could not.
using StartChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::optional<ipc::IpcError>)>;

std::vector<std::uint64_t> port_numbers(const std::vector<const core::PortView*>& views) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(views.size());
  for (const core::PortView* view : views) numbers.push_back(view->port);
  return numbers;
}

}  // namespace

std::chrono::milliseconds refresh_period(core::Seconds refresh_interval) {
  if (refresh_interval >= kMaxRefreshPeriod) return kMaxRefreshPeriod;
  return std::max<std::chrono::milliseconds>(refresh_interval, kMinRefreshPeriod);
}

core::Result<std::unique_ptr<DaemonService>> DaemonService::from_config_file() {
  auto config = core::load_settings();
  if (!config) return core::fail(std::move(config).error());
  return std::make_unique<DaemonService>(std::move(*config));
}

DaemonService::DaemonService(core::AppConfig config)
    : app_config_(std::move(config)),
      ports_scanner_(ports_scanner(app_config_, stopping_)),
      last_fingerprint_(kNoFingerprint) {}

core::Result<StartReport> DaemonService::daemonize() const {
  auto path = ipc::log_file_path();
  if (!path) return core::fail(path.error().as_error());
  const std::string quoted = core::text::debug_quote(path->native());
  const int log_fd = log::open_log_file(*path);
  if (log_fd < 0) {
    return core::fail(
        core::Error::plain(core::regular_file_error_text(errno)).context("Failed to open log file: " + quoted));
  }
  const int clone_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
  if (clone_fd < 0) {
    const int clone_errno = errno;
    ::close(log_fd);
    return core::fail(core::Error::plain(core::Error::os_error_text(clone_errno))
                          .context("Failed to clone log file handle: " + quoted));
  }
  auto detached = daemon::daemonize(DaemonizeOptions{"/", 027, log_fd, clone_fd, *path});
  ::close(log_fd);
  ::close(clone_fd);
  if (!detached) return core::fail(std::move(detached).error().context("Failed to daemonize"));
  log::info(kTarget, "Daemonized successfully, PID: " + std::to_string(::getpid()));
  return std::move(*detached);
}

ipc::PidResult<void> DaemonService::init() {
  auto pid_file = ipc::PidFile::make();
  if (!pid_file) return core::fail(std::move(pid_file).error());
  if (auto created = pid_file->create(); !created) return core::fail(std::move(created).error());
  pid_file_.emplace(std::move(*pid_file));
  log::info(kTarget, "Daemon service initialized, PID: " + std::to_string(::getpid()));
  return {};
}

core::Result<void> DaemonService::refresh_ports() {
  retry_database();
  auto scanned = ports_scanner_->scan(app_config_.scan.cache_enabled);
  if (!scanned) return stopping_.cancelled() ? core::ok() : core::fail(scanned.error());
  record_scan(std::move(*scanned));
  return {};
}

void DaemonService::record_scan(std::vector<core::PortView> scanned) {
  const std::shared_ptr<const PortsSnapshot> previous = ports_cache_->get();
  // The cache takes the scan before anyone is told of it, so that a client that answers a
  // notification with "list" finds what it was told. An unchanged list keeps its snapshot,
  // and with it the "list" answer already written.
  std::shared_ptr<const PortsSnapshot> current = previous;
  if (scanned != previous->ports()) {
    current = std::make_shared<const PortsSnapshot>(std::move(scanned));
    ports_cache_->replace(current);
  }
  const std::vector<core::PortView>& ports = current->ports();
  const std::uint64_t fingerprint = port_fingerprint(ports);
  const std::uint64_t old_fingerprint = last_fingerprint_.exchange(fingerprint);
  if (old_fingerprint == kNoFingerprint)
    log::info(kTarget, "Initial port snapshot captured", {{"count", ports.size()}});

  if (old_fingerprint != fingerprint) {
    core::PortChanges changes;
    if (old_fingerprint != kNoFingerprint) changes = core::detect_port_changes(previous->ports(), ports);
    if (notify_tx_) {
      // One refresh's notifications go out together, so that each subscriber's share of the
      // channel holds all of them.
      std::vector<ipc::JsonRpcRequest> notifications;
      // The whole list is built only for someone who takes it.
      if (ipc::selected(*notify_tx_, "ports_updated")) {
        notifications.push_back(ipc::JsonRpcRequest::notification(
            "ports_updated", {{"count", ports.size()}, {"ports", core::to_generic(core::to_json(ports))}}));
      }
      for (const core::PortView* view : changes.opened) {
        notifications.push_back(ipc::JsonRpcRequest::notification("port_opened", port_event(*view)));
      }
      for (const core::PortView* view : changes.closed) {
        notifications.push_back(ipc::JsonRpcRequest::notification("port_closed", port_event(*view)));
      }
      ipc::send_notifications(*notify_tx_, std::move(notifications));
    }
    if (!changes.empty()) {
      const std::shared_ptr<const core::WebhookService> webhooks = webhook_service_->get();
      core::PortHistorySink rows;
      HistoryWriter::Batch batch;
      if (database_) rows = [&batch](core::PortHistoryEntry row) { batch.push_back(std::move(row)); };
      core::announce_port_changes(changes, webhooks.get(), rows);
      // The rows go to the writer's thread as one batch: a locked database must not hold up the
      // notifications, the webhooks or the cache, and what one refresh found always fits.
      history_writer_.enqueue(database_, std::move(batch));
      log::info(kTarget, "Ports changed", {{"opened", changes.opened.size()}, {"closed", changes.closed.size()}});
      if (log::enabled(log::Level::Debug, kTarget)) {
        log::debug(kTarget, "Ports changed detail",
                   {{"opened_ports", port_numbers(changes.opened)}, {"closed_ports", port_numbers(changes.closed)}});
      }
    }
  }

  if (log::enabled(log::Level::Debug, kTarget))
    log::debug(kTarget, "Refreshed " + std::to_string(ports.size()) + " ports");
}

core::Result<void> DaemonService::reload_config() {
  auto config = core::load_settings();
  if (!config) return core::fail(std::move(config).error());
  app_config_ = std::move(*config);
  ports_scanner_ = ports_scanner(app_config_, stopping_);
  reopen_database();
  rebuild_webhooks();
  log::info(kTarget, "Configuration reloaded");
  return {};
}

void DaemonService::reopen_database() {
  // Without a database webhooks still go out; only their delivery rows and the port history
  // are missing until a later open succeeds. The later opens run on the history writer's
  // thread, so that a file that cannot be opened never holds up the refreshes or a signal.
  database_ = open_history_database();
  if (database_) {
    history_writer_.cancel_retry();
  } else {
    history_writer_.retry_open(open_history_database, kDatabaseRetry);
  }
}

void DaemonService::retry_database() {
  std::shared_ptr<core::Database> db = history_writer_.take_reopened();
  if (!db) return;
  database_ = std::move(db);
  log::info(kTarget, "History database reopened");
  rebuild_webhooks();
}

void DaemonService::rebuild_webhooks() {
  auto webhooks =
      std::make_shared<const core::WebhookService>(core::WebhookService::from_app_config(app_config_, database_));
  log::info(kTarget, "Webhook service loaded", {{"webhooks", webhooks->senders().size()}});
  webhook_service_->replace(std::move(webhooks));
}

asio::awaitable<std::optional<SocketRefusal>> DaemonService::start_ipc_server(const asio::any_io_executor& runtime) {
  auto server = std::make_shared<ipc::IpcServer>();
  ipc_shutdown_tx_ = server->shutdown_sender();
  notify_tx_ = server->notification_sender();
  auto handler = std::make_shared<DaemonIpcHandler>(ports_cache_, *notify_tx_, webhook_service_);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  ipc_finished_ = finished;
  // The server's task says once whether the socket listens; the loop waits for that word.
  auto started = std::make_shared<StartChannel>(co_await asio::this_coro::executor, 1);
  asio::co_spawn(
      runtime,
      [server, handler, finished, started]() -> asio::awaitable<void> {
        bool listening = false;
        auto outcome = co_await server->run(handler, [&listening, &started] {
          listening = true;
          started->try_send(asio::error_code{}, std::nullopt);
        });
        if (!outcome && !listening) {
          started->try_send(asio::error_code{}, outcome.error());
        } else if (!outcome) {
          log::error(kTarget, "IPC server stopped unexpectedly: " + outcome.error().to_string());
        }
        finished->store(true);
      },
      asio::detached);
  auto [ec, refused] = co_await started->async_receive(as_tuple(asio::use_awaitable));
  if (ec) co_return SocketRefusal{server->socket_path(), ipc::IpcError::io(ec)};
  if (refused) co_return SocketRefusal{server->socket_path(), std::move(*refused)};
  co_return std::nullopt;
}

asio::awaitable<core::Result<void>> DaemonService::run(asio::any_io_executor runtime) {
  log::info(kTarget, "Daemon service starting...");
  asio::thread_pool blocking(kBlockingThreads);
  // The webhooks go out from the first answer on; their delivery rows come once the database
  // is taken up.
  (void)co_await on_pool(blocking, [this] {
    rebuild_webhooks();
    return core::ok();
  });

  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  auto watcher = SignalWatcher::create(strand, [stopping = stopping_](ServiceSignal signal) {
    if (signal == ServiceSignal::Shutdown) stopping.cancel();
  });
  if (!watcher) co_return core::fail(std::move(watcher).error());
  if (std::optional<SocketRefusal> refused = co_await start_ipc_server(runtime)) {
    // Whoever started the service in the background waits for a service that answers: it
    // hears why there is none, once the service and its PID file are gone.
    if (start_report_ && start_report_->awaited()) {
      co_await shutdown(blocking);
      co_return core::fail(core::Error::plain("Cannot listen on the socket " +
                                              core::text::debug_quote(refused->socket.native()) + ": " +
                                              refused->reason.detail()));
    }
    // In the foreground the refreshes go on without the socket.
    log::error(kTarget, "IPC server stopped unexpectedly: " + refused->reason.to_string());
  }
  // Whoever started the service may use it now.
  if (start_report_) start_report_->ready();
  // Opened on the history writer's thread, as a database that failed to open is opened again:
  // another program holding it locked holds up neither the socket nor the refreshes. A refresh
  // takes it up once it opened.
  history_writer_.open_soon(open_history_database, kDatabaseRetry);

  // The period stays as it was at the start; a reload does not change it.
  const std::chrono::milliseconds period = refresh_period(app_config_.scan.refresh_interval);
  std::minstd_rand coin(std::random_device{}());
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    std::optional<ServiceSignal> signal;
    const auto now = std::chrono::steady_clock::now();
    bool tick = now >= next_tick;
    // Both due: a coin picks, so that neither a due tick nor a pending signal starves the other.
    if (tick && (*watcher)->pending() && coin() % 2 == 0) tick = false;
    if (!tick) {
      signal = co_await (*watcher)->wait_until(next_tick);
      if (!signal) continue;  // the tick is due
    }

    if (tick) {
      // A late tick delays the ones after it by a full period rather than firing in a burst.
      next_tick = std::max(next_tick, now) + period;
      auto refreshed = co_await on_pool(blocking, [this] { return refresh_ports(); });
      // The scanner logs the first failure and the recovery; a failing tick repeats neither.
      if (!refreshed) log::debug(kTarget, "Failed to refresh ports: " + refreshed.error().to_string());
    } else if (*signal == ServiceSignal::Shutdown) {
      log::info(kTarget, "Received shutdown signal");
      break;
    } else {
      log::info(kTarget, "Reloading configuration...");
      auto reloaded = co_await on_pool(blocking, [this] { return reload_config(); });
      if (!reloaded) log::error(kTarget, "Failed to reload config: " + reloaded.error().to_string());
    }
  }
  co_await shutdown(blocking);
  co_return core::ok();
}

asio::awaitable<void> DaemonService::shutdown(asio::thread_pool& blocking) {
  log::info(kTarget, "Shutting down daemon service...");
  if (auto shutdown_tx = std::exchange(ipc_shutdown_tx_, std::nullopt)) {
    shutdown_tx->send(ipc::ShutdownSignal{});
    // The socket file must be gone before the process reports that it stopped; the server
    // closes its connections and removes it within moments.
    asio::steady_timer poll(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + kIpcStopWait;
    while (ipc_finished_ && !ipc_finished_->load() && std::chrono::steady_clock::now() < deadline) {
      poll.expires_after(std::chrono::milliseconds(5));
      (void)co_await poll.async_wait(as_tuple(asio::use_awaitable));
    }
  }
  // Rows still queued get a short while to reach the database; the rest are logged.
  (void)co_await on_pool(blocking, [this] {
    history_writer_.stop(kHistoryStopWait);
    return core::ok();
  });
  log::info(kTarget, "Daemon service stopped");
}

}  // namespace tarnwick::daemon
