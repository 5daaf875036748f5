#pragma once

// What the cross-process tests of velmora share: the real executable started with its browser
// back end in the temporary home of `TarnwickdTest`, and its command bridge over HTTP.

#include <httplib.h>

#include <regex>

#include "service_fixture.h"
#include "testing/programs.h"

namespace tarnwick::service_test {

inline constexpr const char* kToken = "cross-process-token";

// A temporary home for the real velmora with its browser back end, driven over HTTP.
class VelmoraFixture : public TarnwickdTest {
 protected:
  // Starts velmora and reads the address it prints first; the port comes from that line.
  // `launcher` is a command that runs velmora in its own place (`prlimit --nofile=...`).
  Child start_velmora(std::vector<std::string> extra_env = {}, std::vector<std::string> launcher = {}) {
    core::subprocess::Options options;
    options.extra_env = {"VELMORA_SHELL=browser", std::string("VELMORA_TOKEN=") + kToken, "TARNWICK_LOG=info"};
    options.extra_env.insert(options.extra_env.end(), extra_env.begin(), extra_env.end());
    launcher.emplace_back(VELMORA_PATH);
    auto child = Child::spawn(launcher.front(), {launcher.begin() + 1, launcher.end()}, options);
    EXPECT_TRUE(child) << child.error().to_string();
    auto line = child->read_line(patient(kPatience));
    EXPECT_TRUE(line);
    std::smatch match;
    const std::string text = line.value_or("");
    EXPECT_TRUE(std::regex_match(text, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=cross-process-token)")))
        << text;
    port_ = match.size() > 1 ? std::stoi(match[1]) : 0;
    return std::move(*child);
  }

  httplib::Client client() const { return client_of(port_); }
  httplib::Result invoke(const std::string& command, const std::string& body = "{}") const {
    return invoke_on(port_, command, body);
  }
  // The same on the velmora that serves `port`, when a test runs several.
  static httplib::Client client_of(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(patient(15s));
    return c;
  }
  static httplib::Result invoke_on(int port, const std::string& command, const std::string& body = "{}") {
    return client_of(port).Post(("/bridge/invoke/" + command).c_str(), {{"X-Tarnwick-Token", kToken}}, body,
                                "application/json");
  }

  int port_ = 0;
};

}  // namespace tarnwick::service_test
