/*
 * Loads or saves the whole settings document, one command for each direction. Every step that can
 * fail returns at once with its own prefix, so the message tells a failure to locate the settings
 * from a failure to write them.
 */
#include "desktop/commands/settings.h"

#include "core/settings/file.h"
#include "core/settings/json.h"

namespace tarnwick::desktop::commands {

CommandResult get_config(Desktop&) {
  auto config = core::load_settings();
  if (!config) return core::fail("配置加载失败: " + config.error().to_string());
  return answer(core::to_json(*config));
}

CommandResult save_config(Desktop&, const core::AppConfig& config) {
  auto manager = core::ConfigManager::locate();
  if (!manager) return core::fail("配置管理器创建失败: " + manager.error().to_string());
  if (auto saved = manager->save(config); !saved) return core::fail("配置保存失败: " + saved.error().to_string());
  return answer_null();
}

}  // namespace tarnwick::desktop::commands
