/*
 * Gives event kinds their names and builds the events that webhooks carry. One table serves both
 * directions, so a name written by `to_string` from that table is accepted back by
 * `parse_webhook_event_type`. An event starts in `make`, which stamps the clock and host name; the
 * `with_` builders then return filled copies, so several events can branch from one base.
 */
#include "core/webhook/event.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/base/text.h"

namespace tarnwick::core {
namespace {

struct EventName {
  WebhookEventType type;
  std::string_view dotted;
  std::string_view alias;
};

// A new kind needs a row here: without one it prints as "unknown" and no text parses to it.
constexpr EventName kEventNames[] = {
    {WebhookEventType::PortOpened, "port.opened", "port_opened"},
    {WebhookEventType::PortClosed, "port.closed", "port_closed"},
    {WebhookEventType::PortKilled, "port.killed", "port_killed"},
    {WebhookEventType::PortCrashed, "port.crashed", "port_crashed"},
    {WebhookEventType::IdleTerminated, "idle.terminated", "idle_terminated"},
    {WebhookEventType::TrafficAlert, "traffic.alert", "bandwidth_threshold"},
};

std::optional<std::string> valid_variable(const char* name) {
  const char* value = std::getenv(name);
  // Bytes that are not UTF-8 count as unset, which lets the caller fall through to its next
  // choice.
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string_view to_string(WebhookEventType type) {
  for (const EventName& name : kEventNames) {
    if (name.type == type) return name.dotted;
  }
  return "unknown";
}

Result<WebhookEventType> parse_webhook_event_type(std::string_view text) {
  for (const EventName& name : kEventNames) {
    if (text == name.dotted || text == name.alias) return name.type;
  }
  return fail(Error::config_error("未知 Webhook 事件类型: " + std::string(text)));
}

WebhookEvent WebhookEvent::make(WebhookEventType type, std::uint16_t port) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  WebhookEvent event;
  event.event_type = type;
  event.port = port;
  event.timestamp = webhook_timestamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  event.hostname = webhook_hostname();
  return event;
}

WebhookEvent WebhookEvent::with_process(std::uint32_t new_pid, std::string_view name) const {
  WebhookEvent event = *this;
  event.pid = new_pid;
  event.process_name = std::string(name);
  return event;
}

WebhookEvent WebhookEvent::with_extra(nlohmann::json value) const {
  WebhookEvent event = *this;
  event.extra = std::move(value);
  return event;
}

std::string webhook_timestamp(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds moment{seconds(unix_seconds < 0 ? 0 : unix_seconds)};
  // Splitting off the whole days leaves the time of day: 1714564800 is day 19844 plus 43200
  // seconds, giving 2024-05-01 and 12:00:00.
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss clock{moment - day};
  // A four-digit year gives 20 characters plus the terminator; `snprintf` would cut a longer text
  // instead of overrunning the buffer.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

std::string webhook_hostname() {
  if (auto name = valid_variable("HOSTNAME")) return *name;
  if (auto name = valid_variable("HOST")) return *name;
  return "unknown";
}

}  // namespace tarnwick::core
