/*
 * Moves the process into a network namespace of its own and then brings up the loopback inside it.
 * Each step reports failure as text and success as an empty string. The first outcome, good or
 * bad, is kept and returned to later callers.
 */
#include "testing/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tarnwick::testing {
namespace {

std::string system_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// As root of a new user namespace, mapped onto the user who made it.
bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The flush makes the kernel see the text now, so that its refusal shows in the stream's state.
  return static_cast<bool>(out.flush());
}

std::string unshare_network() {
  if (::unshare(CLONE_NEWNET) == 0) return "";
  // Read before the switch: inside the new user namespace the ids are unmapped until the maps are
  // written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return system_text("no network namespace of the test's own");
  // Without privileges the kernel refuses gid_map until setgroups is denied, so this write comes
  // first.
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map the user into its namespace";
  }
  return "";
}

std::string loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_text("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = system_text("loopback flags");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = system_text("loopback up");
  }
  ::close(fd);
  return failure;
}

}  // namespace

std::string enter_private_network() {
  static const std::string failure = [] {
    std::string reason = unshare_network();
    return reason.empty() ? loopback_up() : reason;
  }();
  return failure;
}

}  // namespace tarnwick::testing
