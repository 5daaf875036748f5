/*
 * Answers the page's commands by name from a table built once. Each row wraps a command body in a
 * closure that decodes the JSON arguments by key, writes one log line and calls the body with
 * typed values. The dispatcher looks the row up, posts a task to the executor of the row's lane
 * and sends the result back as a value or a rejection. The rows and their index are function-local
 * statics that stay unchanged once built, so tasks can hold pointers to them.
 */
#include "desktop/router.h"

#include <array>
#include <asio/post.hpp>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/base/text.h"
#include "core/net/url.h"
#include "desktop/commands/categories.h"
#include "desktop/commands/forward.h"
#include "desktop/commands/history.h"
#include "desktop/commands/idle.h"
#include "desktop/commands/monitor_rules.h"
#include "desktop/commands/ports.h"
#include "desktop/commands/processes.h"
#include "desktop/commands/settings.h"
#include "desktop/commands/test_webhook.h"
#include "desktop/commands/update.h"
#include "desktop/commands/webhooks.h"
#include "desktop/commands/window.h"
#include "desktop/service/control.h"
#include "desktop/service/logs.h"
#include "desktop/service/status.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
using core::log::Level;
using std::optional;
using std::string;
using std::to_string;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

// The line of a command that names only itself.
struct NameOnly {
  template <typename... Args>
  string operator()(const Args&...) const {
    return {};
  }
};

template <typename... Args, std::size_t... I, typename Body, typename Describe>
CommandResult decode_and_run(Desktop& app, [[maybe_unused]] const Json& args, std::string_view name,
                             [[maybe_unused]] const std::array<std::string_view, sizeof...(Args)>& keys,
                             const CommandLog& log, const Body& body, const Describe& describe,
                             std::index_sequence<I...>) {
  // Each slot starts empty, so an argument type needs no default constructor. For an
  // optional<uint64_t> argument the slot is an optional of an optional: an empty threshold still
  // fills the outer one, which the dereferences below rely on.
  std::tuple<optional<Args>...> decoded;
  optional<string> failure;
  (
      [&] {
        // A fold cannot be left early, so each later step returns at once and the first failure is
        // kept.
        if (failure) return;
        auto value = decode_arg<Args>(args, name, keys[I]);
        if (!value) {
          failure = value.error();
        } else {
          std::get<I>(decoded).emplace(std::move(*value));
        }
      }(),
      ...);
  if (failure) return core::fail(std::move(*failure));
  // Asked first so that a disabled level skips describe and its string building.
  if (core::log::enabled(log.level, log.target)) {
    // The formatter reads the slots before the body takes them; after the moves below, strings and
    // requests could be empty.
    core::log::emit(log.level, log.target, "Command: " + string(name) + describe(*std::get<I>(decoded)...));
  }
  return body(app, std::move(*std::get<I>(decoded))...);
}

// One table row: `Args` are the argument types, read from the members named `keys`;
// `describe` gives what the "Command: " line says after the name, from the decoded arguments.
template <typename... Args, typename Body, typename Describe = NameOnly>
Command make_command(std::string_view name, std::array<std::string_view, sizeof...(Args)> keys, CommandLog log,
                     AnswerType answer, Body body, Describe describe = {}) {
  // The array's size is tied to the number of types, so a surplus key does not compile; a missing
  // one does, and leaves an empty key. The lane keeps its default, Lane::Runtime, unless on()
  // changes it.
  Command command;
  command.name = name;
  command.answer = std::move(answer);
  std::size_t i = 0;
  ((command.args.push_back(ArgumentKey{keys[i], ArgDecoder<Args>::type}), ++i), ...);
  command.log = log;
  // Everything is captured by value because the closure outlives this call. The views inside name,
  // keys and log copy no characters, so rows must pass string literals or other text that lasts as
  // long as the table.
  command.run = [name, keys, log, body, describe](Desktop& app, const Json& args) {
    return decode_and_run<Args...>(app, args, name, keys, log, body, describe, std::index_sequence_for<Args...>{});
  };
  return command;
}

AnswerType record(std::vector<std::string_view> members) {
  return {AnswerKind::Record, std::move(members), AnswerKind::Any, {}};
}
AnswerType list_of(AnswerKind element) { return {AnswerKind::List, {}, element, {}}; }

// The members of a record that lists them in its `fields`, as `core::record_json` writes it.
template <typename T>
AnswerType record_of() {
  // The value exists only to be visited: fields hands over each key and the values are ignored.
  // The keys are kept as views, so they must outlive the value, as literals do.
  std::vector<std::string_view> members;
  const T value{};
  T::fields(value, [&members](std::string_view key, const auto&) { members.push_back(key); });
  return record(std::move(members));
}

// A row whose task spends its time waiting, on the pool of `lane`.
Command on(Lane lane, Command command) {
  command.lane = lane;
  return command;
}

// to_string would print a bool as 1 or 0.
string flag(bool value) { return value ? "true" : "false"; }

// Adds the rows one by one; their order here is the order of command_table(). In each row the
// argument types, the keys and the parameters of the body and of the formatter must agree in
// number and order. The compiler checks the types against the body, but not that a key belongs to
// its type.
std::vector<Command> build_table() {
  namespace c = commands;
  // The modules whose bodies the rows run; the window commands and the update check write
  // their line at info level.
  const CommandLog ports{"velmora::commands::ports"};
  const CommandLog processes{"velmora::commands::processes"};
  const CommandLog history{"velmora::commands::history"};
  const CommandLog categories{"velmora::commands::categories"};
  const CommandLog idle{"velmora::commands::idle"};
  const CommandLog rules{"velmora::commands::monitor_rules"};
  const CommandLog settings{"velmora::commands::settings"};
  const CommandLog window{"velmora::commands::window", Level::Info};
  const CommandLog status{"velmora::commands::service_status"};
  const CommandLog control{"velmora::commands::service_control"};
  const CommandLog logs{"velmora::commands::service_logs"};
  const CommandLog forward{"velmora::commands::forward"};
  const CommandLog webhooks{"velmora::commands::webhooks"};
  const CommandLog update{"velmora::commands::update", Level::Info};
  // The auto parameter lets one formatter serve a 16-bit port and a 32-bit pid: 8080 with force
  // set adds " 8080 (force: true)" to the line.
  const auto kill = [](auto id, bool force) { return " " + to_string(id) + " (force: " + flag(force) + ")"; };
  // Texts from the page are quoted as paths are in messages, so that a line feed in one cannot
  // start a forged line of the log.
  const auto q = [](const string& value) { return core::text::debug_quote(value); };
  // q is copied in, here and in the rows below: the formatters end up in the static table, where a
  // reference to a local of this function would dangle.
  const auto text = [q](const string& value) { return " " + q(value); };
  const auto port = [](uint16_t value) { return " " + to_string(value); };
  const AnswerType null_answer{AnswerKind::Null, {}, AnswerKind::Any, {}};
  const AnswerType text_answer{AnswerKind::Text, {}, AnswerKind::Any, {}};
  const AnswerType bool_answer{AnswerKind::Bool, {}, AnswerKind::Any, {}};
  const AnswerType open_record{AnswerKind::Record, {}, AnswerKind::Any, {}};

  std::vector<Command> t;
  // The body gets the Desktop first and then the decoded arguments, here none. With no formatter
  // given, the log line is just "Command: list_ports".
  t.push_back(make_command<>("list_ports", {}, ports, record({"ports", "count"}), c::list_ports));
  // A kill waits up to 5 s for the process to end.
  t.push_back(on(Lane::Kills, make_command<uint16_t, bool>("kill_port", {"port", "force"}, ports,
                                                           record({"success", "message"}), c::kill_port, kill)));
  t.push_back(on(Lane::Kills, make_command<uint32_t, bool>("kill_process", {"pid", "force"}, ports,
                                                           record({"success", "message"}), c::kill_process, kill)));
  // xdg-mime's look-up of the file manager takes up to 5 s.
  t.push_back(on(Lane::Waits, make_command<string>("open_file_location", {"path"}, ports, null_answer,
                                                   c::open_file_location, text)));
  t.push_back(make_command<>("get_process_tree", {}, processes, record({"tree"}), c::get_process_tree));
  // Two CPU samples 200 ms apart.
  t.push_back(on(Lane::Waits, make_command<>("get_system_metrics", {}, processes,
                                             record({"cpu_percent", "used_memory_bytes", "total_memory_bytes"}),
                                             c::get_system_metrics)));
  t.push_back(make_command<>("get_history", {}, history, record({"records"}), c::get_history));
  t.push_back(make_command<>("clear_history", {}, history, null_answer, c::clear_history));
  t.push_back(make_command<>("export_history_csv", {}, history, text_answer, c::export_history_csv));
  t.push_back(make_command<>("list_categories", {}, categories, record({"categories"}), c::list_categories));
  t.push_back(make_command<CreateCategoryRequest>("create_category", {"request"}, categories, text_answer,
                                                  c::create_category,
                                                  [](const auto& request) { return " " + debug_form(request); }));
  t.push_back(make_command<UpdateCategoryRequest>("update_category", {"request"}, categories, null_answer,
                                                  c::update_category,
                                                  [](const auto& request) { return " " + debug_form(request); }));
  t.push_back(make_command<string>("delete_category", {"id"}, categories, bool_answer, c::delete_category, text));
  t.push_back(make_command<string>("get_category_ports", {"categoryId"}, categories, list_of(AnswerKind::Number),
                                   c::get_category_ports, text));
  // The line puts the port before the category although the id is decoded first: port 8080 gives "
  // 8080 -> " and then the quoted id. The formatter's port parameter hides the local of the same
  // name.
  t.push_back(make_command<string, uint16_t>(
      "add_port_to_category", {"categoryId", "port"}, categories, bool_answer, c::add_port_to_category,
      [q](const string& id, uint16_t port) { return " " + to_string(port) + " -> " + q(id); }));
  t.push_back(make_command<string, uint16_t>(
      "remove_port_from_category", {"categoryId", "port"}, categories, bool_answer, c::remove_port_from_category,
      [q](const string& id, uint16_t port) { return " " + to_string(port) + " <- " + q(id); }));
  t.push_back(make_command<uint16_t>("toggle_favorite", {"port"}, categories, record({"port", "is_favorite"}),
                                     c::toggle_favorite, port));
  // A threshold of 600 is logged as " threshold=Some(600)", an empty one as " threshold=None". The
  // optional is passed on as it is, so the body has to deal with the empty case.
  t.push_back(make_command<optional<uint64_t>>(
      "get_idle_ports", {"threshold"}, idle, record({"ports"}), c::get_idle_ports,
      [](const optional<uint64_t>& threshold) {
        return " threshold=" + (threshold ? "Some(" + to_string(*threshold) + ")" : string("None"));
      }));
  t.push_back(make_command<uint16_t>("ignore_idle_port", {"port"}, idle, null_answer, c::ignore_idle_port, port));
  t.push_back(make_command<>("pause_idle_manager", {}, idle, null_answer, c::pause_idle_manager));
  t.push_back(make_command<>("resume_idle_manager", {}, idle, null_answer, c::resume_idle_manager));
  t.push_back(make_command<bool>("toggle_fullscreen_protection", {"enabled"}, idle, record({"enabled", "paused"}),
                                 c::toggle_fullscreen_protection,
                                 [](bool enabled) { return " enabled=" + flag(enabled); }));
  t.push_back(make_command<>("get_monitor_rules", {}, rules, record({"rules"}), c::get_monitor_rules));
  t.push_back(make_command<MonitorRuleConfig>("add_monitor_rule", {"rule"}, rules, null_answer, c::add_monitor_rule,
                                              [](const MonitorRuleConfig& rule) { return " " + debug_text(rule); }));
  t.push_back(make_command<string>("delete_monitor_rule", {"id"}, rules, null_answer, c::delete_monitor_rule, text));
  t.push_back(make_command<string, bool>(
      "set_monitor_rule_auto_terminate", {"id", "enabled"}, rules, null_answer, c::set_monitor_rule_auto_terminate,
      [q](const string& id, bool enabled) { return " " + q(id) + " -> " + flag(enabled); }));
  t.push_back(make_command<>("get_config", {}, settings, open_record, c::get_config));
  // No formatter is given, so the log line carries only the name and none of the configuration
  // being saved.
  t.push_back(make_command<core::AppConfig>("save_config", {"config"}, settings, null_answer, c::save_config));
  t.push_back(make_command<>("show_main_window", {}, window, null_answer, c::show_main_window));
  t.push_back(make_command<>("quit_app", {}, window, null_answer, c::quit_app));
  // The status probes the socket for up to 300 ms; start, stop and the auto-restart switch
  // compute it and poll it for up to 5 s per path; installing and uninstalling wait for
  // launchctl's supervisor to come up or go.
  t.push_back(on(Lane::Waits,
                 make_command<>("get_daemon_status", {}, status, record_of<c::DaemonStatus>(), c::get_daemon_status)));
  t.push_back(on(Lane::Waits, make_command<>("start_daemon", {}, control, null_answer, c::start_daemon)));
  t.push_back(on(Lane::Waits, make_command<>("stop_daemon", {}, control, null_answer, c::stop_daemon)));
  t.push_back(on(Lane::Waits, make_command<>("install_service", {}, control, null_answer, c::install_service)));
  t.push_back(on(Lane::Waits, make_command<>("uninstall_service", {}, control, null_answer, c::uninstall_service)));
  t.push_back(
      on(Lane::Waits, make_command<bool>("set_auto_restart", {"enabled"}, control, null_answer, c::set_auto_restart,
                                         [](bool enabled) { return " " + flag(enabled); })));
  t.push_back(make_command<>("get_daemon_logs", {}, logs, record({"logs"}), c::get_daemon_logs));
  t.push_back(make_command<>("clear_daemon_logs", {}, logs, null_answer, c::clear_daemon_logs));
  t.push_back(make_command<>("get_traffic", {}, forward, list_of(AnswerKind::Any), c::get_traffic));
  // A formatter is called with every decoded argument, so it has to accept the count too; leaving
  // it unnamed keeps it out of the line.
  t.push_back(make_command<uint32_t, uint64_t>("get_traffic_history", {"pid", "count"}, forward,
                                               list_of(AnswerKind::Any), c::get_traffic_history,
                                               [](uint32_t pid, uint64_t) { return " pid=" + to_string(pid); }));
  // Two strings and two 16-bit ports follow each other, so swapping two keys of the same type
  // would still compile and hand the body the wrong values. Local port 8080 and remote port 80 end
  // the line with " -> 8080:80".
  t.push_back(make_command<string, string, uint16_t, uint16_t>(
      "start_k8s_forward", {"namespace", "podName", "localPort", "remotePort"}, forward, record({"id", "success"}),
      c::start_k8s_forward, [q](const string& ns, const string& pod, uint16_t local, uint16_t remote) {
        return " " + q(ns) + ":" + q(pod) + " -> " + to_string(local) + ":" + to_string(remote);
      }));
  t.push_back(make_command<string, uint16_t, uint16_t>("start_ssh_tunnel", {"host", "localPort", "remotePort"}, forward,
                                                       record({"id", "success"}), c::start_ssh_tunnel,
                                                       [q](const string& host, uint16_t local, uint16_t) {
                                                         return " " + q(host) + " -> localhost:" + to_string(local);
                                                       }));
  t.push_back(make_command<string>("stop_forward", {"id"}, forward, null_answer, c::stop_forward, text));
  t.push_back(make_command<>("get_port_forwards", {}, forward, record({"forwards"}), c::get_port_forwards));
  t.push_back(make_command<>("get_k8s_contexts", {}, forward, record({"contexts", "current"}), c::get_k8s_contexts));
  t.push_back(make_command<>("get_webhooks", {}, webhooks, record({"webhooks"}), c::get_webhooks));
  t.push_back(make_command<AddWebhookRequest>("add_webhook", {"request"}, webhooks, text_answer, c::add_webhook,
                                              [](const auto& request) { return ": " + debug_text(request); }));
  t.push_back(make_command<UpdateWebhookRequest>("update_webhook", {"request"}, webhooks, null_answer,
                                                 c::update_webhook,
                                                 [](const auto& request) { return ": " + debug_text(request); }));
  t.push_back(make_command<string>("delete_webhook", {"id"}, webhooks, null_answer, c::delete_webhook,
                                   [q](const string& id) { return ": " + q(id); }));
  t.push_back(make_command<string, bool>(
      "toggle_webhook", {"id", "enabled"}, webhooks, null_answer, c::toggle_webhook,
      [q](const string& id, bool enabled) { return ": " + q(id) + " -> " + flag(enabled); }));
  // HTTP requests of up to 10 s, here and in the update check.
  t.push_back(on(Lane::Requests, make_command<string, optional<string>, Json>(
                                     "test_webhook", {"url", "method", "payload"}, webhooks,
                                     record({"success", "statusCode", "response"}), c::test_webhook,
                                     [q](const string& url, const optional<string>& method, const Json&) {
                                       // The method is logged as test_method gives it, since the
                                       // argument itself may be empty. The URL goes through
                                       // loggable instead of q, and the payload is left out.
                                       return " method=" + q(c::test_method(method)) +
                                              " url=" + core::url::loggable(url);
                                     })));
  t.push_back(on(Lane::Requests, make_command<>("check_update", {}, update,
                                                record({"current_version", "latest_version", "update_available",
                                                        "published_at", "notes", "download_page_url", "download_url"}),
                                                c::check_update)));
  return t;
}

}  // namespace

// The first call builds the table, and C++ makes other threads wait until that is done. The vector
// is const afterwards, so the address of a row does not change.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(std::string_view name) {
  // Holds pointers to the rows, not copies of them. emplace keeps the first entry for a name, so a
  // second row with the same name could not be reached through this lookup.
  static const std::unordered_map<std::string_view, const Command*> index = [] {
    std::unordered_map<std::string_view, const Command*> out;
    for (const Command& command : command_table()) out.emplace(command.name, &command);
    return out;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// The look-up comes before anything is taken from the invocation, so an unknown name leaves its
// arguments in place. For a known one, true means only that the task was queued; a failure of the
// command reaches the page through respond.
bool command_router(Desktop& app, gui::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (command == nullptr) return false;
  // post queues the task and does not run it inside this call, so the task has to carry what it
  // needs: the arguments are moved in, respond is copied, and the row lives in the static table.
  // The Desktop is held by reference and must outlive each queued task.
  asio::post(executor_for(app, command->lane), [&app, command, args = std::move(invocation.args),
                                                respond = invocation.respond] {
    CommandResult result = command->run(app, args);
    // One reply for either outcome: the body's text as a value, or the error, that of a failed
    // decode included, as a rejection.
    respond(result ? gui::Reply::value(std::move(result->text)) : gui::Reply::rejection(std::move(result).error()));
  });
  return true;
}

}  // namespace tarnwick::desktop
