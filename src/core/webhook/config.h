#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/settings/records.h"
#include "core/webhook/event.h"

// The delivery settings of one webhook, normalised from its settings entry.
namespace tarnwick::core {

struct WebhookConfig {
  std::string name;
  std::string url;  // as entered, not trimmed
  bool enabled = true;
  std::set<WebhookEventType> events;
  std::string method;      // trimmed, upper-cased
  std::string param_type;  // trimmed, lower-cased
  // Retry policy and per-attempt time-out. `from_entry` always sets the values below; they are
  // fields so that a delivery can be tried with other timings.
  std::uint32_t max_retries = 3;
  std::uint64_t initial_delay_ms = 1000;
  std::uint64_t max_delay_ms = 30000;
  double backoff_multiplier = 2.0;
  std::uint64_t timeout_secs = 10;

  // Never fails: event names that name no event type are left out, each with a debug line.
  static WebhookConfig from_entry(const WebhookConfigEntry& entry);

  // Whether this webhook receives events of `type`; every port is accepted.
  bool should_send(WebhookEventType type, std::uint16_t port) const;

  bool operator==(const WebhookConfig&) const = default;
};

}  // namespace tarnwick::core
