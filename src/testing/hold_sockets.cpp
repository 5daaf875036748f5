// hold_sockets [COUNT]: holds COUNT (1,500 by default) TCP sockets listening on 127.0.0.1, each on
// a port of its own, until it is killed. Run beside a test suite, it shows that the suite finds its
// own rows in a long port list, as on a machine where many other programs listen.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/system/descriptor_limit.h"
#include "testing/sockets.h"

namespace {

constexpr int kDefaultCount = 1500;
// Descriptors beyond the sockets: the standard streams and whatever the C library opens.
constexpr std::uint64_t kSpareDescriptors = 64;

// Raises the soft descriptor limit (often 1,024) to the hard one, which must leave room for
// `count` sockets.
bool allow_descriptors(int count) {
  const auto raised = tarnwick::core::raise_descriptor_limit();
  if (!raised) {
    std::fprintf(stderr, "hold_sockets: %s\n", raised.error().c_str());
    return false;
  }
  const std::uint64_t needed = static_cast<std::uint64_t>(count) + kSpareDescriptors;
  if (*raised < needed) {
    std::fprintf(stderr, "hold_sockets: %d sockets need %ju descriptors; the hard limit is %ju\n", count,
                 static_cast<std::uintmax_t>(needed), static_cast<std::uintmax_t>(*raised));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = kDefaultCount;
  if (argc > 2) {
    std::fprintf(stderr, "usage: hold_sockets [COUNT]\n");
    return 2;
  }
  if (argc == 2) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc{} || end != text.data() + text.size() || count < 0) {
      std::fprintf(stderr, "hold_sockets: COUNT must be a number of sockets, not \"%s\"\n", argv[1]);
      return 2;
    }
  }
  if (!allow_descriptors(count)) return 1;
  for (int i = 0; i < count; ++i) {
    if (tarnwick::testing::inet_socket(AF_INET, SOCK_STREAM, "127.0.0.1", 0) < 0) {
      std::fprintf(stderr, "hold_sockets: listen on 127.0.0.1 (socket %d of %d): %s\n", i + 1, count,
                   std::strerror(errno));
      return 1;
    }
  }
  std::printf("holding %d listening sockets on 127.0.0.1 (pid %d)\n", count, static_cast<int>(getpid()));
  std::fflush(stdout);
  for (;;) pause();
}
