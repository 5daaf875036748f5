#include "ipc/socket_path.h"

#include <cstdlib>
#include <system_error>

#include "core/base/text.h"

namespace tarnwick::ipc {

namespace {
// Leaves room under the 108-byte address limit of a Unix-domain socket.
constexpr std::size_t kMaxSocketPathBytes = 100;
}  // namespace

std::filesystem::path get_socket_path() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && core::text::is_valid_utf8(runtime_dir)) {
    // An empty value joins to the bare file name, relative to the working directory.
    std::filesystem::path joined = std::filesystem::path(runtime_dir) / "tarnwick.sock";
    if (joined.native().size() <= kMaxSocketPathBytes) return joined;
  }
  return "/tmp/tarnwick.sock";
}

IpcResult<asio::local::stream_protocol::endpoint> socket_endpoint(const std::filesystem::path& path) {
  try {
    return asio::local::stream_protocol::endpoint(path.native());
  } catch (const std::system_error& e) {
    return IpcError::io(e.code());
  }
}

}  // namespace tarnwick::ipc
