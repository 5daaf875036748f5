#pragma once

#include <string_view>

#include "core/base/log.h"
#include "desktop/router.h"

namespace tarnwick::desktop::commands {

// The answer of a command whose body is not part of this build yet: its "Command:" line, then
// the error "命令 " + name + " 尚未实现".
CommandResult not_built(std::string_view name, core::log::Level level = core::log::Level::Debug);

}  // namespace tarnwick::desktop::commands
