#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/uuid.h"
#include "desktop/args.h"
#include "desktop/command.h"

// The category commands (the categories, which ports belong to them) and the favourite mark.
// Every call builds its manager from the settings file and saves each change at once.
namespace tarnwick::desktop {

// Both requests list their members once, in `fields` (see decode_fields), in the order they
// are read and shown.
struct CreateCategoryRequest {
  static constexpr std::string_view kName = "CreateCategoryRequest";
  static constexpr FieldsForm kForm = FieldsForm::ObjectOrArray;

  std::string name{};
  std::optional<std::string> color{};
  std::optional<std::string> icon{};

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("name", self.name);
    field("color", self.color);
    field("icon", self.icon);
  }

  friend bool operator==(const CreateCategoryRequest&, const CreateCategoryRequest&) = default;
};

// Absent or null members leave their value as it is.
struct UpdateCategoryRequest {
  static constexpr std::string_view kName = "UpdateCategoryRequest";
  static constexpr FieldsForm kForm = FieldsForm::ObjectOrArray;

  std::string id{};  // parsed by the command, so that a bad id gets the command's own text
  std::optional<std::string> name{};
  std::optional<std::string> color{};
  std::optional<std::string> icon{};
  std::optional<bool> hidden{};
  std::optional<std::int32_t> sort_order{};

  template <typename Self, typename Field>
  static void fields(Self& self, Field&& field) {
    field("id", self.id);
    field("name", self.name);
    field("color", self.color);
    field("icon", self.icon);
    field("hidden", self.hidden);
    field("sort_order", self.sort_order);
  }

  friend bool operator==(const UpdateCategoryRequest&, const UpdateCategoryRequest&) = default;
};

// The log form: `CreateCategoryRequest { name: "Web", color: Some("#112233"), icon: None }`.
std::string debug_form(const CreateCategoryRequest& request);
std::string debug_form(const UpdateCategoryRequest& request);

// A category id in any form the UUID reader takes, or "无效的分类 ID: " + what is wrong.
core::TextResult<core::Uuid> parse_category_id(const std::string& text);

namespace commands {

CommandResult list_categories(Desktop& app);
CommandResult create_category(Desktop& app, const CreateCategoryRequest& request);
CommandResult update_category(Desktop& app, UpdateCategoryRequest request);
CommandResult delete_category(Desktop& app, const std::string& id);
CommandResult get_category_ports(Desktop& app, const std::string& category_id);
CommandResult add_port_to_category(Desktop& app, const std::string& category_id, std::uint16_t port);
CommandResult remove_port_from_category(Desktop& app, const std::string& category_id, std::uint16_t port);
CommandResult toggle_favorite(Desktop& app, std::uint16_t port);

}  // namespace commands
}  // namespace tarnwick::desktop
