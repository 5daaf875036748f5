#include "ipc/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/base/error.h"
#include "core/base/text.h"

namespace tarnwick::ipc {

namespace {
namespace fs = std::filesystem;

// Leaves room under the 108-byte address limit of a Unix-domain socket.
constexpr std::size_t kMaxSocketPathBytes = 100;
constexpr const char* kSocketName = "tarnwick.sock";

IpcError unsafe(const fs::path& dir, const std::string& what) {
  return IpcError::io("Refusing the socket folder " + core::text::debug_quote(dir.native()) + ": " + what);
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

SocketLocation socket_location(const fs::path& shared_dir) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && core::text::is_valid_utf8(runtime_dir)) {
    // An empty value joins to the bare file name, relative to the working directory.
    fs::path joined = fs::path(runtime_dir) / kSocketName;
    if (joined.native().size() <= kMaxSocketPathBytes) return {joined, std::nullopt};
  }
  fs::path dir = shared_dir / ("tarnwick-" + std::to_string(::geteuid()));
  return {dir / kSocketName, dir};
}

fs::path get_socket_path() { return socket_location().path; }

IpcResult<void> check_private_dir(const fs::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return core::fail(IpcError::connection_refused());
    return core::fail(unsafe(dir, core::Error::os_error_text(errno)));
  }
  if (S_ISLNK(info.st_mode)) return core::fail(unsafe(dir, "it is a symbolic link"));
  if (!S_ISDIR(info.st_mode)) return core::fail(unsafe(dir, "it is not a directory"));
  if (info.st_uid != ::geteuid()) {
    return core::fail(unsafe(
        dir, "it belongs to uid " + std::to_string(info.st_uid) + ", not to uid " + std::to_string(::geteuid())));
  }
  if ((info.st_mode & 07777) != 0700)
    return core::fail(unsafe(dir, "its mode is " + octal_mode(info.st_mode) + ", not 0700"));
  return {};
}

IpcResult<void> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits from a folder we have just made; it is ours to set.
    if (::chmod(dir.c_str(), 0700) != 0) return core::fail(unsafe(dir, core::Error::os_error_text(errno)));
  } else if (errno != EEXIST) {
    return core::fail(IpcError::io("Failed to create the socket folder " + core::text::debug_quote(dir.native()) +
                                   ": " + core::Error::os_error_text(errno)));
  }
  auto checked = check_private_dir(dir);
  // Gone again between the two calls: only someone else could have removed it.
  if (!checked && checked.error().kind() == IpcError::Kind::ConnectionRefused) {
    return core::fail(unsafe(dir, "it disappeared while it was being made"));
  }
  return checked;
}

IpcResult<asio::local::stream_protocol::endpoint> socket_endpoint(const fs::path& path) {
  try {
    return asio::local::stream_protocol::endpoint(path.native());
  } catch (const std::system_error& e) {
    return core::fail(IpcError::io(e.code()));
  }
}

}  // namespace tarnwick::ipc
