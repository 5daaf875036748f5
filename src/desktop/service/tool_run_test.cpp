/*
 * Pins the exact error texts of `run_cmd` by putting shell scripts in the place of launchctl, so
 * no real job is touched.
 */
#include "desktop/service/tool_run.h"

#include <gtest/gtest.h>

#include "testing/stand_in.h"
#include "testing/temp_home.h"

namespace tarnwick::desktop::commands {
namespace {

const std::vector<std::string> kArgs = {"bootout", "gui/501", "/tmp/a.plist"};
// Must spell out the same arguments as `kArgs`, since the expected errors are this prefix plus the
// detail.
const std::string kPrefix = R"(命令执行失败: launchctl ["bootout", "gui/501", "/tmp/a.plist"]: )";

TEST(RunCmd, AFailedRunReportsItsOutputsOrItsExit) {
  testing::TempHome home;
  testing::StandInTools tools(home);
  struct Case {
    const char* script;
    std::string detail;
  };
  // The cases follow the order of choice in `failure_detail`: both outputs, one of them, then the
  // exit. White space alone falls through to the exit code, and the invalid byte \377 becomes
  // U+FFFD.
  const Case cases[] = {
      {"exit 5", "exit status: 5"},
      {"printf '  boom \\n' >&2; exit 1", "boom"},
      {"printf 'only out\\n'; exit 3", "only out"},
      {"printf 'err' >&2; printf 'out'; exit 2", "err; out"},
      {"printf ' \\n\\t' >&2; printf '\\n'; exit 7", "exit status: 7"},
      {"kill -9 $$", "exit status: signal: 9"},
      {"printf 'bad \\377 byte' >&2; exit 1", "bad \uFFFD byte"},
  };
  for (const Case& c : cases) {
    tools.add("launchctl", c.script);
    auto ran = run_cmd("launchctl", kArgs);
    ASSERT_FALSE(ran) << c.script;
    EXPECT_EQ(ran.error(), kPrefix + c.detail) << c.script;
  }
  // Output does not matter once the exit is 0.
  tools.add("launchctl", "printf 'ignored output'; exit 0");
  EXPECT_TRUE(run_cmd("launchctl", kArgs));
}

TEST(RunCmd, AProgramThatCannotStartIsNamed) {
  testing::TempHome home;
  // With no launchctl on the search path, the start itself fails.
  home.set("PATH", home.root() / "empty");
  auto ran = run_cmd("launchctl", kArgs);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "执行 launchctl 失败: No such file or directory (os error 2)");
}

TEST(RunCmd, ArgumentListQuotesEachArgument) {
  EXPECT_EQ(argument_list({}), "[]");
  EXPECT_EQ(argument_list(kArgs), R"(["bootout", "gui/501", "/tmp/a.plist"])");
  EXPECT_EQ(argument_list({"a\"b", "c\\d"}), R"(["a\"b", "c\\d"])");
}

}  // namespace
}  // namespace tarnwick::desktop::commands
