#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

// The events that webhooks receive: their kinds and the record that producers hand to the
// webhook service.
namespace tarnwick::core {

enum class WebhookEventType : std::uint8_t {
  PortOpened,
  PortClosed,
  PortKilled,
  PortCrashed,
  IdleTerminated,
  TrafficAlert,
};

// The dotted name: "port.opened", "port.closed", "port.killed", "port.crashed",
// "idle.terminated", "traffic.alert".
std::string_view to_string(WebhookEventType type);

// Accepts the dotted name and one second name per kind ("port_opened", ...; "bandwidth_threshold"
// for `TrafficAlert`), exactly: case-sensitive, untrimmed. Anything else is a `ConfigError`
// "未知 Webhook 事件类型: " followed by the text.
Result<WebhookEventType> parse_webhook_event_type(std::string_view text);

// One event, owned by value; the builders return a changed copy.
struct WebhookEvent {
  WebhookEventType event_type = WebhookEventType::PortOpened;
  std::uint16_t port = 0;
  std::string timestamp;  // UTC, "2024-05-01T12:00:00Z"
  std::string hostname;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> process_name;
  // Free data, a generic JSON value (members sorted), usually an object.
  std::optional<nlohmann::json> extra;

  // Stamped with the current time and the host name as they are now.
  static WebhookEvent make(WebhookEventType type, std::uint16_t port);

  WebhookEvent with_process(std::uint32_t new_pid, std::string_view name) const;
  WebhookEvent with_extra(nlohmann::json value) const;

  bool operator==(const WebhookEvent&) const = default;
};

// The timestamp text of a moment given in whole seconds since the Unix epoch; a moment
// before the epoch counts as the epoch.
std::string webhook_timestamp(std::int64_t unix_seconds);

// HOSTNAME when set and valid UTF-8 (empty included), else HOST by the same rule, else
// "unknown"; read afresh on every call.
std::string webhook_hostname();

}  // namespace tarnwick::core
