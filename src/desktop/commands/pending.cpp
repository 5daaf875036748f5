/*
 * Logs the call at the chosen level, then returns the error text as the result.
 */
#include "desktop/commands/pending.h"

namespace tarnwick::desktop::commands {

CommandResult not_built(std::string_view name, core::log::Level level) {
  core::log::emit(level, "velmora::commands", "Command: " + std::string(name));
  return "命令 " + std::string(name) + " 尚未实现";
}

}  // namespace tarnwick::desktop::commands
