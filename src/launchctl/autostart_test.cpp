/*
 * Checks the exact text written to an autostart entry, first one Exec argument at a time and then
 * a whole entry. The expected strings are C++ literals, so each written backslash appears twice
 * here.
 */
#include "launchctl/autostart.h"

#include <gtest/gtest.h>

namespace tarnwick::launchctl {
namespace {

TEST(AutostartTest, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* written;
  };
  // Two layers of escaping stack up: a quote mark becomes \" inside the quotes, then the
  // string-value pass doubles that backslash, giving \\". One backslash therefore ends as four. An
  // empty argument still needs its pair of quotes, or it would vanish from the command line.
  const Case cases[] = {
      {"/usr/bin/launchctl", "/usr/bin/launchctl"},
      {"gui/1000", "gui/1000"},
      {"/home/a b/job.plist", "\"/home/a b/job.plist\""},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
      {"back\\slash", "\"back\\\\\\\\slash\""},
      {"$HOME", "\"\\\\$HOME\""},
      {"`cmd`", "\"\\\\`cmd\\\\`\""},
      {"100%", "100%%"},
      {"50% off", "\"50%% off\""},
      {"", "\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.written) << c.argument;
}

TEST(AutostartTest, TheEntryBootstrapsTheJobAtLogIn) {
  EXPECT_EQ(render_autostart_entry("com.tarnwick.daemon", {"/opt/bin/launchctl", "bootstrap", "gui/1000",
                                                           "/home/u/Library/LaunchAgents/x.plist"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=com.tarnwick.daemon\n"
            "Comment=Loads the per-user job com.tarnwick.daemon at log-in\n"
            "Exec=/opt/bin/launchctl bootstrap gui/1000 /home/u/Library/LaunchAgents/x.plist\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace
}  // namespace tarnwick::launchctl
