/*
 * Holds the router's command table to the TypeScript command map, then holds the running router to
 * that table. The first half parses the map into rows, translates each answer type into the
 * router's own AnswerType and compares row by row. The second half sends commands through a
 * TestApp and reads the replies and the captured log. An empty reply means that no command has the
 * name; a reply whose ok is false means that the command was known but its arguments or its body
 * failed. Most log checks rest on the "Command: " prefix.
 */
#include "desktop/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/desktop_app.h"
#include "testing/log_capture.h"
#include "testing/typescript.h"

namespace tarnwick::desktop {
namespace {

using Json = nlohmann::json;
using core::log::Level;
using T = ArgType;
namespace ts = testing::ts;

// One command of the front end's command map (src-web/src/commands.ts): its name, its argument
// members in order, each with its TypeScript type and whether it may be left out, and its answer.
struct FrontEndArgument {
  std::string key;
  // The type as ts::Type::text() spells it. same_json compares this spelling exactly, so "number |
  // null" and "null | number" would be different types here.
  std::string type;
  // The member's own optional mark, kept apart from a "| null" in its type: same_json wants both
  // for an optional argument.
  bool optional = false;
};
struct FrontEndCommand {
  std::string name;
  std::vector<FrontEndArgument> args;
  // Kept parsed rather than as text, because AnswerReader has to follow its names and arguments.
  ts::Type answer;
};

// The rows of `export interface Commands { name: Command<Args, Answer> ... }`, where Args is
// NoArgs or an object type literal, however they are laid out.
std::vector<FrontEndCommand> front_end_commands(const ts::Module& module) {
  std::vector<FrontEndCommand> commands;
  auto rows = module.interface_members("Commands");
  // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void; the
  // early return below does the stopping.
  EXPECT_TRUE(rows) << rows.error();
  if (!rows) return commands;
  for (const ts::Member& row : *rows) {
    const ts::Type& type = row.type;
    // A row of another shape is reported and skipped. The names after it then move up by one, so
    // the caller's comparison of the name lists fails as well.
    if (type.kind != ts::Type::Kind::Name || type.name != "Command" || type.arguments.size() != 2) {
      ADD_FAILURE() << "not a command row: " << row.name << ": " << type.text();
      continue;
    }
    // The arguments of Command are the argument type first and the answer second.
    FrontEndCommand command{row.name, {}, type.arguments[1]};
    const ts::Type& args = type.arguments[0];
    if (args.kind == ts::Type::Kind::Object) {
      for (const ts::Member& member : args.members) {
        command.args.push_back({member.name, member.type.text(), member.optional});
      }
    } else {
      // NoArgs leaves the argument list empty. Another named type fails here, but the command is
      // still kept so that the rows stay aligned by index.
      EXPECT_EQ(args.text(), "NoArgs") << row.name;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// The JSON that a TypeScript answer type describes, following names into the interfaces and
// aliases of commands.ts and of the files it imports them from.
class AnswerReader {
 public:
  // The cast moves nothing yet: the map's pair builds its key before its value, so the path is
  // taken while `commands` is still whole.
  explicit AnswerReader(ts::Module commands) { modules_.emplace(commands.file(), std::move(commands)); }
  const ts::Module& commands() const { return modules_.begin()->second; }

  // Translates one type; `module` is where its names are looked up, which changes when an import
  // is followed. With an interface Port of members port and pid, "Port[]" becomes a List whose
  // element is Record and whose element members are port and pid.
  core::TextResult<AnswerType> read(const ts::Type& type, const ts::Module& module) {
    using K = ts::Type::Kind;
    switch (type.kind) {
      case K::Object:
        return record(type.members);
      case K::Array: {
        // An element that cannot be read fails the whole list. Of a readable one only the kind and
        // the members survive, so a list of lists is known just as a list of List.
        auto element = read(type.arguments.front(), module);
        if (!element) return element;
        return AnswerType{AnswerKind::List, {}, element->kind, element->members};
      }
      case K::Name:
        return named(type, module);
      // A union or a literal has no AnswerKind, so an answer such as "string | null" fails with
      // its text instead of being narrowed to one of its sides.
      case K::Union:
      case K::Literal:
        break;
    }
    return core::fail("no answer type of the router's: " + type.text());
  }

 private:
  // Takes the member names alone; the types of the members are not compared anywhere in the answer
  // check.
  core::TextResult<AnswerType> record(const std::vector<ts::Member>& members) {
    AnswerType out{AnswerKind::Record, {}, AnswerKind::Any, {}};
    for (const ts::Member& member : members) out.members.push_back(keep(member.name));
    return out;
  }

  // Resolves a name in a fixed order: built-in types, Record, Array, then the module's interfaces,
  // its aliases and last its imports. A name found in none of them is an error that gives the
  // module's file.
  core::TextResult<AnswerType> named(const ts::Type& type, const ts::Module& module) {
    static const std::pair<std::string_view, AnswerKind> kBuiltIn[] = {
        {"null", AnswerKind::Null},     {"string", AnswerKind::Text}, {"boolean", AnswerKind::Bool},
        {"number", AnswerKind::Number}, {"unknown", AnswerKind::Any},
    };
    for (const auto& [name, kind] : kBuiltIn) {
      if (type.name == name && type.arguments.empty()) return AnswerType{kind, {}, AnswerKind::Any, {}};
    }
    // A record whose members the pages check themselves.
    if (type.name == "Record") return AnswerType{AnswerKind::Record, {}, AnswerKind::Any, {}};
    if (type.name == "Array" && type.arguments.size() == 1) {
      // Rebuilds Array<T> as the T[] form, so both spellings go through the same branch of read.
      return read(ts::Type{ts::Type::Kind::Array, {}, type.arguments, {}}, module);
    }
    if (module.has_interface(type.name)) {
      auto members = module.interface_members(type.name);
      if (!members) return core::fail(members.error());
      return record(*members);
    }
    // An alias may stand for another alias, an array or an object type, so its target goes back
    // through read with the same module.
    if (auto alias = module.alias(type.name)) return read(*alias, module);
    // An empty path means that the module does not import the name either.
    const std::filesystem::path from = module.import_of(type.name);
    if (from.empty()) return core::fail(module.file().string() + ": " + type.name + " is not declared");
    // Modules are kept by path, so a file that several answers refer to is parsed once.
    auto found = modules_.find(from);
    if (found == modules_.end()) {
      auto read_module = ts::Module::read(from);
      if (!read_module) return core::fail(read_module.error());
      found = modules_.emplace(from, std::move(*read_module)).first;
    }
    // Starts over with the same name in the imported module, so a name which that module itself
    // imports is followed one file further.
    return named(type, found->second);
  }

  // AnswerType holds string views, so the names need an owner. A deque does not move its elements
  // when it grows at the end, while a vector could move short strings and leave earlier views
  // dangling. The views last as long as this reader.
  std::string_view keep(const std::string& name) { return names_.emplace_back(name); }

  // Growing a map leaves references to its values valid, which named depends on: it may add a
  // module while its callers still hold references to others.
  std::map<std::filesystem::path, ts::Module> modules_;
  std::deque<std::string> names_;  // the member names that the answers read point into
};

// Words for failure messages. There is no default case, so a compiler that warns about unhandled
// enumerators points here when a kind is added.
std::string shown(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::Null:
      return "null";
    case AnswerKind::Text:
      return "text";
    case AnswerKind::Bool:
      return "boolean";
    case AnswerKind::Number:
      return "number";
    case AnswerKind::Any:
      return "any value";
    case AnswerKind::Record:
      return "record";
    case AnswerKind::List:
      return "list";
  }
  return "?";
}

// Two members a and b give "{a, b}", and no members give "{}".
std::string shown(const std::vector<std::string_view>& members) {
  std::string out;
  for (std::string_view member : members) out.append(out.empty() ? "" : ", ").append(member);
  return "{" + out + "}";
}

// Why the front end's answer type `ts` is not the router's `row`, or nothing: the same kind;
// the same members of a record, in any order (none listed on the router's side for a record the
// pages check member by member); and a list's elements alike unless the router leaves them open.
std::optional<std::string> answer_mismatch(const AnswerType& row, const AnswerType& ts) {
  // The lists come in by value, so sorting them leaves the table's order alone. Sorted lists also
  // compare repeated names, which sets would hide.
  const auto same_members = [](std::vector<std::string_view> a, std::vector<std::string_view> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  };
  // Compared first, so the checks below can take both sides to be of the row's kind.
  if (row.kind != ts.kind) return shown(row.kind) + " here, " + shown(ts.kind) + " in the front end";
  // An empty list on one side matches just an empty list on the other. The reader gives a
  // TypeScript Record no members, so the router's row must list none for it.
  if (row.kind == AnswerKind::Record && !same_members(row.members, ts.members)) {
    return "members " + shown(row.members) + " here, " + shown(ts.members) + " in the front end";
  }
  // With Any as the row's element, whatever the front end says about its elements is accepted.
  if (row.kind == AnswerKind::List && row.element != AnswerKind::Any) {
    if (row.element != ts.element) {
      return "a list of " + shown(row.element) + " here, of " + shown(ts.element) + " in the front end";
    }
    if (row.element == AnswerKind::Record && !same_members(row.element_members, ts.element_members)) {
      return "elements " + shown(row.element_members) + " here, " + shown(ts.element_members) + " in the front end";
    }
  }
  return std::nullopt;
}

// Whether the TypeScript type of an argument is the JSON that `type` reads: a number for the
// integers, a string for texts, a boolean, any value for JSON, and a record type for objects.
bool same_json(const FrontEndArgument& argument, ArgType type) {
  // Each case also checks the optional mark, so "number | null" without the mark does not pass for
  // OptionalU64, nor does a marked "string" for Text.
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
      // A leading capital stands for a named record type: "AppConfig" passes, while "string" and
      // "{ a: string }" do not. The cast is needed because isupper is undefined for negative char
      // values.
      return !ts.empty() && std::isupper(static_cast<unsigned char>(ts.front())) && !argument.optional;
  }
  return false;
}

// The router's table and the front end's command map name the same commands in the same order,
// with the same argument keys of the same JSON types and answers alike, so that a command added,
// renamed or dropped on one side only, or an argument or answer changed on one side only, fails
// here.
TEST(CommandTable, IsTheFrontEndsCommandMap) {
  auto module = ts::Module::read(TARNWICK_COMMANDS_TS);
  ASSERT_TRUE(module) << module.error();
  AnswerReader answers(std::move(*module));
  const std::vector<FrontEndCommand> front_end = front_end_commands(answers.commands());
  const auto& table = command_table();
  std::vector<std::string> names;
  for (const Command& command : table) names.emplace_back(command.name);
  std::vector<std::string> front_end_names;
  for (const FrontEndCommand& command : front_end) front_end_names.push_back(command.name);
  // Lists the names of `other` that `side` lacks: {a} against {a, b} gives " b". When both lists
  // in the message come out empty, the names are the same but their order or repetition differs.
  const auto missing_from = [](const std::vector<std::string>& side, const std::vector<std::string>& other) {
    std::string out;
    for (const std::string& name : other)
      if (std::find(side.begin(), side.end(), name) == side.end()) out += " " + name;
    return out;
  };
  // Fatal, because the loop below indexes both sides with the same i and would otherwise run past
  // the shorter one or compare unrelated commands.
  ASSERT_EQ(names, front_end_names) << "only in the router:" << missing_from(front_end_names, names)
                                    << "; only in commands.ts:" << missing_from(names, front_end_names);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& command = table[i];
    // Compares addresses, so the lookup must return the table's own row. Two rows of one name
    // cannot both pass, since a name finds a single row.
    EXPECT_EQ(find_command(command.name), &command);
    // Fatal for the same reason as the names: j indexes both argument lists.
    ASSERT_EQ(command.args.size(), front_end[i].args.size()) << command.name;
    for (std::size_t j = 0; j < command.args.size(); ++j) {
      const FrontEndArgument& argument = front_end[i].args[j];
      // Compared by position, so the order of the keys counts as well as their spelling.
      EXPECT_EQ(command.args[j].key, argument.key) << command.name;
      EXPECT_TRUE(same_json(argument, command.args[j].type))
          << command.name << " " << argument.key << ": " << to_string(command.args[j].type) << " here, "
          << argument.type << (argument.optional ? " (optional)" : "") << " in the front end";
    }
    auto answer = answers.read(front_end[i].answer, answers.commands());
    ASSERT_TRUE(answer) << command.name << ": " << answer.error();
    if (auto mismatch = answer_mismatch(command.answer, *answer)) {
      ADD_FAILURE() << command.name << " answers " << *mismatch << " (" << front_end[i].answer.text() << ")";
    }
  }
}

// Whether `value` is of the table's answer type.
bool answers_as(const Json& value, const AnswerType& type) {
  // An empty member list accepts any object. Otherwise the keys must match exactly, so a missing
  // key fails and so does an extra one.
  const auto keys_are = [](const Json& object, std::vector<std::string_view> members) {
    if (!object.is_object()) return false;
    std::vector<std::string_view> keys;
    for (const auto& [key, member] : object.items()) keys.emplace_back(key);
    std::sort(keys.begin(), keys.end());
    std::sort(members.begin(), members.end());
    return members.empty() || keys == members;
  };
  const auto of_kind = [](const Json& v, AnswerKind kind) {
    switch (kind) {
      case AnswerKind::Null:
        return v.is_null();
      case AnswerKind::Text:
        return v.is_string();
      case AnswerKind::Bool:
        return v.is_boolean();
      case AnswerKind::Number:
        return v.is_number();
      case AnswerKind::Any:
        return true;
      case AnswerKind::Record:
        return v.is_object();
      case AnswerKind::List:
        return v.is_array();
    }
    return false;
  };
  // The kind comes first: the iteration below is meant for a value already known to be an array.
  if (!of_kind(value, type.kind)) return false;
  if (type.kind == AnswerKind::Record) return keys_are(value, type.members);
  if (type.kind != AnswerKind::List) return true;
  // all_of holds for an empty list, so an answer of "[]" shows that the answer is a list and
  // nothing about its elements.
  return std::all_of(value.begin(), value.end(), [&](const Json& element) {
    return of_kind(element, type.element) &&
           (type.element != AnswerKind::Record || keys_are(element, type.element_members));
  });
}

// The table's answer types are what the bodies answer: those that answer at once in a fresh home.
TEST(CommandTable, AnswersAreOfTheTablesTypes) {
  // One app serves all the calls in order, so a call sees what earlier ones left behind;
  // clear_history comes last.
  testing::TestApp app;
  const std::pair<const char*, Json> calls[] = {
      {"list_ports", Json::object()},
      {"get_process_tree", Json::object()},
      {"get_system_metrics", Json::object()},
      {"get_history", Json::object()},
      {"export_history_csv", Json::object()},
      {"list_categories", Json::object()},
      {"create_category", {{"request", {{"name", "Web"}}}}},
      {"toggle_favorite", {{"port", 1}}},
      {"get_idle_ports", Json::object()},
      {"toggle_fullscreen_protection", {{"enabled", false}}},
      {"get_monitor_rules", Json::object()},
      {"get_config", Json::object()},
      {"get_daemon_status", Json::object()},
      {"get_daemon_logs", Json::object()},
      {"get_traffic_history", {{"pid", 1}, {"count", 1}}},
      {"start_ssh_tunnel", {{"host", "devbox"}, {"localPort", 2222}, {"remotePort", 22}}},
      {"get_port_forwards", Json::object()},
      {"get_k8s_contexts", Json::object()},
      {"get_webhooks", Json::object()},
      {"add_webhook", {{"request", {{"url", "http://127.0.0.1:9/hook"}}}}},
      {"clear_history", Json::object()},
  };
  for (const auto& [name, args] : calls) {
    auto reply = app.call(name, args);
    ASSERT_TRUE(reply) << name;
    // Fatal, because the body of a failed reply is an error text that need not parse as JSON.
    ASSERT_TRUE(reply->ok) << name << ": " << reply->body;
    EXPECT_TRUE(answers_as(Json::parse(reply->body), find_command(name)->answer)) << name << ": " << reply->body;
  }
}

// What the front end's map does not say: the integer widths, and the level of the "Command:"
// lines.
TEST(CommandTable, IntegerWidthsAndLogLevelsFollowTheirRules) {
  // Keyed by argument name, so one name has the same width in every command that uses it.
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
      // An integer argument whose key has no rule stops the test, so a new key needs a row in
      // `widths`. It also keeps the next line from dereferencing the end.
      ASSERT_NE(width, std::end(widths)) << command.name << " " << argument.key;
      EXPECT_EQ(argument.type, width->second) << command.name << " " << argument.key;
    }
    // These three are the commands logged at Info; a row added at that level has to be named here
    // too.
    const bool info =
        command.name == "show_main_window" || command.name == "quit_app" || command.name == "check_update";
    EXPECT_EQ(command.log.level, info ? Level::Info : Level::Debug) << command.name;
  }
}

// Names match exactly: other letter case, a space at either end, a trailing line feed and the
// empty string all give no reply, which is different from a reply that reports an error.
TEST(CommandRouter, NamesOutsideTheTableAreLeftToTheShell) {
  testing::TestApp app;
  for (const char* name : {"Kill_port", "kill_port ", " kill_port", "KILL_PORT", "add_port_forward",
                           "start_port_forward", "stop_port_forward", "delete_port_forward", "", "list_ports\n"}) {
    EXPECT_FALSE(app.call(name)) << name;
  }
}

// The rows cover numbers out of range (65536 is one above what 16 bits hold), negative and
// fractional numbers, a string for a boolean, a required argument left out or null, and a config
// object that does not convert.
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
    // rfind with position 0 can match at the start alone, so this is a test for the prefix.
    EXPECT_EQ(reply->body.rfind("invalid args `", 0), 0u) << reply->body;
    EXPECT_NE(reply->body.find(std::string("for command `") + name + "`"), std::string::npos) << reply->body;
  }
  // The router writes a command's line before its body runs, so a log without such a line shows
  // that no call got that far.
  for (const auto& event : log.events())
    EXPECT_EQ(event.message.rfind("Command: ", 0), std::string::npos) << event.message;
}

// An unknown member is ignored, and an optional argument may be left out or null. Both forms reach
// the body as the same value, which the log shows as threshold=None.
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
  // Every call adds its command line and then its result, so the six messages also show that the
  // line comes before the body's own.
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
    // The log target under which the line must appear; the loop reads events of this target alone.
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
    // Asks for a reply but not for ok, since a body such as kill_port may fail here and its line
    // is due all the same.
    ASSERT_TRUE(app.call(c.name, c.args)) << c.name;
    std::vector<std::string> lines;
    for (const auto& event : log.events(c.target)) {
      if (event.message.rfind("Command: ", 0) == 0) {
        EXPECT_EQ(event.level, c.level) << event.message;
        lines.push_back(event.message);
      }
    }
    // Comparing with a list of one catches a missing line and a repeated one alike.
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
    // Empties the capture so that each case counts its own lines.
    log.clear();
  }
}

// A text from the page reaches the log quoted, so that a line feed in it cannot start a line of
// its own there (a forged error line, say).
TEST(CommandRouter, QuotesTextArgumentsInItsLines) {
  testing::TestApp app;
  testing::LogCapture log;
  // This text holds a real line feed. The raw string below holds a backslash and an n instead,
  // which is the form that must reach the log.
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
  // Whether the bodies succeed does not matter, as the ids and the path name nothing real; the
  // lines are written either way.
  for (const auto& [name, args] : calls) ASSERT_TRUE(app.call(name, args)) << name;
  std::vector<std::string> lines;
  for (const auto& event : log.events()) {
    if (event.message.rfind("Command: ", 0) == 0) lines.push_back(event.message);
  }
  // One list in call order, so a line feed that got through would change an entry and fail the
  // comparison.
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
    // The text means "not yet implemented"; a body that merely says so would otherwise pass as ok.
    EXPECT_EQ(reply->body.find("尚未实现"), std::string::npos) << reply->body;
  }
  // Called apart from the loop because it needs an argument.
  auto reply = app.call("set_auto_restart", {{"enabled", true}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->body;
}

}  // namespace
}  // namespace tarnwick::desktop
