#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/system/subprocess.h"

// Real child processes for tests: the running test binary started again in a helper role.
namespace tarnwick::testing {

struct HelperChild {
  core::subprocess::Child child;
  std::string first_line;  // what the helper printed once it was ready
};

// Roles:
//   "listen"       listens over TCP and UDP on 127.0.0.1 and ::1, all on one port; prints it
//   "listen-tcp"   listens over TCP on 127.0.0.1 only, renamed to `argument` when one is given
//                  (as "named"); prints the port
//   "listen-many"  listens over TCP on `argument` ports of 127.0.0.1; prints their number
//   "listen-among" `argument` is "L:N": listens over TCP on L ports of 127.0.0.1 and holds other
//                  descriptors (files, pipes, Unix socket pairs) up to N in all, as a busy
//                  desktop program holds its listeners among thousands; prints N
//   "crowd-udp"    `argument` is "N:PORT": binds N UDP sockets on 127.0.0.1, all on PORT (0: a free
//                  one) with SO_REUSEPORT, as a program that spreads its load over many sockets
//                  does; helpers of one user may share the port, up to 32,768 sockets in all (the
//                  kernel's bound for one address and port); prints the port
//   "listen-churn" listens over TCP on a free port of 127.0.0.1 and closes it `argument` ms
//                  later, again and again, as a program that serves for moments does; prints
//                  "ready" once the first listens
//   "hand-over"    listens over TCP on 127.0.0.1; prints the port. On SIGUSR1 it hands the
//                  listener to a child of its own (which dies with it), closes its own copy
//                  and prints the child's id: a scan made before names a process holding nothing
//   "listen-stubborn"  listens over TCP on 127.0.0.1 and ignores SIGTERM; prints the port
//   "ignore-term"  ignores SIGTERM; prints "ready"
//   "named"        renames itself (the kernel's 15-byte name) to `argument`; prints "ready"
//   "echo"         prints `argument` on standard output and "error: " + `argument` on
//                  standard error
// Every helper then sleeps until it is killed, and dies with the process that started it. Nothing when
// it could not start or did not get ready within 10 s (scaled for this machine) (the child's error output is printed).
std::optional<HelperChild> start_helper(std::string_view role, std::string_view argument = "");
// The same, started through `program`: a symbolic link to the test binary, made here when
// missing. The helper's command line then names `program`, as a process listing would show
// another executable of that name.
std::optional<HelperChild> start_helper_as(const std::filesystem::path& program, std::string_view role,
                                           std::string_view argument = "");

// The same, run as the unprivileged user `uid` (with the group of that number and no others)
// through setpriv: for a test running as root that needs a process of another user. Only root
// may start one.
std::optional<HelperChild> start_helper_for_user(uid_t uid, std::string_view role, std::string_view argument = "");

// The absolute path of the running test binary.
std::string self_exe();

// The environment variables that make the running test binary a helper (started with the
// arguments "--helper" and the role): what `start_helper` sets, for programs that start a
// helper themselves (a supervisor given the variables in a job's description).
inline constexpr const char* kHelperRoleVariable = "TARNWICK_TEST_CHILD";
inline constexpr const char* kHelperArgumentVariable = "TARNWICK_TEST_CHILD_ARG";

}  // namespace tarnwick::testing
