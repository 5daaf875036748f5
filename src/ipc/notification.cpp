#include "ipc/notification.h"

#include <utility>

#include "core/base/log.h"

namespace tarnwick::ipc {

bool selected(const NotificationChannel& channel, const std::string& method) {
  return channel.selected(Notification{method, std::string()});
}

std::size_t send_notifications(const NotificationChannel& channel, std::vector<JsonRpcRequest> requests) {
  std::vector<Notification> batch;
  batch.reserve(requests.size());
  for (JsonRpcRequest& request : requests) {
    if (!selected(channel, request.method)) continue;
    auto line = serialize(request);
    if (!line) {
      core::log::warn("tarnwick_ipc::server", "Failed to serialize event: " + line.error().detail());
      continue;
    }
    batch.push_back(Notification{std::move(request.method), std::move(*line)});
  }
  if (batch.empty()) return 0;
  return channel.send_all(std::move(batch));
}

std::size_t send_notification(const NotificationChannel& channel, JsonRpcRequest request) {
  std::vector<JsonRpcRequest> one;
  one.push_back(std::move(request));
  return send_notifications(channel, std::move(one));
}

}  // namespace tarnwick::ipc
