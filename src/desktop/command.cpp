#include "desktop/command.h"

#include "core/base/json.h"

namespace tarnwick::desktop {

CommandResult answer(const core::OrderedJson& value) { return JsonText{core::compact_json(value)}; }
CommandResult answer(const nlohmann::json& value) { return JsonText{core::compact_json(value)}; }

}  // namespace tarnwick::desktop
