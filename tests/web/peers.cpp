// The browser suite's real peers, built from the tests' shared helpers so that its children are
// the same as the C++ tests' own:
//
//   web_test_peers listen     becomes the "listen-tcp" helper child: listens over TCP on
//                             127.0.0.1, prints the port, and sleeps until it is signalled
//   web_test_peers receiver   an HTTP receiver on 127.0.0.1: prints its port, then one JSON line
//                             {"method", "target", "body"} per request it answered
//
// Both end with the process that started them.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "testing/child.h"
#include "testing/http_receiver.h"

extern char** environ;

namespace {

// The same process turns into the helper, so the pid the suite holds is the listener's own.
int become_listener() {
  const std::string exe = tarnwick::testing::self_exe();
  std::vector<std::string> env{"TARNWICK_TEST_CHILD=listen-tcp"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TARNWICK_TEST_CHILD", 19) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  execve(exe.c_str(), argv, envp.data());
  std::cerr << "cannot run " << exe << ": " << std::strerror(errno) << "\n";
  return 1;
}

int run_receiver() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  tarnwick::testing::HttpReceiver receiver;
  std::cout << receiver.port() << std::endl;
  for (std::size_t printed = 0;;) {
    receiver.wait_until([&](const auto& seen) { return seen.size() > printed; }, std::chrono::hours(1));
    const auto seen = receiver.seen();
    for (; printed < seen.size(); ++printed) {
      const auto& request = seen[printed];
      nlohmann::json line{{"method", request.method}, {"target", request.target}, {"body", request.body}};
      std::cout << tarnwick::core::compact_json(line) << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "listen") return become_listener();
  if (role == "receiver") return run_receiver();
  std::cerr << "usage: web_test_peers listen|receiver\n";
  return 2;
}
