#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "desktop/args.h"
#include "desktop/command.h"
#include "desktop/desktop.h"
#include "desktop/scheduler.h"
#include "gui/shell.h"

// The command router: the fixed table of the 52 commands with their argument keys and types and
// the lane each runs on, and the dispatch that decodes the arguments, writes the command's "Command: " line and runs
// each call as its own task.
namespace tarnwick::desktop {

struct ArgumentKey {
  std::string_view key;
  ArgType type;
  friend bool operator==(const ArgumentKey&, const ArgumentKey&) = default;
};

// Where a command's "Command: " line goes: the target of its subject's module, at its level.
struct CommandLog {
  std::string_view target;
  core::log::Level level = core::log::Level::Debug;
};

// The JSON value a command answers, as the front end's command map must declare it: its kind,
// the members of a record (none listed: a record whose members the front end reads by its own
// checks), and the kind and members of a list's elements (`Any`: never filled in here).
enum class AnswerKind { Null, Text, Bool, Number, Any, Record, List };

struct AnswerType {
  AnswerKind kind = AnswerKind::Null;
  std::vector<std::string_view> members;
  AnswerKind element = AnswerKind::Any;
  std::vector<std::string_view> element_members;
};

struct Command {
  std::string_view name;
  std::vector<ArgumentKey> args;
  CommandLog log;
  AnswerType answer;
  Lane lane = Lane::Runtime;
  // Decodes the arguments in table order, writes the "Command: " line and runs the body; the
  // first bad argument answers the shell's invalid-argument text without either.
  std::function<CommandResult(Desktop&, const nlohmann::json& args)> run;
};

// The 52 commands in table order.
const std::vector<Command>& command_table();
// The row whose name equals `name` byte for byte.
const Command* find_command(std::string_view name);

// Takes an invocation of a command in the table and answers it from a task on the runtime;
// false (answering nothing) for any other name.
bool command_router(Desktop& app, gui::Invocation& invocation);

}  // namespace tarnwick::desktop
