/*
 * Turns a stored webhook entry into the form that delivery matches events against, dropping
 * unknown event names instead of rejecting the whole entry.
 */
#include "core/webhook/config.h"

#include "core/base/log.h"
#include "core/base/text.h"

namespace tarnwick::core {

WebhookConfig WebhookConfig::from_entry(const WebhookConfigEntry& entry) {
  WebhookConfig config;
  for (const std::string& name : entry.events) {
    Result<WebhookEventType> type = parse_webhook_event_type(name);
    if (type) {
      // Both spellings of a kind end up as one element: "port.opened" and "port_opened" together
      // subscribe once.
      config.events.insert(*type);
    } else {
      log::debug("tarnwick_core::webhook", "忽略未知 Webhook 事件订阅",
                 {{"webhook_id", entry.id}, {"event", name}, {"error", type.error().to_string()}});
    }
  }
  config.name = entry.name;
  config.url = entry.url;
  config.enabled = entry.enabled;
  // An empty value stays empty; no default is filled in here.
  config.method = text::to_upper(text::trim(entry.method));
  config.param_type = text::to_lower(text::trim(entry.param_type));
  return config;
}

bool WebhookConfig::should_send(WebhookEventType type, std::uint16_t /*port*/) const {
  return enabled && events.contains(type);
}

}  // namespace tarnwick::core
