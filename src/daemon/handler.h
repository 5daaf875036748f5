#pragma once

#include <memory>
#include <optional>

#include "daemon/ports_cache.h"
#include "daemon/webhook_slot.h"
#include "ipc/broadcast.h"
#include "ipc/server.h"

namespace tarnwick::daemon {

// The service's answers on its socket: "subscribe", "list" (from the port cache) and "kill"
// (ends the process that held a cached port when it was scanned, then announces it; one that
// has gone since, its id perhaps reused, counts as ended and nothing is signalled). Shares the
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
