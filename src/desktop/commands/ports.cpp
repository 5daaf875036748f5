#include "desktop/commands/ports.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <asio/post.hpp>

#include "core/history/records.h"
#include "core/ports/scanner.h"
#include "core/settings/categories.h"
#include "core/settings/favorites.h"
#include "core/settings/file.h"
#include "core/settings/watch_list.h"
#include "core/system/proc_table.h"
#include "core/system/subprocess.h"
#include "core/system/terminate.h"
#include "core/webhook/service.h"

namespace tarnwick::desktop::commands {

namespace {

constexpr const char* kTarget = "velmora::commands::ports";
constexpr const char* kTimedOut = "进程终止超时";

// A scanner made for one call: its cache never serves a later one.
core::Result<std::vector<core::PortView>> scan_once() {
  return core::Scanner(core::ScannerSettings{std::chrono::seconds(2), true}).scan();
}

const char* flag(bool value) { return value ? "true" : "false"; }

std::shared_ptr<core::Database> database_or_null(App& app) {
  auto db = app.state.database();
  return db ? *db : nullptr;
}

// Applies the marks of one manager, or goes on without them when the settings cannot be read.
template <typename Manager>
void apply_marks(std::vector<core::PortView>& ports, const char* name) {
  auto manager = Manager::load();
  if (!manager) {
    core::log::debug(kTarget, std::string(name) + " init failed: " + manager.error().to_string());
    return;
  }
  manager->apply_to_port_views(ports);
}

struct KillTarget {
  core::ProcessIdentity identity;
  std::uint16_t port = 0;
  std::optional<std::string> name;
};

// Ends the target, records the attempt and announces it: the part both kill commands share.
// `ended_message` is the answer's text when the process ended.
CommandResult end_process(App& app, const KillTarget& target, bool force, const std::string& ended_message,
                          bool database_first) {
  std::shared_ptr<core::Database> db;
  if (database_first) db = database_or_null(app);
  const auto policy = force ? core::TerminationPolicy::force(kKillWait) : core::TerminationPolicy::graceful(kKillWait);
  const auto ended = core::ProcessManager::terminate_and_wait(target.identity, policy);
  if (!database_first) db = database_or_null(app);

  const bool success = ended && ended->exited;
  if (db) {
    auto row = core::KillLogEntry::make(target.port, target.identity.pid, target.name, force);
    if (!ended) {
      row = row.with_error(ended.error().to_string());
    } else if (!success) {
      row = row.with_error(kTimedOut);
    }
    if (auto written = row.insert(*db); !written) {
      core::log::error(kTarget, "写入 kill_logs 失败: " + written.error().to_string());
    }
  }
  trigger_port_killed_webhooks(target.port, target.identity.pid, target.name.value_or("unknown"), force, success, db);

  if (!ended) return "终止失败: " + ended.error().to_string();
  core::OrderedJson out = core::OrderedJson::object();
  out["success"] = success;
  out["message"] = success ? ended_message : std::string(kTimedOut);
  return answer(out);
}

std::string one_decimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

}  // namespace

CommandResult list_ports(App&) {
  core::log::debug(kTarget, "Command: list_ports");
  auto scanned = scan_once();
  if (!scanned) {
    core::log::error(kTarget, "Failed to scan ports: " + scanned.error().to_string());
    return "扫描端口失败: " + scanned.error().to_string();
  }
  std::vector<core::PortView>& ports = *scanned;
  apply_marks<core::FavoritesManager>(ports, "FavoritesManager");
  apply_marks<core::WatchManager>(ports, "WatchManager");
  apply_marks<core::CategoryManager>(ports, "CategoryManager");
  for (std::size_t i = 0; i < ports.size() && i < 3; ++i) {
    const core::PortView& view = ports[i];
    core::log::debug(kTarget, "Port[" + std::to_string(i) + "]: " + std::to_string(view.port) +
                                  " - PID:" + std::to_string(view.process.pid) + " CPU:" + one_decimal(view.cpu_usage) +
                                  "% MEM:" + std::to_string(view.memory_bytes) + "bytes");
  }
  return answer(core::to_json_with_count(ports));
}

CommandResult kill_port(App& app, std::uint16_t port, bool force) {
  core::log::debug(kTarget, "Command: kill_port " + std::to_string(port) + " (force: " + flag(force) + ")");
  auto scanned = scan_once();
  if (!scanned) return "扫描失败: " + scanned.error().to_string();
  const core::PortView* entry = nullptr;
  for (const core::PortView& view : *scanned) {
    if (view.port == port) {
      entry = &view;
      break;
    }
  }
  if (entry == nullptr) return "端口 " + std::to_string(port) + " 未找到";
  // The process as scanned, so that a newcomer given its id since is never signalled.
  const KillTarget target{{entry->process.pid, entry->process.start_time}, port, entry->process.name};
  return end_process(app, target, force, "进程 " + entry->process.name + " 已终止", true);
}

CommandResult kill_process(App& app, std::uint32_t pid, bool force) {
  core::log::debug(kTarget, "Command: kill_process " + std::to_string(pid) + " (force: " + flag(force) + ")");
  KillTarget target;
  target.identity.pid = pid;
  bool found = false;
  if (auto scanned = scan_once()) {
    for (const core::PortView& view : *scanned) {
      if (view.process.pid == pid) {
        target.identity.start_time = view.process.start_time;
        target.port = view.port;
        target.name = view.process.name;
        found = true;
        break;
      }
    }
  }
  // A process that holds no port is taken as it runs now.
  if (!found) {
    if (const auto status = core::read_process_status(pid)) target.identity.start_time = status->start_time;
  }
  const std::string ended = target.name ? "进程 " + *target.name + " 已终止" : "PID " + std::to_string(pid) + " 已终止";
  return end_process(app, target, force, ended, false);
}

CommandResult open_file_location(App& app, std::string path) {
  using namespace std::chrono_literals;
  core::log::debug(kTarget, "Command: open_file_location " + path);
  // The file browser is shown the folder that holds the file.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  // Without a program for folders xdg-open fails after the answer, or opens something else;
  // when xdg-mime can tell, the user hears it now.
  if (auto handler = core::subprocess::run("xdg-mime", {"query", "default", "inode/directory"}, {{}, 5s});
      handler && handler->status.success() && handler->stdout_text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return core::fail("打开失败: 没有可打开文件夹的文件管理器");
  }
  auto started = core::subprocess::Child::spawn("xdg-open", {folder.string()});
  if (!started) {
    const core::Error& error = started.error();
    return core::fail("打开失败: " + (error.kind() == core::Error::Kind::Io ? core::Error::os_error_text(error.code())
                                                                            : error.to_string()));
  }
  // What xdg-open and the helpers it runs write goes to the log, not to this process's stderr.
  asio::post(app.runtime, [opener = std::move(*started), folder = folder.string()]() mutable {
    const core::subprocess::Output out = opener.wait(30s);
    if (!out.status.success()) {
      core::log::error(kTarget, "xdg-open failed",
                       {{"folder", folder}, {"status", out.status.code_or_minus_one()}, {"stderr", out.stderr_text}});
    } else if (!out.stderr_text.empty()) {
      core::log::warn(kTarget, "xdg-open wrote to its error output", {{"folder", folder}, {"stderr", out.stderr_text}});
    }
  });
  return answer_null();
}

void trigger_port_killed_webhooks(std::uint16_t port, std::uint32_t pid, const std::string& process_name, bool force,
                                  bool success, const std::shared_ptr<core::Database>& db) {
  auto config = core::load_settings();
  if (!config) return;
  const core::WebhookService service = core::WebhookService::from_app_config(*config, db);
  if (service.senders().empty()) return;
  service.dispatch_background(core::WebhookEvent::make(core::WebhookEventType::PortKilled, port)
                                  .with_process(pid, process_name)
                                  .with_extra({{"force", force}, {"success", success}}));
}

}  // namespace tarnwick::desktop::commands
