#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/webhook/event.h"

// The address one webhook attempt requests, built from the configured URL; nothing is sent.
namespace tarnwick::core {

// The configured URL as curl normalises it. For a GET the event is added: with `param_type`
// "path" as two path segments after the URL's own non-empty ones, with any other as the
// payload's query pairs after the URL's own query. An unusable URL is a `ConfigError`
// "无效的 Webhook URL: " + curl's text; a path form on a URL without a path a `Webhook` error.
Result<std::string> delivery_url(std::string_view configured, bool is_get, std::string_view param_type,
                                 const WebhookEvent& event, const nlohmann::json& payload);

}  // namespace tarnwick::core
