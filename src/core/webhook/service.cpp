/*
 * Builds one sender per usable settings entry and fans each event out to them. from_app_config
 * prepares the senders; dispatch_background then either finishes a filtered event on the calling
 * thread or posts the delivery to the workers. Both paths end in log_outcome, so a delivery that
 * was not dropped leaves one outcome line.
 */
#include "core/webhook/service.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"

namespace tarnwick::core {

namespace {

constexpr std::string_view kTarget = "tarnwick_core::webhook";

// An Error means no usable answer and logs as an error, an answer outside 2xx as a warning. A
// filtered event counts as success and gets the same debug line as a real delivery.
void log_outcome(const WebhookEvent& event, const Result<WebhookResponse>& result) {
  const std::string name(to_string(event.event_type));
  if (!result) {
    log::error(kTarget, "Webhook 投递失败",
               {{"event", name}, {"port", event.port}, {"error", result.error().to_string()}});
  } else if (result->success) {
    log::debug(kTarget, "Webhook 投递成功", {{"event", name}, {"port", event.port}});
  } else {
    log::warn(kTarget, "Webhook 投递失败 (HTTP 错误)",
              {{"event", name}, {"port", event.port}, {"status", result->status_code.value_or(0)}});
  }
}

}  // namespace

WebhookService WebhookService::from_app_config(const AppConfig& config, const std::shared_ptr<Database>& db) {
  std::vector<std::shared_ptr<const WebhookSender>> senders;
  for (const WebhookConfigEntry& entry : config.webhooks) {
    if (text::trim(entry.url).empty()) continue;
    Result<WebhookSender> sender = WebhookSender::make(WebhookConfig::from_entry(entry));
    if (!sender) {
      log::warn(kTarget, "WebhookSender 创建失败，已跳过该条目",
                {{"error", sender.error().to_string()}, {"webhook_id", entry.id}});
      // One entry that fails costs only its own sender; the later entries are still built.
      continue;
    }
    // The database has to be attached before this point, because the shared sender is const from
    // here on.
    senders.push_back(std::make_shared<const WebhookSender>(std::move(*sender).with_db(db)));
  }
  return WebhookService(std::move(senders));
}

void WebhookService::dispatch_background(WebhookEvent event) const {
  if (senders_.empty()) return;
  // All deliveries share this one read-only event, which lives until the last of them ends.
  const auto shared_event = std::make_shared<const WebhookEvent>(std::move(event));
  for (const std::shared_ptr<const WebhookSender>& sender : senders_) {
    // A filtered event ends at once without a request or a row: it takes no worker and is
    // never dropped.
    if (!sender->config().should_send(shared_event->event_type, shared_event->port)) {
      // send_with_retry stops at the same filter check, so this call does not block on a request.
      log_outcome(*shared_event, sender->send_with_retry(*shared_event));
      continue;
    }
    // The captures are copies of shared pointers and leave out `this`, which may be gone when a
    // worker runs the delivery.
    const bool queued = workers_->try_post(
        [sender, shared_event] { log_outcome(*shared_event, sender->send_with_retry(*shared_event)); });
    if (!queued) {
      log::warn(kTarget, "Webhook 投递队列已满，已丢弃本次投递",
                {{"event", std::string(to_string(shared_event->event_type))},
                 {"port", shared_event->port},
                 {"webhook", sender->config().name},
                 {"url", sender->config().url}});
    }
  }
}

}  // namespace tarnwick::core
