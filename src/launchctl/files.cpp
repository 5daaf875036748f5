/*
 * Writes and removes whole files, turning system errors into a `Failure` whose message is the
 * quoted path followed by the system's text for the error.
 */
#include "launchctl/files.h"

#include <unistd.h>

#include <cerrno>

#include "core/base/error.h"
#include "core/base/file_write.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace tarnwick::launchctl::files {
namespace {

Failure io_failure(const std::filesystem::path& path, int err) {
  return failure(core::text::debug_quote(path.string()) + ": " + core::Error::os_error_text(err));
}

}  // namespace

Outcome<void> write_whole(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  // The folder must exist first, because the temporary file is made beside `path`. A failure here
  // names the folder, not the file.
  if (std::error_code ec = core::paths::create_private_dirs(path.parent_path())) {
    return core::fail(io_failure(path.parent_path(), ec.value()));
  }
  if (auto written = core::replace_file(path, text, mode); !written)
    return core::fail(io_failure(path, written.error().code()));
  return {};
}

Outcome<void> remove_if_present(const std::filesystem::path& path) {
  // unlink removes a symbolic link itself and leaves its target alone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(io_failure(path, errno));
  return {};
}

}  // namespace tarnwick::launchctl::files
