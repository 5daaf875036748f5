#include "desktop/command.h"

namespace tarnwick::desktop {

namespace {

// Invalid UTF-8 in a value is written as U+FFFD rather than failing the answer.
template <typename T>
std::string dump(const T& value) {
  return value.dump(-1, ' ', false, T::error_handler_t::replace);
}

}  // namespace

CommandResult answer(const core::OrderedJson& value) { return JsonText{dump(value)}; }
CommandResult answer(const nlohmann::json& value) { return JsonText{dump(value)}; }

}  // namespace tarnwick::desktop
