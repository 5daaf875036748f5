#include "ipc/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/base/error.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace tarnwick::ipc {

namespace {
namespace fs = std::filesystem;

// Leaves room under the 108-byte address limit of a Unix-domain socket.
constexpr std::size_t kMaxSocketPathBytes = 100;
constexpr const char* kSocketName = "tarnwick.sock";
// The socket's folder in the cache folder, when the one in the shared place is taken.
constexpr const char* kFallbackDirName = "socket";

IpcError unsafe(const fs::path& dir, const std::string& what) {
  return IpcError::io("Refusing the socket folder " + core::text::debug_quote(dir.native()) + ": " + what);
}

IpcError not_made(const fs::path& dir, int os_error) {
  return IpcError::io("Failed to create the socket folder " + core::text::debug_quote(dir.native()) + ": " +
                      core::Error::os_error_text(os_error));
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
    if (joined.native().size() <= kMaxSocketPathBytes) return {joined, std::nullopt, std::nullopt};
  }
  fs::path shared = shared_dir / ("tarnwick-" + std::to_string(::geteuid()));
  // A missing folder is the server's to make, and one of this user's that is not safe is the
  // user's to mend (it is refused with the reason): both stay where they are. Only what another
  // user put there first is passed over, since nobody else may remove it.
  auto checked = check_private_dir(shared);
  struct stat info {};
  if (checked || ::lstat(shared.c_str(), &info) != 0 || info.st_uid == ::geteuid())
    return {shared / kSocketName, shared, std::nullopt};

  const std::string refusal = checked.error().detail();
  const std::optional<fs::path> cache = core::paths::cache_dir();
  if (!cache) return {{}, std::nullopt, IpcError::io(refusal + ", and no cache folder is known to hold it instead")};
  fs::path own = *cache / kFallbackDirName;
  fs::path path = own / kSocketName;
  if (path.native().size() > kMaxSocketPathBytes) {
    return {{},
            std::nullopt,
            IpcError::io(refusal + ", and " + core::text::debug_quote(path.native()) + " is longer than " +
                         std::to_string(kMaxSocketPathBytes) + " bytes")};
  }
  return {std::move(path), std::move(own), checked.error()};
}

fs::path get_socket_path() { return socket_location().path; }

IpcResult<void> prepare_socket_location(const SocketLocation& location) {
  if (location.path.empty()) return core::fail(*location.refused);
  if (!location.private_dir) return {};
  if (location.refused) {
    // The cache folder is the user's own: its missing parents are made as every per-user place is.
    if (const std::error_code ec = core::paths::create_private_dirs(location.private_dir->parent_path()))
      return core::fail(not_made(*location.private_dir, ec.value()));
  }
  return make_private_dir(*location.private_dir);
}

IpcResult<void> check_socket_location(const SocketLocation& location) {
  if (location.path.empty()) return core::fail(*location.refused);
  if (!location.private_dir) return {};
  return check_private_dir(*location.private_dir);
}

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
    return core::fail(not_made(dir, errno));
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
