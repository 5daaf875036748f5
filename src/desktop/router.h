#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/result.h"
#include "desktop/app.h"
#include "desktop/args.h"
#include "gui/shell.h"

// The command router: the fixed table of the 52 commands with their argument keys and types,
// and the dispatch that decodes the arguments and runs each call as its own task.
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

struct ArgumentKey {
  std::string_view key;
  ArgType type;
  friend bool operator==(const ArgumentKey&, const ArgumentKey&) = default;
};

struct Command {
  std::string_view name;
  std::vector<ArgumentKey> args;
  bool takes_app = false;  // the shell supplies the application handle
  core::log::Level level = core::log::Level::Debug;  // of the body's "Command:" line
  // Decodes the arguments in table order and runs the body; the first bad argument answers
  // the shell's invalid-argument text without running it.
  std::function<CommandResult(App&, const nlohmann::json& args)> run;
};

namespace detail {

template <typename... Args, std::size_t... I, typename Body>
CommandResult decode_and_run(App& app, [[maybe_unused]] const nlohmann::json& args, [[maybe_unused]] std::string_view name,
                             [[maybe_unused]] const std::array<std::string_view, sizeof...(Args)>& keys, const Body& body,
                             std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> decoded;
  std::optional<std::string> failure;
  (
      [&] {
        if (failure) return;
        auto value = decode_arg<Args>(args, name, keys[I]);
        if (!value) {
          failure = value.error().text;
        } else {
          std::get<I>(decoded).emplace(std::move(*value));
        }
      }(),
      ...);
  if (failure) return core::fail(*failure);
  return body(app, std::move(*std::get<I>(decoded))...);
}

}  // namespace detail

// One table row: `Args` are the argument types, read from the members named `keys`.
template <typename... Args, typename Body>
Command make_command(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys, Body body,
                         bool takes_app = false, core::log::Level level = core::log::Level::Debug) {
  Command command;
  command.name = name;
  std::size_t i = 0;
  ((command.args.push_back(ArgumentKey{keys[i], ArgDecoder<Args>::type}), ++i), ...);
  command.takes_app = takes_app;
  command.level = level;
  command.run = [name, keys, body](App& app, const nlohmann::json& args) {
    return detail::decode_and_run<Args...>(app, args, name, keys, body, std::index_sequence_for<Args...>{});
  };
  return command;
}

// The 52 commands in table order.
const std::vector<Command>& command_table();
// The row whose name equals `name` byte for byte.
const Command* find_command(std::string_view name);

// Takes an invocation of a command in the table and answers it from a task on the runtime;
// false (answering nothing) for any other name.
bool command_router(App& app, gui::Invocation& invocation);

}  // namespace tarnwick::desktop
