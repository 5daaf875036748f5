#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/webhook/service.h"

namespace tarnwick::daemon {

// The current webhook service, replaced whole by `DaemonService::rebuild_webhooks` (on the
// service loop's blocking pool) and read by the refresh (same pool) and the request handler
// (socket server threads). The lock is held only to take or swap the pointer; deliveries under
// way keep the service they started with.
class WebhookSlot {
 public:
  WebhookSlot() : service_(std::make_shared<const core::WebhookService>()) {}

  std::shared_ptr<const core::WebhookService> get() const {
    std::shared_lock lock(mutex_);
    return service_;
  }
  void replace(std::shared_ptr<const core::WebhookService> service) {
    std::unique_lock lock(mutex_);
    service_ = std::move(service);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const core::WebhookService> service_;
};

}  // namespace tarnwick::daemon
