/*
 * Lifts the soft `RLIMIT_NOFILE` to the hard limit, which a process may do without privileges.
 */
#include "core/system/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnwick::core {

TextResult<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(std::string("cannot read the descriptor limit: ") + std::strerror(errno));
  }
  // Nothing to raise, so `setrlimit` is not called.
  if (limit.rlim_cur == limit.rlim_max) return static_cast<std::uint64_t>(limit.rlim_cur);
  // Kept for the error text, since the next line overwrites it.
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail("cannot raise the descriptor limit from " + std::to_string(before) + " to " +
                std::to_string(limit.rlim_max) + ": " + std::strerror(errno));
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace tarnwick::core
