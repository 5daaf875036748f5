#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/args.h"
#include "desktop/command.h"

// The webhook entries of the settings file (list, add, change, delete, switch on or off). The
// commands only edit the file; deliveries read it when their senders are next built. The
// one-off test request is commands/test_webhook.h.
namespace tarnwick::desktop {

// Both requests list their members once, in `fields` (see decode_fields), in the order they
// are read and shown.
struct AddWebhookRequest {
  static constexpr std::string_view kName = "AddWebhookRequest";
  static constexpr FieldsForm kForm = FieldsForm::Object;

  std::optional<std::string> name;
  std::string url;
  std::optional<std::vector<std::string>> events;
  std::optional<std::string> method;
  std::optional<std::string> param_type;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("name", self.name);
    field("url", self.url);
    field("events", self.events);
    field("method", self.method);
    field("param_type", self.param_type);
  }
};

// Each absent member leaves the stored one as it is.
struct UpdateWebhookRequest {
  static constexpr std::string_view kName = "UpdateWebhookRequest";
  static constexpr FieldsForm kForm = FieldsForm::Object;

  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<bool> enabled;
  std::optional<std::vector<std::string>> events;
  std::optional<std::string> method;
  std::optional<std::string> param_type;

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id);
    field("name", self.name);
    field("url", self.url);
    field("enabled", self.enabled);
    field("events", self.events);
    field("method", self.method);
    field("param_type", self.param_type);
  }
};

// The rendering of the "Command:" lines; the address (`url`) shows only its scheme, host and
// port, since the rest often holds the receiver's token.
std::string debug_text(const AddWebhookRequest& request);
std::string debug_text(const UpdateWebhookRequest& request);

namespace commands {

// {"webhooks": [...]}: the stored entries in stored order, members sorted by name.
CommandResult get_webhooks(Desktop& app);
// Appends an enabled entry with a new id and defaults for what the request leaves out; the id.
CommandResult add_webhook(Desktop& app, AddWebhookRequest request);
// Overwrites what the request carries on the first entry with its id.
CommandResult update_webhook(Desktop& app, UpdateWebhookRequest request);
// Removes every entry with the id.
CommandResult delete_webhook(Desktop& app, std::string id);
// Sets `enabled` of the first entry with the id.
CommandResult toggle_webhook(Desktop& app, std::string id, bool enabled);

}  // namespace commands

}  // namespace tarnwick::desktop
