#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/history/database.h"
#include "desktop/command.h"

// Listing the listening ports and ending the processes that hold them.
namespace tarnwick::desktop::commands {

// Every entry of the last scan, with its favourite, watch and category marks, and their count:
// the background loop's scan while it is younger than `Resources::kScanKept`, less the rows of
// the processes that kills have ended since, else a scan of its own. The answer is written once
// per scan and settings document and shared by the calls that follow (`KeptScan::answer`).
CommandResult list_ports(Desktop& app);
// Ends the process that holds `port` (SIGKILL when `force`, else SIGTERM), waiting up to
// `core::kKillWait`; logs the attempt in `kill_logs` and announces it to the webhooks. The
// holder is the first entry on `port` of the background loop's kept scan, confirmed by the
// kernel's sockets (`core::current_port_holder`: passed over for the process that took the
// port over from it; when it has ended and nobody serves the port, the kill counts it as ended
// and signals nobody); a port the kept scan does not list is looked up alone
// (`core::find_port_holder`). The ended process's rows leave the kept scan; the rest stay.
// Blocks for up to the wait, so the command runs on the pool for kills, `Lane::Kills`.
CommandResult kill_port(Desktop& app, std::uint16_t port, bool force);
// The same for a process given by its id, whether or not it holds a port; the kept scan lends
// the port and the name of its first entry (port 0 and no name without one), and no scan runs.
CommandResult kill_process(Desktop& app, std::uint32_t pid, bool force);
// Shows the folder that holds `path` in the file browser. Asks xdg-mime first whether a file
// manager opens folders, waiting up to 5 s for its answer (so the command runs on the pool for
// waiting work, `Lane::Waits`), then starts xdg-open without waiting for it to end.
CommandResult open_file_location(Desktop& app, const std::string& path);

// Hands a "port.killed" event to the configured webhooks in the background; silent about
// every failure (unreadable settings, no webhook).
void trigger_port_killed_webhooks(std::uint16_t port, std::uint32_t pid, const std::string& process_name, bool force,
                                  bool success, const std::shared_ptr<core::Database>& db);

}  // namespace tarnwick::desktop::commands
