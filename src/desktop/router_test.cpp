#include "desktop/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/desktop_app.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using core::log::Level;
using T = ArgType;

// One command of the front end's command map (src-web/src/commands.ts): its name and its
// argument members, in order, each with its TypeScript type and whether it may be left out.
struct FrontEndArgument {
  std::string key;
  std::string type;
  bool optional = false;
};
struct FrontEndCommand {
  std::string name;
  std::vector<FrontEndArgument> args;
};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The rows of `export interface Commands { ... }`, one `name: Command<Args, Answer>` a line,
// where Args is NoArgs or an object type literal `{ key: type; key?: type }`.
std::vector<FrontEndCommand> front_end_commands() {
  std::ifstream file(TARNWICK_COMMANDS_TS);
  EXPECT_TRUE(file) << TARNWICK_COMMANDS_TS;
  std::vector<FrontEndCommand> commands;
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    if (line == "export interface Commands {") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line == "}") break;
    const auto colon = line.find(": Command<");
    EXPECT_NE(colon, std::string::npos) << "not a command row: " << line;
    if (colon == std::string::npos) continue;
    FrontEndCommand command{trimmed(std::string_view(line).substr(0, colon)), {}};
    const std::string_view args = std::string_view(line).substr(colon + std::string_view(": Command<").size());
    if (args.starts_with("{")) {
      const std::string_view members = args.substr(1, args.find('}') - 1);
      std::size_t start = 0;
      while (start < members.size()) {
        const std::size_t end = std::min(members.find(';', start), members.size());
        const std::string member = trimmed(members.substr(start, end - start));
        const auto separator = member.find(':');
        std::string key = member.substr(0, separator);
        const bool optional = key.ends_with('?');
        if (optional) key.pop_back();
        command.args.push_back({key, trimmed(std::string_view(member).substr(separator + 1)), optional});
        start = end + 1;
      }
    } else {
      EXPECT_TRUE(args.starts_with("NoArgs,")) << line;
    }
    commands.push_back(std::move(command));
  }
  EXPECT_TRUE(inside) << "no command map in " << TARNWICK_COMMANDS_TS;
  return commands;
}

// Whether the TypeScript type of an argument is the JSON that `type` reads: a number for the
// integers, a string for texts, a boolean, any value for JSON, and a record type for objects.
bool same_json(const FrontEndArgument& argument, ArgType type) {
  const std::string& ts = argument.type;
  switch (type) {
    case T::U16:
    case T::U32:
    case T::U64:
      return ts == "number" && !argument.optional;
    case T::OptionalU64:
      return ts == "number | null" && argument.optional;
    case T::Text:
      return ts == "string" && !argument.optional;
    case T::OptionalText:
      return ts == "string | null" && argument.optional;
    case T::Bool:
      return ts == "boolean" && !argument.optional;
    case T::Json:
      return ts == "unknown" && !argument.optional;
    case T::Object:
      return !ts.empty() && std::isupper(static_cast<unsigned char>(ts.front())) && !argument.optional;
  }
  return false;
}

// The router's table and the front end's command map name the same commands in the same order,
// with the same argument keys of the same JSON types, so that a command added, renamed or
// dropped on one side only, or an argument changed on one side only, fails here.
TEST(CommandTable, IsTheFrontEndsCommandMap) {
  const std::vector<FrontEndCommand> front_end = front_end_commands();
  const auto& table = command_table();
  std::vector<std::string> names;
  for (const Command& command : table) names.emplace_back(command.name);
  std::vector<std::string> front_end_names;
  for (const FrontEndCommand& command : front_end) front_end_names.push_back(command.name);
  const auto missing_from = [](const std::vector<std::string>& side, const std::vector<std::string>& other) {
    std::string out;
    for (const std::string& name : other)
      if (std::find(side.begin(), side.end(), name) == side.end()) out += " " + name;
    return out;
  };
  ASSERT_EQ(names, front_end_names) << "only in the router:" << missing_from(front_end_names, names)
                                    << "; only in commands.ts:" << missing_from(names, front_end_names);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& command = table[i];
    EXPECT_EQ(find_command(command.name), &command);
    ASSERT_EQ(command.args.size(), front_end[i].args.size()) << command.name;
    for (std::size_t j = 0; j < command.args.size(); ++j) {
      const FrontEndArgument& argument = front_end[i].args[j];
      EXPECT_EQ(command.args[j].key, argument.key) << command.name;
      EXPECT_TRUE(same_json(argument, command.args[j].type))
          << command.name << " " << argument.key << ": " << to_string(command.args[j].type) << " here, "
          << argument.type << (argument.optional ? " (optional)" : "") << " in the front end";
    }
  }
}

// What the front end's map does not say: the integer widths, and the level of the "Command:"
// lines.
TEST(CommandTable, IntegerWidthsAndLogLevelsFollowTheirRules) {
  const std::pair<std::string_view, ArgType> widths[] = {
      {"port", T::U16}, {"localPort", T::U16}, {"remotePort", T::U16},
      {"pid", T::U32},  {"count", T::U64},     {"threshold", T::OptionalU64},
  };
  for (const Command& command : command_table()) {
    for (const ArgumentKey& argument : command.args) {
      if (argument.type != T::U16 && argument.type != T::U32 && argument.type != T::U64 &&
          argument.type != T::OptionalU64) {
        continue;
      }
      const auto* width = std::find_if(std::begin(widths), std::end(widths),
                                       [&](const auto& rule) { return rule.first == argument.key; });
      ASSERT_NE(width, std::end(widths)) << command.name << " " << argument.key;
      EXPECT_EQ(argument.type, width->second) << command.name << " " << argument.key;
    }
    const bool info =
        command.name == "show_main_window" || command.name == "quit_app" || command.name == "check_update";
    EXPECT_EQ(command.log.level, info ? Level::Info : Level::Debug) << command.name;
  }
}

TEST(CommandRouter, NamesOutsideTheTableAreLeftToTheShell) {
  testing::TestApp app;
  for (const char* name : {"Kill_port", "kill_port ", " kill_port", "KILL_PORT", "add_port_forward",
                           "start_port_forward", "stop_port_forward", "delete_port_forward", "", "list_ports\n"}) {
    EXPECT_FALSE(app.call(name)) << name;
  }
}

TEST(CommandRouter, BadArgumentsAreRejectedBeforeTheBodyRuns) {
  testing::TestApp app;
  testing::LogCapture log;
  const std::pair<const char*, Json> calls[] = {
      {"kill_port", {{"port", 70000}, {"force", false}}},
      {"kill_port", {{"port", -1}, {"force", false}}},
      {"kill_port", {{"port", 80}, {"force", "true"}}},
      {"kill_port", {{"force", true}}},
      {"kill_port", {{"port", nullptr}, {"force", true}}},
      {"get_traffic_history", {{"pid", 1}, {"count", 2.5}}},
      {"get_traffic_history", {{"pid", -4}, {"count", 1}}},
      {"start_ssh_tunnel", {{"host", "devbox"}, {"localPort", 65536}, {"remotePort", 22}}},
      {"save_config", Json::object()},
      {"save_config", {{"config", {{"scan", nullptr}}}}},
  };
  for (const auto& [name, args] : calls) {
    auto reply = app.call(name, args);
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(reply->ok) << name << " " << args;
    EXPECT_EQ(reply->body.rfind("invalid args `", 0), 0u) << reply->body;
    EXPECT_NE(reply->body.find(std::string("for command `") + name + "`"), std::string::npos) << reply->body;
  }
  for (const auto& event : log.events())
    EXPECT_EQ(event.message.rfind("Command: ", 0), std::string::npos) << event.message;
}

TEST(CommandRouter, ExtraMembersAndAbsentOptionalsRunTheBody) {
  testing::TestApp app;
  testing::LogCapture log;
  auto history = app.call("get_traffic_history", {{"pid", 7}, {"count", 0}, {"extra", "ignored"}});
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->ok);
  EXPECT_EQ(history->body, "[]");
  for (const Json& args : {Json::object(), Json{{"threshold", nullptr}}, Json{{"threshold", 60}}}) {
    auto idle = app.call("get_idle_ports", args);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->ok) << args << " " << idle->body;
  }
  EXPECT_EQ(log.messages(Level::Debug, "velmora::commands::idle"),
            (std::vector<std::string>{"Command: get_idle_ports threshold=None", "Found 0 idle ports",
                                      "Command: get_idle_ports threshold=None", "Found 0 idle ports",
                                      "Command: get_idle_ports threshold=Some(60)", "Found 0 idle ports"}));
}

// The router writes each command's "Command: " line, once, under the module of its body and at
// the table's level, before the body runs, whether the body then succeeds or fails.
TEST(CommandRouter, WritesEachCommandsLineAtTheTablesLevel) {
  testing::TestApp app;
  testing::LogCapture log;
  struct Case {
    const char* name;
    Json args;
    Level level;
    const char* target;
    const char* line;
  };
  const Case cases[] = {
      {"kill_port",
       {{"port", 1}, {"force", true}},
       Level::Debug,
       "velmora::commands::ports",
       "Command: kill_port 1 (force: true)"},
      {"get_idle_ports",
       {{"threshold", 5}},
       Level::Debug,
       "velmora::commands::idle",
       "Command: get_idle_ports threshold=Some(5)"},
      {"toggle_webhook",
       {{"id", "x"}, {"enabled", false}},
       Level::Debug,
       "velmora::commands::webhooks",
       "Command: toggle_webhook: \"x\" -> false"},
      {"get_traffic_history",
       {{"pid", 7}, {"count", 1}},
       Level::Debug,
       "velmora::commands::forward",
       "Command: get_traffic_history pid=7"},
      {"get_config", Json::object(), Level::Debug, "velmora::commands::settings", "Command: get_config"},
      {"show_main_window", Json::object(), Level::Info, "velmora::commands::window", "Command: show_main_window"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app.call(c.name, c.args)) << c.name;
    std::vector<std::string> lines;
    for (const auto& event : log.events(c.target)) {
      if (event.message.rfind("Command: ", 0) == 0) {
        EXPECT_EQ(event.level, c.level) << event.message;
        lines.push_back(event.message);
      }
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
    log.clear();
  }
}

// A text from the page reaches the log quoted, so that a line feed in it cannot start a line of
// its own there (a forged error line, say).
TEST(CommandRouter, QuotesTextArgumentsInItsLines) {
  testing::TestApp app;
  testing::LogCapture log;
  const std::string forged = "x\nERROR forged: FORGED-LINE";
  const std::string shown = R"("x\nERROR forged: FORGED-LINE")";
  const std::pair<const char*, Json> calls[] = {
      {"open_file_location", {{"path", forged}}},
      {"delete_category", {{"id", forged}}},
      {"add_port_to_category", {{"categoryId", forged}, {"port", 1}}},
      {"set_monitor_rule_auto_terminate", {{"id", forged}, {"enabled", true}}},
      {"toggle_webhook", {{"id", forged}, {"enabled", true}}},
      {"test_webhook", {{"url", "not an address"}, {"method", forged}, {"payload", nullptr}}},
  };
  for (const auto& [name, args] : calls) ASSERT_TRUE(app.call(name, args)) << name;
  std::vector<std::string> lines;
  for (const auto& event : log.events()) {
    if (event.message.rfind("Command: ", 0) == 0) lines.push_back(event.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Command: open_file_location " + shown,
                       "Command: delete_category " + shown,
                       "Command: add_port_to_category 1 -> " + shown,
                       "Command: set_monitor_rule_auto_terminate " + shown + " -> true",
                       "Command: toggle_webhook: " + shown + " -> true",
                       R"(Command: test_webhook method="X\nERROR FORGED: FORGED-LINE" url=<invalid>)",
                   }));
}

// The service-control rows reach their bodies: in a home without a service the quick ones
// answer as usual.
TEST(CommandRouter, ServiceControlCommandsRunTheirBodies) {
  testing::TestApp app;
  for (const char* name : {"get_daemon_status", "get_daemon_logs", "clear_daemon_logs", "stop_daemon"}) {
    auto reply = app.call(name);
    ASSERT_TRUE(reply) << name;
    EXPECT_TRUE(reply->ok) << name << " " << reply->body;
    EXPECT_EQ(reply->body.find("尚未实现"), std::string::npos) << reply->body;
  }
  auto reply = app.call("set_auto_restart", {{"enabled", true}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
}

}  // namespace
}  // namespace tarnwick::desktop
