#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"
#include "desktop/args.h"
#include "desktop/desktop.h"

// What a command body speaks, shared by the bodies and the router that runs them: the answer
// (the JSON text of a value, or the error text the page's call is rejected with) and the
// decoders of the arguments (desktop/args.h).
namespace tarnwick::desktop {

// The JSON text of a command's value.
struct JsonText {
  std::string text;
};

// A command's answer: the JSON text of its value, or its error text.
using CommandResult = core::Result<JsonText, std::string>;

CommandResult answer(const core::OrderedJson& value);
CommandResult answer(const nlohmann::json& value);
inline CommandResult answer_null() { return JsonText{"null"}; }

}  // namespace tarnwick::desktop
