#include "ipc/probe.h"

#include "ipc/client.h"

namespace tarnwick::ipc {

asio::awaitable<bool> is_daemon_ipc_connected() {
  auto answer = co_await IpcClient().list(kProbeLimit);
  co_return answer && !answer->error().has_value();
}

bool probe_daemon_ipc() {
  auto answer = IpcClient().list_blocking(kProbeLimit);
  return answer && !answer->error().has_value();
}

}  // namespace tarnwick::ipc
