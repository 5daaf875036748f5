#include "desktop/commands/ports.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/percent_encoding.h"
#include "core/base/text.h"
#include "core/history/records.h"
#include "core/ports/kill.h"
#include "core/settings/categories.h"
#include "core/settings/favorites.h"
#include "core/settings/file.h"
#include "core/settings/watch_list.h"
#include "core/system/proc_table.h"
#include "core/system/subprocess.h"
#include "core/webhook/port_events.h"
#include "core/webhook/service.h"

namespace tarnwick::desktop::commands {

namespace {

constexpr const char* kTarget = "velmora::commands::ports";
constexpr const char* kTimedOut = "进程终止超时";

// The answer of "list_ports": the scan's rows with their favourite, watch and category marks
// (left as the scan made them when the settings could not be read), and their count.
std::string marked_list(std::vector<core::PortView> ports, const core::AppConfig* settings) {
  if (settings) {
    core::FavoritesManager::from_settings(*settings).apply_to_port_views(ports);
    core::WatchManager::from_settings(*settings).apply_to_port_views(ports);
    core::CategoryManager::from_settings(*settings).apply_to_port_views(ports);
  }
  return core::compact_json(core::to_json_with_count(ports));
}

// Velmora itself is refused as the system processes are: ending it would end the caller too.
core::Result<core::TerminationOutcome> end_unless_self(const core::KillTarget& target, bool force) {
  if (target.identity.pid == static_cast<std::uint32_t>(::getpid())) {
    return core::fail(core::Error::permission_denied("cannot terminate velmora itself"));
  }
  return core::end_process(target, force);
}

// Ends the target, records the attempt and announces it: the part both kill commands share.
// `ended_message` is the answer's text when the process ended.
CommandResult end_and_record(Desktop& app, const core::KillTarget& target, bool force, const std::string& ended_message,
                             bool database_first) {
  std::shared_ptr<core::Database> db;
  if (database_first) db = app.resources.database_or_null();
  const auto ended = end_unless_self(target, force);
  // Only the ended process's rows are wrong now; the rest still serve the next list and kill.
  if (ended && ended->exited) app.resources.recent_scan().drop_process(target.identity.pid);
  if (!database_first) db = app.resources.database_or_null();

  const bool success = ended && ended->exited;
  if (db) {
    auto row = core::KillLogEntry::make(target.port, target.identity.pid, target.name, force);
    if (!ended) {
      row = row.with_error(ended.error().to_string());
    } else if (!success) {
      row = row.with_error(kTimedOut);
    }
    // The row waits for a lock that the service holds, as the service's own rows do.
    if (auto written = core::write_waiting_for_lock([&] { return row.insert(*db); }); !written) {
      core::log::error(kTarget, "写入 kill_logs 失败: " + written.error().to_string());
    }
  }
  trigger_port_killed_webhooks(target.port, target.identity.pid, target.name.value_or("unknown"), force, success, db);

  if (!ended) return core::fail("终止失败: " + ended.error().to_string());
  core::OrderedJson out = core::OrderedJson::object();
  out["success"] = success;
  out["message"] = success ? ended_message : std::string(kTimedOut);
  return answer(out);
}

// "file://" and the path with every byte but the unreserved ones and '/' percent-encoded.
std::string file_uri(const std::filesystem::path& absolute) {
  std::string uri = "file://";
  for (const auto& part : absolute.relative_path()) {
    uri += "/" + core::percent_encode(part.string(), core::PercentEncodeSet::Component);
  }
  return uri == "file://" ? uri + "/" : uri;
}

// What xdg-open and the helpers it runs write to their error output until it ends goes to the
// log, not to this process's stderr.
void log_error_output(const std::string& folder, const core::subprocess::WatchedEnd& end) {
  if (end.stderr_text.empty()) return;
  core::log::warn(kTarget, "xdg-open wrote to its error output", {{"folder", folder}, {"stderr", end.stderr_text}});
}

std::string one_decimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

}  // namespace

CommandResult list_ports(Desktop& app) {
  // The background loop scanned at most one tick ago; a scan of its own would repeat that one.
  auto scanned = app.resources.recent_scan().recent();
  if (!scanned) {
    core::log::error(kTarget, "Failed to scan ports: " + scanned.error().to_string());
    return core::fail("扫描端口失败: " + scanned.error().to_string());
  }
  // The three managers read one document: while neither it nor the scan changed, the answer
  // written for the last reader serves this one too.
  auto settings = core::load_shared_settings();
  if (!settings) {
    for (const char* manager : {"FavoritesManager", "WatchManager", "CategoryManager"}) {
      core::log::debug(kTarget, std::string(manager) + " init failed: " + settings.error().to_string());
    }
  }
  const std::shared_ptr<const std::string> text = scanned->answer(settings ? *settings : nullptr, marked_list);
  for (std::size_t i = 0; i < scanned->size() && i < 3; ++i) {
    const core::PortView& view = (*scanned)[i];
    core::log::debug(kTarget, "Port[" + std::to_string(i) + "]: " + std::to_string(view.port) +
                                  " - PID:" + std::to_string(view.process.pid) + " CPU:" + one_decimal(view.cpu_usage) +
                                  "% MEM:" + std::to_string(view.memory_bytes) + "bytes");
  }
  return JsonText{*text};
}

CommandResult kill_port(Desktop& app, std::uint16_t port, bool force) {
  // The loop's last scan names the holder, checked against the kernel's sockets; a port it does
  // not list is looked up afresh, and then that port alone.
  const std::optional<KeptScan> kept = app.resources.recent_scan().kept();
  const std::vector<core::PortView> none;
  const std::vector<core::PortView>& rows = kept ? kept->ports() : none;
  auto found = core::port_holder(rows, port) ? core::current_port_holder(rows, port) : core::find_port_holder(port);
  if (!found) return core::fail("扫描失败: " + found.error().to_string());
  const std::optional<core::KillTarget>& target = *found;
  if (!target) return core::fail("端口 " + std::to_string(port) + " 未找到");
  return end_and_record(app, *target, force, "进程 " + *target->name + " 已终止", true);
}

CommandResult kill_process(Desktop& app, std::uint32_t pid, bool force) {
  // The loop's last scan only lends a port and a name: without one the kill goes on unnamed.
  const std::optional<KeptScan> kept = app.resources.recent_scan().kept();
  const core::KillTarget target = core::process_by_id(kept ? kept->ports() : std::vector<core::PortView>(), pid);
  // An id that names no process is no kill at all: nothing is signalled, recorded or announced.
  // Pids 0 and 1 go on to be refused by the process manager.
  if (target.port == 0 && pid > 1 && !core::read_process_status(pid)) {
    return core::fail("终止失败: " + core::Error::process_not_found(pid).to_string());
  }
  const std::string ended = target.name ? "进程 " + *target.name + " 已终止" : "PID " + std::to_string(pid) + " 已终止";
  return end_and_record(app, target, force, ended, false);
}

CommandResult open_file_location(Desktop&, const std::string& path) {
  using namespace std::chrono_literals;
  // Only a file of this machine: xdg-open would open any address it is given, and a bare
  // argument beginning with '-' would be read as an option.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) {
    return core::fail("打开失败: not an absolute local path: " + core::text::debug_quote(path));
  }
  // Without a program for folders xdg-open fails after the answer, or opens something else;
  // when xdg-mime can tell, the user hears it now. xdg-mime is a script: one that hangs is
  // ended at the bound together with what it started, which shares its group.
  core::subprocess::Options lookup;
  lookup.timeout = 5s;
  lookup.own_process_group = true;
  if (auto handler = core::subprocess::run("xdg-mime", {"query", "default", "inode/directory"}, lookup);
      handler && handler->status.success() && handler->stdout_text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return core::fail("打开失败: 没有可打开文件夹的文件管理器");
  }
  // The file browser is shown the folder that holds the file, as a file:// address.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path().lexically_normal();
  auto started = core::subprocess::spawn_watched(
      "xdg-open", {file_uri(folder)},
      [folder = folder.string()](const core::subprocess::WatchedEnd& end) { log_error_output(folder, end); });
  if (!started) {
    const core::Error& error = started.error();
    return core::fail("打开失败: " + (error.kind() == core::Error::Kind::Io ? core::Error::os_error_text(error.code())
                                                                            : error.to_string()));
  }
  return answer_null();
}

void trigger_port_killed_webhooks(std::uint16_t port, std::uint32_t pid, const std::string& process_name, bool force,
                                  bool success, const std::shared_ptr<core::Database>& db) {
  auto config = core::load_settings();
  if (!config) return;
  core::WebhookService::from_app_config(*config, db)
      .dispatch_background(core::port_killed_event(port, pid, process_name, force, success));
}

}  // namespace tarnwick::desktop::commands
