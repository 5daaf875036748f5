/*
 * Answers JSON-RPC requests by method name. A list is served from the cached snapshot alone, while
 * a kill checks its parameters, resolves the port to a holder, ends that process and then reports
 * the outcome to the log, the notification channel and the webhooks before the caller gets its
 * answer. Each refusal on the way returns early, so nothing is announced unless end_process gave a
 * result. The cache is only read here.
 */
#include "daemon/handler.h"

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/log.h"
#include "core/ports/kill.h"
#include "core/webhook/port_events.h"

namespace tarnwick::daemon {
namespace {

using nlohmann::json;
constexpr std::string_view kTarget = "tarnwick_daemon::service";

}  // namespace

DaemonIpcHandler::DaemonIpcHandler(std::shared_ptr<const PortsCache> ports_cache, ipc::NotificationChannel notify_tx,
                                   std::shared_ptr<const WebhookSlot> webhooks)
    : ports_cache_(std::move(ports_cache)), notify_tx_(std::move(notify_tx)), webhooks_(std::move(webhooks)) {}

std::optional<ipc::JsonRpcResponse> DaemonIpcHandler::handle(ipc::JsonRpcRequest request) {
  // A request without an id gets no answer and is dropped before its method is looked at, so a
  // kill sent that way ends nothing.
  if (!request.id) return std::nullopt;
  if (request.method == "subscribe") return ipc::JsonRpcResponse::success(request.id, {{"success", true}});
  if (request.method == "list") {
    return ipc::JsonRpcResponse::success_serialized(request.id, ports_cache_->get()->list_result());
  }
  if (request.method == "kill") return kill(request);
  return ipc::JsonRpcResponse::error(request.id, ipc::JsonRpcError::method_not_found(request.method));
}

ipc::JsonRpcResponse DaemonIpcHandler::kill(const ipc::JsonRpcRequest& request) {
  // Stays null when the params are absent, not an object or without a port, so one check covers
  // these cases. Otherwise it points into request, which outlives it.
  const json* port_value = nullptr;
  if (request.params && request.params->is_object()) {
    if (auto it = request.params->find("port"); it != request.params->end()) port_value = &*it;
  }
  // A non-negative integer; fractions (80.0 included) and texts are refused.
  const bool valid = port_value != nullptr && port_value->is_number_integer() &&
                     (port_value->is_number_unsigned() || port_value->get<std::int64_t>() >= 0) &&
                     port_value->get<std::uint64_t>() <= 65535;
  if (!valid) {
    return ipc::JsonRpcResponse::error(request.id, ipc::JsonRpcError::invalid_params("missing/invalid 'port'"));
  }
  // The check above bounds the value to 65535, so the cast loses nothing; it also proved that
  // params is an object, which the lookup of force relies on.
  const auto port = static_cast<std::uint16_t>(port_value->get<std::uint64_t>());
  bool force = false;
  // A force of another type is ignored rather than refused: "yes" leaves it false.
  if (auto it = request.params->find("force"); it != request.params->end() && it->is_boolean()) force = it->get<bool>();

  // The cache may be a refresh old, or older: its holder is ended only if it holds the port now,
  // and a port it does not list is not looked up.
  auto found = core::current_port_holder(ports_cache_->get()->ports(), port);
  // Two outcomes are kept apart: a lookup that failed is an internal error, while one that worked
  // but named no target is reported as an invalid parameter.
  if (!found)
    return ipc::JsonRpcResponse::error(request.id, ipc::JsonRpcError::internal_error(found.error().to_string()));
  const std::optional<core::KillTarget>& target = *found;
  if (!target) {
    return ipc::JsonRpcResponse::error(request.id,
                                       ipc::JsonRpcError::invalid_params("port not found: " + std::to_string(port)));
  }
  const std::uint32_t pid = target->identity.pid;

  auto ended = core::end_process(*target, force);
  if (!ended)
    return ipc::JsonRpcResponse::error(request.id, ipc::JsonRpcError::internal_error(ended.error().to_string()));
  // False is still a result, not an error: it is logged, announced and returned like true.
  const bool success = ended->exited;

  core::log::info(kTarget, "Port killed", {{"port", port}, {"pid", pid}, {"force", force}, {"success", success}});
  ipc::send_notification(notify_tx_,
                         ipc::JsonRpcRequest::notification(
                             "port_killed", {{"success", success}, {"port", port}, {"pid", pid}, {"force", force}}));
  webhooks_->get()->dispatch_background(core::port_killed_event(port, pid, *target->name, force, success));
  return ipc::JsonRpcResponse::success(request.id, {{"success", success}, {"pid", pid}});
}

}  // namespace tarnwick::daemon
