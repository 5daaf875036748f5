/*
 * Checks the launch agent's property list, its path, the launchctl names and the reading of a
 * job's description. The list is compared with a whole expected text, and the failing-job cases
 * are plain strings, so neither needs launchctl. The path and domain tests do depend on the
 * process environment: they work in a temporary home and put scripts in the place of `id`.
 */
#include "desktop/service/launch_agent.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/files.h"
#include "testing/stand_in.h"
#include "testing/temp_home.h"

namespace tarnwick::desktop::commands {
namespace {

// The complete expected list, down to indentation and the final line feed. A change to any line
// the renderer writes has to be made here too.
constexpr const char* kGolden = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
  <dict>
    <key>Label</key>
    <string>com.tarnwick.daemon</string>
    <key>ProgramArguments</key>
    <array>
      <string>/opt/tw/bin/tarnwickd</string>
    </array>
    <key>RunAtLoad</key>
    <true/>
    <key>KeepAlive</key>
    <true/>
    <key>StandardOutPath</key>
    <string>/home/u/.cache/tarnwick/tarnwickd.log</string>
    <key>StandardErrorPath</key>
    <string>/home/u/.cache/tarnwick/tarnwickd.log</string>
    <key>EnvironmentVariables</key>
    <dict>
      <key>TARNWICK_LOG</key>
      <string>info</string>
    </dict>
  </dict>
</plist>
)";

TEST(LaunchdPlist, MatchesTheTemplateForBothKeepAliveValues) {
  const std::string log = "/home/u/.cache/tarnwick/tarnwickd.log";
  EXPECT_EQ(render_launchd_plist(kLaunchAgentLabel, "/opt/tw/bin/tarnwickd", true, log), kGolden);
  std::string without = kGolden;
  // Key and value are searched for together because "<true/>" also follows RunAtLoad; replacing
  // the value alone would hit that earlier one.
  const std::string line14 = "    <key>KeepAlive</key>\n    <true/>\n";
  without.replace(without.find(line14), line14.size(), "    <key>KeepAlive</key>\n    <false/>\n");
  EXPECT_EQ(render_launchd_plist(kLaunchAgentLabel, "/opt/tw/bin/tarnwickd", false, log), without);
}

TEST(LaunchdPlist, PathsCannotAddMarkup) {
  // The binary's path tries to close its string element and open a second program argument,
  // "--evil". The log path adds a byte that is not valid UTF-8, which must come out as U+FFFD.
  const std::string text =
      render_launchd_plist(kLaunchAgentLabel, "/opt/a&b/</string><string>--evil", true, "/tmp/l<o>g\xff");
  EXPECT_NE(text.find("<string>/opt/a&amp;b/&lt;/string&gt;&lt;string&gt;--evil</string>"), std::string::npos) << text;
  EXPECT_NE(text.find("<string>/tmp/l&lt;o&gt;g\uFFFD</string>"), std::string::npos) << text;
  // An argument of its own would show as "--evil" closed by a real tag and followed by another
  // string element.
  EXPECT_EQ(text.find("--evil</string>\n      <string>"), std::string::npos);
}

TEST(LaunchdPlist, PathIsUnderHomeAndInstalledMeansSomethingIsThere) {
  testing::TempHome home;
  const auto expected = home.root() / "home" / "Library" / "LaunchAgents" / "com.tarnwick.daemon.plist";
  auto path = macos_launchd_plist_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, expected);
  EXPECT_FALSE(is_service_installed());
  // This also makes the LaunchAgents folder, which stays after the removal below and lets the link
  // be created there.
  std::filesystem::create_directories(expected);  // a directory counts too
  EXPECT_TRUE(is_service_installed());
  std::filesystem::remove(expected);
  std::filesystem::create_symlink(home.root() / "nowhere", expected);  // a dangling link does not
  EXPECT_FALSE(is_service_installed());

  // Without HOME there is no path to look at, so the installed check answers false and does not
  // report the error.
  home.unset("HOME");
  auto missing = macos_launchd_plist_path();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "获取 HOME 失败: environment variable not found");
  EXPECT_FALSE(is_service_installed());
}

// Each script stands for one outcome of `id -u`: a padded number, white space only, and a failing
// exit. In the last case the tool's standard error is passed on untrimmed, hence the line feed in
// the expected text.
TEST(LaunchctlDomain, IsTheTrimmedOutputOfId) {
  testing::TempHome home;
  testing::StandInTools tools(home);
  struct Case {
    const char* script;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"printf ' 501\\n'", true, "gui/501"},
      {"printf ' \\n\\t'", false, "无法解析当前用户 uid"},
      {"printf 'id: oops\\n' >&2; exit 1", false, "执行 id -u 失败: id: oops\n"},
  };
  for (const Case& c : cases) {
    tools.add("id", c.script);
    auto domain = macos_launchctl_domain();
    ASSERT_EQ(bool(domain), c.ok) << c.script;
    EXPECT_EQ(c.ok ? *domain : domain.error(), c.text);
    auto target = macos_launchctl_service_target();
    // The target adds "/" and the label to a good domain, as in "gui/501/com.tarnwick.daemon", and
    // hands on a failed domain's error unchanged.
    EXPECT_EQ(c.ok ? *target : target.error(), c.ok ? c.text + "/com.tarnwick.daemon" : c.text);
  }
  // With the real tool: this user's id.
  home.set("PATH", "/usr/bin:/bin");
  auto real = macos_launchctl_domain();
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, "gui/" + std::to_string(::getuid()));
}

// launchctl's descriptions of a job, from its own supervisor and from systemd: only a program
// that is down after a failed start or a failing exit status is a failing job.
TEST(FailingJob, IsADownProgramWhoseLastRunFailed) {
  // Builds a description with tab-indented lines inside braces, so the cases also show that
  // indentation and unrelated lines such as the path do not disturb the scan.
  const auto described = [](const std::string& state, const std::string& exit) {
    return "gui/0/com.tarnwick.daemon = {\n\tpath = /p\n\tstate = " + state + "\n\t" + exit + "\n}\n";
  };
  struct Case {
    std::string printed;
    bool failing;
  };
  const Case cases[] = {
      {described("not running", "last exit = exit code 1"), true},
      {described("not running", "last exit = failed to start: No such file or directory (os error 2)"), true},
      {described("not running", "last exit code = 1"), true},
      {described("running", "last exit = exit code 1"), false},
      {described("running", "last exit code = 1"), false},
      {described("not running", "last exit = exit code 0"), false},
      {described("not running", "last exit = signal 15"), false},
      {described("not running", "last exit = (never exited)"), false},
      {described("not running", "last exit code = 0"), false},
      {described("not running", "last exit = exit code 10"), true},
      {"", false},
  };
  // Exit code 10 is among the cases because it contains a 0 yet must count as failing: only the
  // whole line ending in "exit code 0" is a clean exit.
  for (const Case& c : cases) EXPECT_EQ(describes_failing_job(c.printed), c.failing) << c.printed;
}

}  // namespace
}  // namespace tarnwick::desktop::commands
