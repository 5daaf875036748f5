#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "core/history/database.h"
#include "core/settings/records.h"
#include "core/webhook/event.h"
#include "core/webhook/sender.h"
#include "core/webhook/workers.h"

// The service that hands an event to every configured webhook in the background.
namespace tarnwick::core {

// The senders of the configured webhooks, in settings order, and the workers their deliveries
// run on.
class WebhookService {
 public:
  WebhookService() = default;
  // Deliveries run on `workers`: by default the process-wide ones, so that however many
  // services a process builds and replaces, no more than their worker count of deliveries
  // run at once.
  explicit WebhookService(std::vector<std::shared_ptr<const WebhookSender>> senders,
                          std::shared_ptr<WebhookWorkers> workers = WebhookWorkers::shared())
      : senders_(std::move(senders)), workers_(std::move(workers)) {}

  // One sender per entry whose URL is not blank (disabled entries included: they filter out
  // every event). An entry whose sender cannot be built is skipped with a warning. Every
  // sender records into `db` when one is given.
  static WebhookService from_app_config(const AppConfig& config, const std::shared_ptr<Database>& db);

  const std::vector<std::shared_ptr<const WebhookSender>>& senders() const { return senders_; }

  // Returns at once. Each sender that wants the event gets one queued delivery, which logs
  // its outcome when it ends; a sender that filters the event out logs that at once. A full
  // queue drops the delivery with a warning. Queued and running deliveries own what they
  // use, so the service may go away, and the process exit, while they are in flight (their
  // rows then stay pending or retrying).
  void dispatch_background(WebhookEvent event) const;

  // Waits up to `limit` until the workers have no delivery queued or running (of any service
  // that shares them); true when that happened.
  bool wait_idle(std::chrono::milliseconds limit) const { return workers_->wait_idle(limit); }

 private:
  std::vector<std::shared_ptr<const WebhookSender>> senders_;
  std::shared_ptr<WebhookWorkers> workers_ = WebhookWorkers::shared();
};

}  // namespace tarnwick::core
