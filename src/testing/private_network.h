#pragma once

#include <string>

// For tests that watch the kernel's socket tables: a network namespace of the test's own, with
// its loopback up, so that the sockets which other programs on the machine open and close do
// not change what the test sees. Entered for the rest of the process (ctest runs each test in
// a process of its own); the children it starts inherit it.
namespace tarnwick::testing {

// Empty once the process is in a private network (at once on later calls), else why it cannot
// be: neither the right to make a namespace (root) nor user namespaces.
std::string enter_private_network();

}  // namespace tarnwick::testing
