/*
 * Builds complete port events by chaining the event builders, so the time and host name are those
 * of the moment of the call.
 */
#include "core/webhook/port_events.h"

namespace tarnwick::core {

WebhookEvent port_event(WebhookEventType type, const PortView& view) {
  return WebhookEvent::make(type, view.port).with_process(view.process.pid, view.process.name);
}

WebhookEvent port_killed_event(std::uint16_t port, std::uint32_t pid, std::string_view process_name, bool force,
                               bool success) {
  // A failed attempt gives this event too, told apart by `success`.
  return WebhookEvent::make(WebhookEventType::PortKilled, port)
      .with_process(pid, process_name)
      .with_extra({{"force", force}, {"success", success}});
}

}  // namespace tarnwick::core
