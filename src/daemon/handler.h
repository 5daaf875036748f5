#pragma once

#include <memory>
#include <optional>

#include "daemon/ports_cache.h"
#include "daemon/webhook_slot.h"
#include "ipc/broadcast.h"
#include "ipc/server.h"

namespace tarnwick::daemon {

// The service's answers on its socket: "subscribe", "list" (from the port cache) and "kill"
// of a cached port, then announced. A kill ends the cached holder while it holds the port, or
// whoever took the port over from it; a cached holder that has ended since (its id perhaps
// reused) while nobody took the port counts as ended, and nothing is signalled. A port the
// cache does not list is not found, even when something has opened it since the last refresh,
// and a cached holder that still runs but serves the port no more is left alone. Shares the
// cache and the webhook slot with the service; safe to call from several connections at once.
class DaemonIpcHandler : public ipc::RequestHandler {
 public:
  DaemonIpcHandler(std::shared_ptr<const PortsCache> ports_cache, ipc::NotificationChannel notify_tx,
                   std::shared_ptr<const WebhookSlot> webhooks);

  std::optional<ipc::JsonRpcResponse> handle(ipc::JsonRpcRequest request) override;

 private:
  ipc::JsonRpcResponse kill(const ipc::JsonRpcRequest& request);

  std::shared_ptr<const PortsCache> ports_cache_;
  ipc::NotificationChannel notify_tx_;
  std::shared_ptr<const WebhookSlot> webhooks_;
};

}  // namespace tarnwick::daemon
