/*
 * Feeds small property lists through the real parser and then `job_from_plist`, so the cases cover
 * both steps together. Most tests build their XML from `kLabel` and `kProgram`, the two required
 * entries, and add or leave out one entry at a time. The label rule is also tested directly,
 * including its length limit.
 */
#include "launchctl/job.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::launchctl {
namespace {

// Wraps the entries in a <plist> and <dict>. A parse failure comes back in the same form as a job
// failure, so a case may expect a message from either step.
Outcome<Job> job_of(const std::string& entries) {
  auto plist = parse_plist("<plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
  if (!plist) return core::fail(std::move(plist).error());
  return job_from_plist(*plist);
}

// These are joined with + in initializers, which works because they are std::string objects; two
// bare literals could not be added.
const std::string kLabel = "<key>Label</key><string>com.tarnwick.daemon</string>";
const std::string kProgram =
    "<key>ProgramArguments</key><array><string>/bin/tarnwickd</string><string>-x</string></array>";

TEST(JobTest, TakesEveryKeyOfTheServiceList) {
  auto job = job_of(kLabel + kProgram +
                    "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>"
                    "<key>StandardOutPath</key><string>/c/tarnwickd.log</string>"
                    "<key>StandardErrorPath</key><string>/c/err.log</string>"
                    "<key>EnvironmentVariables</key><dict><key>TARNWICK_LOG</key><string>info</string>"
                    "<key>B</key><string>x=y</string></dict>"
                    "<key>UnknownKey</key><string>ignored</string>");
  // ASSERT rather than EXPECT, since the lines below read through `job` and it holds no value
  // after a failure.
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->label, "com.tarnwick.daemon");
  EXPECT_EQ(job->program_arguments, (std::vector<std::string>{"/bin/tarnwickd", "-x"}));
  EXPECT_TRUE(job->run_at_load);
  EXPECT_TRUE(job->keep_alive);
  EXPECT_EQ(job->stdout_path, "/c/tarnwickd.log");
  EXPECT_EQ(job->stderr_path, "/c/err.log");
  // The size is asserted before indexing. The two entries are then expected in list order, not
  // sorted by name, and "x=y" shows that a value may hold '='.
  ASSERT_EQ(job->environment.size(), 2u);
  EXPECT_EQ(job->environment[0], (std::pair<std::string, std::string>{"TARNWICK_LOG", "info"}));
  EXPECT_EQ(job->environment[1], (std::pair<std::string, std::string>{"B", "x=y"}));
}

TEST(JobTest, MissingOptionalKeysMeanOffAndNone) {
  auto job = job_of(kLabel + kProgram);
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_FALSE(job->run_at_load);
  EXPECT_FALSE(job->keep_alive);
  EXPECT_FALSE(job->stdout_path);
  EXPECT_TRUE(job->environment.empty());
}

TEST(JobTest, RefusesWhatNoBackEndCouldRunSafely) {
  struct Case {
    std::string entries;
    std::string message;
  };
  // Each case breaks one rule and leaves the rest valid, so the failure can only come from that
  // entry. The "a&#0;" case is stopped by the parser, before the NUL check in `job_from_plist` is
  // reached, hence its different message.
  const Case cases[] = {
      {kProgram, "Label must be a <string>"},
      {"<key>Label</key><string>../evil</string>" + kProgram, "Label \"../evil\" must hold only"},
      {"<key>Label</key><string>a b</string>" + kProgram, "must hold only"},
      {"<key>Label</key><string></string>" + kProgram, "must hold only"},
      {kLabel, "ProgramArguments must be an <array>"},
      {kLabel + "<key>ProgramArguments</key><array/>", "ProgramArguments must be an <array>"},
      {kLabel + "<key>ProgramArguments</key><array><true/></array>", "only <string> values"},
      {kLabel + "<key>ProgramArguments</key><array><string></string></array>", "must begin with the program"},
      {kLabel + "<key>ProgramArguments</key><array><string>a&#0;</string></array>", "character XML does not allow"},
      {kLabel + kProgram + "<key>KeepAlive</key><string>yes</string>", "KeepAlive must be <true/> or <false/>"},
      {kLabel + kProgram + "<key>StandardOutPath</key><string>logs/out</string>",
       "StandardOutPath must be an absolute"},
      {kLabel + kProgram + "<key>StandardErrorPath</key><array/>", "StandardErrorPath must be a <string>"},
      {kLabel + kProgram + "<key>EnvironmentVariables</key><dict><key>A=B</key><string>1</string></dict>",
       "\"A=B\" is no variable name"},
      {kLabel + kProgram + "<key>EnvironmentVariables</key><dict><key>A</key><true/></dict>", "A must be a <string>"},
      {kLabel + kProgram + "<key>EnvironmentVariables</key><string/>", "EnvironmentVariables must be a <dict>"},
  };
  for (const Case& c : cases) {
    auto job = job_of(c.entries);
    ASSERT_FALSE(job) << c.entries;
    // Looks for a part of the message, so a case need only give the words that tell its failure
    // from the others.
    EXPECT_NE(job.error().message.find(c.message), std::string::npos) << c.entries << "\n -> " << job.error().message;
  }
  // `job_of` always supplies a <dict>, so a list whose top value is an array has to be parsed here
  // by hand. It parses well and is refused only by `job_from_plist`.
  auto plist = parse_plist("<plist><array/></plist>");
  ASSERT_TRUE(plist);
  EXPECT_FALSE(job_from_plist(*plist));
}

TEST(JobTest, LabelsAreSafeFileNames) {
  for (const char* good : {"com.tarnwick.daemon", "a", "A-b_c.9"}) EXPECT_TRUE(is_valid_label(good)) << good;
  // "..", "a/b" and ".hidden" matter for file names, while "-Hevil.example" and "--user" would be
  // taken as options on a command line.
  for (const char* bad : {"", ".hidden", "..", "-Hevil.example", "-", "--user", "a/b", "a b", "a\nb", "é"})
    EXPECT_FALSE(is_valid_label(bad)) << bad;
  // 200 bytes is the last accepted length and 201 the first refused, which pins the limit from
  // both sides.
  EXPECT_TRUE(is_valid_label(std::string(200, 'a')));
  EXPECT_FALSE(is_valid_label(std::string(201, 'a')));
}

}  // namespace
}  // namespace tarnwick::launchctl
