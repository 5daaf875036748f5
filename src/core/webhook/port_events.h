#pragma once

#include <cstdint>
#include <string_view>

#include "core/ports/models.h"
#include "core/webhook/event.h"

// The webhook events about ports that both programs raise: a port opened or closed, and a
// process ended on a user's request.
namespace tarnwick::core {

// An event of `type` ("port.opened" or "port.closed") for a scan entry: its port and its
// process's id and name, no extra data.
WebhookEvent port_event(WebhookEventType type, const PortView& view);

// "port.killed" for `port`, with the process and the extra data {"force": force,
// "success": success} (true only when the process ended within the wait).
WebhookEvent port_killed_event(std::uint16_t port, std::uint32_t pid, std::string_view process_name, bool force,
                               bool success);

}  // namespace tarnwick::core
