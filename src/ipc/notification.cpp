/*
 * Turns a batch of requests into notifications that all point into one shared text, then hands
 * them to the channel in one call. A first pass appends the lines and notes only their offsets,
 * because growing the string may move its bytes; a second pass cuts the views. A single
 * notification takes the same path as a batch of one.
 */
#include "ipc/notification.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/log.h"

namespace tarnwick::ipc {

bool selected(const NotificationChannel& channel, const std::string& method) {
  // The probe has an empty line and no text, so a receiver's choice can rest only on the method.
  return channel.selected(Notification{method, {}, nullptr});
}

std::size_t send_notifications(const NotificationChannel& channel, std::vector<JsonRpcRequest> requests) {
  auto text = std::make_shared<std::string>();
  // Where each line starts in `text`; the views are taken once it has stopped growing.
  std::vector<std::pair<std::string, std::size_t>> starts;
  starts.reserve(requests.size());
  for (JsonRpcRequest& request : requests) {
    if (!selected(channel, request.method)) continue;
    auto line = serialize(request);
    if (!line) {
      core::log::warn("tarnwick_ipc::server", "Failed to serialize event: " + line.error().detail());
      continue;
    }
    starts.emplace_back(std::move(request.method), text->size());
    text->append(*line).push_back('\n');
  }
  if (starts.empty()) return 0;
  std::vector<Notification> batch;
  batch.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t begin = starts[i].second;
    // Lines of 2 and 3 bytes make a text of 7 with starts 0 and 3, so the views end at 2 and 6.
    const std::size_t end = (i + 1 < starts.size() ? starts[i + 1].second : text->size()) - 1;  // before "\n"
    batch.push_back(Notification{std::move(starts[i].first), std::string_view(*text).substr(begin, end - begin), text});
  }
  return channel.send_all(std::move(batch));
}

std::size_t send_notification(const NotificationChannel& channel, JsonRpcRequest request) {
  std::vector<JsonRpcRequest> one;
  one.push_back(std::move(request));
  return send_notifications(channel, std::move(one));
}

}  // namespace tarnwick::ipc
