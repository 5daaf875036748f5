/*
 * Two independent probes: one blocks for a complete reply, the other awaits a mere connection.
 */
#include "ipc/probe.h"

#include "ipc/client.h"
#include "ipc/pid_file.h"

namespace tarnwick::ipc {

bool probe_daemon_ipc() {
  auto answer = IpcClient().list_blocking(kProbeLimit);
  return answer && !answer->error().has_value();
}

asio::awaitable<bool> is_service_running() {
  auto pid_file = PidFile::make();
  if (!pid_file) co_return false;
  auto recorded = pid_file->read();
  // Both layers of `recorded` must hold a value before `**recorded`; a failure here skips the
  // socket.
  if (!recorded || !*recorded || !PidFile::service_process(**recorded)) co_return false;
  co_return (co_await IpcClient().accepts(kProbeLimit)).has_value();
}

}  // namespace tarnwick::ipc
