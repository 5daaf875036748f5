/*
 * Walks the same change set twice, first for webhook events and then for history rows, with either
 * half left out when its receiver is absent.
 */
#include "core/announce/port_changes.h"

#include "core/webhook/port_events.h"

namespace tarnwick::core {

void announce_port_changes(const PortChanges& changes, const WebhookService* webhooks, const PortHistorySink& rows) {
  if (webhooks != nullptr) {
    for (const PortView* view : changes.opened) {
      webhooks->dispatch_background(port_event(WebhookEventType::PortOpened, *view));
    }
    for (const PortView* view : changes.closed) {
      webhooks->dispatch_background(port_event(WebhookEventType::PortClosed, *view));
    }
  }
  // Calling an empty std::function throws std::bad_function_call, so a missing sink ends the work
  // here, after the events were handed over.
  if (!rows) return;
  for (const PortView* view : changes.opened) {
    rows(PortHistoryEntry::make(view->port, view->process.pid, view->process.name, PortEventKind::Opened));
  }
  for (const PortView* view : changes.closed) {
    rows(PortHistoryEntry::make(view->port, view->process.pid, view->process.name, PortEventKind::Closed));
  }
}

}  // namespace tarnwick::core
