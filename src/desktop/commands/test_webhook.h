#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/command.h"

// The webhook test: one request to an address the page names, sent at once and answered with
// what came back; it neither reads nor writes the settings file.
namespace tarnwick::desktop::commands {

// The method a test request names: the given one upper-cased, "POST" when none is given.
std::string test_method(const std::optional<std::string>& method);
// Sends one request to `url` and answers {"response", "statusCode", "success"} for any status:
// GET carries an object payload as query pairs, every other method the payload as JSON (PUT,
// PATCH and DELETE as themselves, anything else as POST).
CommandResult test_webhook(Desktop& app, std::string url, const std::optional<std::string>& method,
                           const nlohmann::json& payload);

}  // namespace tarnwick::desktop::commands
