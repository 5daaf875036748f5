#pragma once

#include <functional>

#include "core/history/records.h"
#include "core/ports/changes.h"
#include "core/webhook/service.h"

// What follows when ports open or close: a webhook event and a port history row for each.
namespace tarnwick::core {

// Takes the history rows of the changes: writes each at once, or hands it to a writer.
using PortHistorySink = std::function<void(PortHistoryEntry row)>;

// Hands `webhooks` a "port.opened" event for every opened port (of its new entry) and a
// "port.closed" event for every closed port (of its previous entry), then gives `rows` an
// "opened" or "closed" row for each, opened ports first, by ascending port. Every event goes
// before the first row: dispatching only queues, while writing a row may wait on a locked
// database. Without `webhooks` no event is sent; without `rows` no row is made.
void announce_port_changes(const PortChanges& changes, const WebhookService* webhooks, const PortHistorySink& rows);

}  // namespace tarnwick::core
