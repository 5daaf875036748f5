#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/broadcast.h"
#include "ipc/jsonrpc.h"

namespace tarnwick::ipc {

// A notification as the server writes it: serialised once by its sender, and the same text for
// every connection that receives it. The notifications sent together share one text, their
// lines one after the other, each followed by its line feed, so that a connection writes what
// it takes of them as one piece.
struct Notification {
  std::string method;
  std::string_view line;                    // the JSON text inside `text`, without its line feed
  std::shared_ptr<const std::string> text;  // the lines of the notifications sent with this one
};

// The server's notification channel.
using NotificationChannel = Broadcast<Notification>;

// Serialises each request (a notification) once, into one text for all of them, and sends them
// all at once, in their order; the channel's capacity grows to the batch's size. One that no receiver selects is
// neither serialised nor sent; one that cannot be written as JSON is skipped with a warning. Returns the number handed
// over, summed over the receivers.
std::size_t send_notifications(const NotificationChannel& channel, std::vector<JsonRpcRequest> requests);
std::size_t send_notification(const NotificationChannel& channel, JsonRpcRequest request);

// Whether some receiver of `channel` selects notifications named `method` now.
bool selected(const NotificationChannel& channel, const std::string& method);

}  // namespace tarnwick::ipc
