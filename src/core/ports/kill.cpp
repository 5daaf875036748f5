#include "core/ports/kill.h"

#include "core/ports/scanner.h"
#include "core/system/proc_table.h"

namespace tarnwick::core {

namespace {

KillTarget target_of(const PortView& view) {
  return KillTarget{{view.process.pid, view.process.start_time}, view.port, view.process.name};
}

}  // namespace

std::optional<KillTarget> port_holder(const std::vector<PortView>& ports, std::uint16_t port) {
  for (const PortView& view : ports) {
    if (view.port == port) return target_of(view);
  }
  return std::nullopt;
}

Result<std::optional<KillTarget>> find_port_holder(std::uint16_t port) {
  auto holder = scan_port(port);
  if (!holder) return fail(std::move(holder).error());
  if (!*holder) return std::optional<KillTarget>();
  return std::optional(target_of(**holder));
}

KillTarget process_by_id(const std::vector<PortView>& ports, std::uint32_t pid) {
  for (const PortView& view : ports) {
    if (view.process.pid == pid) return target_of(view);
  }
  KillTarget target;
  target.identity.pid = pid;
  if (const auto status = read_process_status(pid)) target.identity.start_time = status->start_time;
  return target;
}

Result<TerminationOutcome> end_process(const KillTarget& target, bool force) {
  const TerminationPolicy policy = force ? TerminationPolicy::force(kKillWait) : TerminationPolicy::graceful(kKillWait);
  return ProcessManager::terminate_and_wait(target.identity, policy);
}

}  // namespace tarnwick::core
