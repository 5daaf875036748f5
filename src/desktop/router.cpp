#include "desktop/router.h"

#include <asio/post.hpp>
#include <unordered_map>

#include "desktop/commands/categories.h"
#include "desktop/commands/forward.h"
#include "desktop/commands/history.h"
#include "desktop/commands/idle.h"
#include "desktop/commands/monitor_rules.h"
#include "desktop/commands/ports.h"
#include "desktop/commands/processes.h"
#include "desktop/commands/service_control.h"
#include "desktop/commands/service_logs.h"
#include "desktop/commands/service_status.h"
#include "desktop/commands/settings.h"
#include "desktop/commands/update.h"
#include "desktop/commands/webhooks.h"
#include "desktop/commands/window.h"
#include "desktop/scheduler.h"

namespace tarnwick::desktop {

namespace {

using Json = nlohmann::json;
using core::log::Level;
using std::optional;
using std::string;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

template <typename T>
std::string dump(const T& value) {
  return value.dump(-1, ' ', false, T::error_handler_t::replace);
}

std::vector<Command> build_table() {
  namespace c = commands;
  std::vector<Command> t;
  t.push_back(make_command<>("list_ports", {}, c::list_ports));
  t.push_back(make_command<uint16_t, bool>("kill_port", {"port", "force"}, c::kill_port));
  t.push_back(make_command<uint32_t, bool>("kill_process", {"pid", "force"}, c::kill_process));
  t.push_back(make_command<string>("open_file_location", {"path"}, c::open_file_location));
  t.push_back(make_command<>("get_process_tree", {}, c::get_process_tree));
  t.push_back(make_command<>("get_system_metrics", {}, c::get_system_metrics));
  t.push_back(make_command<>("get_history", {}, c::get_history));
  t.push_back(make_command<>("clear_history", {}, c::clear_history));
  t.push_back(make_command<>("export_history_csv", {}, c::export_history_csv));
  t.push_back(make_command<>("list_categories", {}, c::list_categories));
  t.push_back(make_command<CreateCategoryRequest>("create_category", {"request"}, c::create_category));
  t.push_back(make_command<UpdateCategoryRequest>("update_category", {"request"}, c::update_category));
  t.push_back(make_command<string>("delete_category", {"id"}, c::delete_category));
  t.push_back(make_command<string>("get_category_ports", {"categoryId"}, c::get_category_ports));
  t.push_back(make_command<string, uint16_t>("add_port_to_category", {"categoryId", "port"}, c::add_port_to_category));
  t.push_back(make_command<string, uint16_t>("remove_port_from_category", {"categoryId", "port"},
                                             c::remove_port_from_category));
  t.push_back(make_command<uint16_t>("toggle_favorite", {"port"}, c::toggle_favorite));
  t.push_back(make_command<optional<uint64_t>>("get_idle_ports", {"threshold"}, c::get_idle_ports));
  t.push_back(make_command<uint16_t>("ignore_idle_port", {"port"}, c::ignore_idle_port));
  t.push_back(make_command<>("pause_idle_manager", {}, c::pause_idle_manager));
  t.push_back(make_command<>("resume_idle_manager", {}, c::resume_idle_manager));
  t.push_back(make_command<bool>("toggle_fullscreen_protection", {"enabled"}, c::toggle_fullscreen_protection));
  t.push_back(make_command<>("get_monitor_rules", {}, c::get_monitor_rules));
  t.push_back(make_command<MonitorRuleConfig>("add_monitor_rule", {"rule"}, c::add_monitor_rule));
  t.push_back(make_command<string>("delete_monitor_rule", {"id"}, c::delete_monitor_rule));
  t.push_back(make_command<string, bool>("set_monitor_rule_auto_terminate", {"id", "enabled"},
                                         c::set_monitor_rule_auto_terminate));
  t.push_back(make_command<>("get_config", {}, c::get_config));
  t.push_back(make_command<core::AppConfig>("save_config", {"config"}, c::save_config));
  t.push_back(make_command<>("show_main_window", {}, c::show_main_window, true, Level::Info));
  t.push_back(make_command<>("quit_app", {}, c::quit_app, true, Level::Info));
  t.push_back(make_command<>("get_daemon_status", {}, c::get_daemon_status));
  t.push_back(make_command<>("start_daemon", {}, c::start_daemon));
  t.push_back(make_command<>("stop_daemon", {}, c::stop_daemon));
  t.push_back(make_command<>("install_service", {}, c::install_service));
  t.push_back(make_command<>("uninstall_service", {}, c::uninstall_service));
  t.push_back(make_command<bool>("set_auto_restart", {"enabled"}, c::set_auto_restart));
  t.push_back(make_command<>("get_daemon_logs", {}, c::get_daemon_logs));
  t.push_back(make_command<>("clear_daemon_logs", {}, c::clear_daemon_logs));
  t.push_back(make_command<>("get_traffic", {}, c::get_traffic));
  t.push_back(make_command<uint32_t, uint64_t>("get_traffic_history", {"pid", "count"}, c::get_traffic_history));
  t.push_back(make_command<string, string, uint16_t, uint16_t>(
      "start_k8s_forward", {"namespace", "podName", "localPort", "remotePort"}, c::start_k8s_forward));
  t.push_back(make_command<string, uint16_t, uint16_t>("start_ssh_tunnel", {"host", "localPort", "remotePort"},
                                                       c::start_ssh_tunnel));
  t.push_back(make_command<string>("stop_forward", {"id"}, c::stop_forward));
  t.push_back(make_command<>("get_port_forwards", {}, c::get_port_forwards));
  t.push_back(make_command<>("get_k8s_contexts", {}, c::get_k8s_contexts));
  t.push_back(make_command<>("get_webhooks", {}, c::get_webhooks));
  t.push_back(make_command<AddWebhookRequest>("add_webhook", {"request"}, c::add_webhook));
  t.push_back(make_command<UpdateWebhookRequest>("update_webhook", {"request"}, c::update_webhook));
  t.push_back(make_command<string>("delete_webhook", {"id"}, c::delete_webhook));
  t.push_back(make_command<string, bool>("toggle_webhook", {"id", "enabled"}, c::toggle_webhook));
  t.push_back(make_command<string, optional<string>, Json>("test_webhook", {"url", "method", "payload"},
                                                           c::test_webhook));
  t.push_back(make_command<>("check_update", {}, c::check_update, true, Level::Info));
  return t;
}

}  // namespace

CommandResult answer(const core::OrderedJson& value) { return JsonText{dump(value)}; }
CommandResult answer(const nlohmann::json& value) { return JsonText{dump(value)}; }

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

const Command* find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, const Command*> index = [] {
    std::unordered_map<std::string_view, const Command*> out;
    for (const Command& command : command_table()) out.emplace(command.name, &command);
    return out;
  }();
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool command_router(App& app, gui::Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (command == nullptr) return false;
  asio::post(executor_for(app, command->name), [&app, command, args = std::move(invocation.args),
                                                respond = invocation.respond] {
    CommandResult result = command->run(app, args);
    respond(result ? gui::Reply::value(std::move(result->text)) : gui::Reply::rejection(std::move(result).error()));
  });
  return true;
}

}  // namespace tarnwick::desktop
