#include "daemon/startup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/system/descriptor_limit.h"
#include "daemon/daemonize.h"
#include "daemon/service.h"
#include "ipc/service_log.h"
#include "ipc/socket_path.h"

namespace tarnwick::daemon {
namespace {

namespace log = core::log;
constexpr std::string_view kTarget = "tarnwickd";

// The log file when it can be opened now, else standard output for the whole run. Only what
// stands in the log file's place is reported (a symbolic link, a FIFO): someone may be aiming
// the log at a file, or holding the service up.
std::unique_ptr<log::Sink> choose_sink() {
  auto path = ipc::log_file_path();
  if (!path) return log::stdout_sink();
  const int fd = log::open_log_file(*path);
  if (fd < 0) {
    if (log::is_refusal(errno)) {
      std::fputs(log::refusal_report(*path, errno).c_str(), stderr);
      std::fflush(stderr);
    }
    return log::stdout_sink();
  }
  ::close(fd);
  return log::file_sink(*path);
}

// The private folder of a socket outside the runtime directory, made and checked now: a
// socket that no place can hold stops the start instead of leaving the service without it.
core::Result<void> prepare_socket_dir() {
  if (auto ready = ipc::prepare_socket_location(ipc::socket_location()); !ready)
    return core::fail(core::Error::plain(ready.error().to_string()));
  return {};
}

// Detached, standard error is the log file; the process that started the service hears the
// report through `start_report`.
int fail(const core::Error& error, StartReport* start_report = nullptr) {
  const std::string report = error.report();
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  if (start_report != nullptr) start_report->failed(report);
  return 1;
}

// Runs the service loop on a multi-threaded runtime and returns its outcome once it ended;
// the system's error when the runtime cannot be built.
core::Result<void> run_on_runtime(DaemonService& service) {
  std::optional<asio::io_context> runtime;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  auto stop = [&] {
    // Tasks still running (socket server, connections) are dropped rather than awaited.
    work.reset();
    if (runtime) runtime->stop();
    for (auto& worker : workers) worker.join();
  };
  try {
    runtime.emplace();
    work.emplace(runtime->get_executor());
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&runtime] { runtime->run(); });
  } catch (const std::system_error& e) {
    stop();
    return core::fail(core::Error::plain(core::Error::os_error_text(e.code().value())));
  }

  std::future<core::Result<void>> done =
      asio::co_spawn(asio::make_strand(*runtime), service.run(runtime->get_executor()), asio::use_future);
  core::Result<void> outcome = done.get();
  if (outcome) log::info(kTarget, "tarnwickd stopped");
  stop();
  return outcome;
}

}  // namespace

bool has_daemon_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "-d" || arg == "--daemon"; });
}

int run_tarnwickd(const std::vector<std::string>& args) {
  // A client that disappears mid-answer must fail that write, not end the service.
  ::signal(SIGPIPE, SIG_IGN);
  log::Filter filter = log::Filter::from_env(log::kFilterVariable, log::Level::Info);
  if (!log::install(std::move(filter), choose_sink())) {
    std::fputs("Unable to install global subscriber\n", stderr);
    return 1;
  }
  const bool detach = has_daemon_flag(args);
  log::info(kTarget, "tarnwickd starting...");
  // Every client of the socket holds a descriptor: the usual soft limit of 1024 is no bound of
  // the administrator's, and would let a few idle clients crowd everyone out.
  if (auto raised = core::raise_descriptor_limit(); !raised) log::warn(kTarget, raised.error());

  auto loaded = DaemonService::from_config_file();
  if (!loaded) return fail(loaded.error());
  std::unique_ptr<DaemonService> service = std::move(*loaded);
  auto start_report = std::make_shared<StartReport>();
  if (detach) {
    auto detached = service->daemonize();
    if (!detached) return fail(detached.error());
    start_report = std::make_shared<StartReport>(std::move(*detached));
  }
  // Before the PID file, so that a refused start leaves nothing behind; after detaching, so
  // that a detached service reports it in its log like the PID file's refusals.
  if (auto socket_dir = prepare_socket_dir(); !socket_dir) return fail(socket_dir.error(), start_report.get());
  if (auto claimed = service->init(); !claimed) {
    // Asked to run in the background, and the service already does: what was wanted holds.
    if (detach && claimed.error().service_running) {
      log::warn(kTarget, claimed.error().to_string());
      start_report->ready();
      return 0;
    }
    return fail(claimed.error().as_error(), start_report.get());
  }
  // Ready once its socket listens (the service loop says so), so that whoever started it finds
  // it answering; a detached start whose socket cannot listen fails instead.
  service->set_start_report(start_report);

  core::Result<void> outcome = run_on_runtime(*service);
  // The service object goes before the exit, and with it the PID file it created.
  service.reset();
  if (!outcome) return fail(outcome.error(), start_report.get());
  return 0;
}

}  // namespace tarnwick::daemon
