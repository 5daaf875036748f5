/*
 * Checks the built-in classification and the rules for adding patterns of one's own. Small
 * detectors with one or two rules isolate how the target texts are formed and what happens to a
 * pattern that does not compile. The last test runs one detector and its copy from several threads
 * at once.
 */
#include "core/ports/process_type.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "testing/log_capture.h"

namespace tarnwick::core {
namespace {

// Builds the little that detection reads: name, command line and path. The pid is the same for all
// and has no influence on the type.
ProcessInfo process(std::string name, std::vector<std::string> cmdline = {},
                    std::optional<std::string> exe_path = std::nullopt) {
  ProcessInfo info;
  info.pid = 4242;
  info.name = std::move(name);
  info.cmdline = std::move(cmdline);
  info.exe_path = std::move(exe_path);
  return info;
}

TEST(ProcessTypeDetectorTest, BuiltinRulesClassify) {
  struct Case {
    ProcessInfo process;
    ProcessType expected;
  };
  // Pairs of close names show where the anchors cut: "docker-proxy" has a rule of its own,
  // "docker-compose" has none. "node18" fails the name rule and gets its type only once
  // node_modules shows up in the command line. Mixed capitals such as "MariaDBD" match, as case is
  // ignored.
  const Case cases[] = {
      {process("node"), ProcessType::NodeJs},
      {process("Node"), ProcessType::NodeJs},
      {process("nodejs"), ProcessType::NodeJs},
      {process("node.exe"), ProcessType::NodeJs},
      {process("node18"), ProcessType::Unknown},
      {process("node18", {"node18", "/app/node_modules/.bin/vite"}), ProcessType::NodeJs},
      {process("Python"), ProcessType::Python},
      {process("python3.12"), ProcessType::Python},
      {process("bash", {"bash", "run.py"}), ProcessType::Python},
      {process("bash", {"run.py", "--port", "8000"}), ProcessType::Python},
      {process("bash", {"pyfile.pyc"}), ProcessType::Unknown},
      {process("gunicorn"), ProcessType::Python},
      {process("docker"), ProcessType::Docker},
      {process("docker-proxy"), ProcessType::Docker},
      {process("runc"), ProcessType::Docker},
      {process("docker-compose"), ProcessType::Unknown},
      {process("redis-server"), ProcessType::Database},
      {process("postgres"), ProcessType::Database},
      {process("MariaDBD"), ProcessType::Database},
      {process("sqlite3"), ProcessType::Database},
      {process("nginx"), ProcessType::WebServer},
      {process("apache2"), ProcessType::WebServer},
      {process("launchd"), ProcessType::System},
      {process("sshd"), ProcessType::System},
      {process("networkmanager"), ProcessType::System},
      {process("systemd-resolved"), ProcessType::Unknown},
      {process("<pid:4242>"), ProcessType::Unknown},
      // Rule order decides: the command-line rule for node_modules comes before nginx.
      {process("nginx", {"nginx", "-c", "/srv/node_modules/conf"}), ProcessType::NodeJs},
      // "$" binds to the end of the whole text, not before a final line break.
      {process("node\n"), ProcessType::Unknown},
  };
  const ProcessTypeDetector detector = ProcessTypeDetector::with_builtin_rules();
  for (const Case& c : cases) {
    // The name is printed quoted, so that the line break in "node\n" can be seen in a failure
    // message.
    EXPECT_EQ(detector.detect(c.process), c.expected) << text::debug_quote(c.process.name);
  }
}

TEST(ProcessTypeDetectorTest, CommandLineIsJoinedWithSingleBlanks) {
  ProcessTypeDetector detector;
  detector.add_rule_internal("^a b$", ProcessType::Python, MatchTarget::Cmdline);
  EXPECT_EQ(detector.detect(process("x", {"a", "b"})), ProcessType::Python);
  // The empty argument leaves two blanks in a row, "a  b", which the pattern with one blank does
  // not match.
  EXPECT_EQ(detector.detect(process("x", {"a", "", "b"})), ProcessType::Unknown);
  // After joining, one argument that contains a blank looks the same as two arguments.
  EXPECT_EQ(detector.detect(process("x", {"a b"})), ProcessType::Python);
}

TEST(ProcessTypeDetectorTest, ExePathRulesSeeEmptyTextWhenAbsent) {
  ProcessTypeDetector detector;
  // Matches empty text alone, so a hit on this rule shows that the absent path was seen as "".
  detector.add_rule_internal("^$", ProcessType::System, MatchTarget::ExePath);
  detector.add_rule_internal("/OPT/", ProcessType::Docker, MatchTarget::ExePath);
  EXPECT_EQ(detector.detect(process("x")), ProcessType::System);
  // "^$" fails on a path that is present, so the second rule decides; its capitals match "/opt/"
  // because case is ignored.
  EXPECT_EQ(detector.detect(process("x", {}, "/opt/bin/x")), ProcessType::Docker);
  EXPECT_EQ(detector.detect(process("x", {}, "/usr/bin/x")), ProcessType::Unknown);
}

TEST(ProcessTypeDetectorTest, PatternThatDoesNotCompileIsSkipped) {
  // Must exist before the rules are added, as the warning is logged while adding.
  testing::LogCapture capture;

  ProcessTypeDetector detector;
  // Left out, because the parenthesis never closes. The next rule is then the first one and finds
  // "unclosed" inside the name "(unclosed", which gives Python and not Docker.
  detector.add_rule_internal("(unclosed", ProcessType::Docker, MatchTarget::Name);
  detector.add_rule_internal("unclosed", ProcessType::Python, MatchTarget::Name);
  EXPECT_EQ(detector.detect(process("(unclosed")), ProcessType::Python);

  const std::vector<log::Event> events = capture.events();
  // One event: the pattern that compiles logs nothing. The size is asserted before events[0] is
  // read.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "tarnwick_core::process_type");
  // The part after the quoted pattern is RE2's own error text.
  EXPECT_EQ(events[0].message, "Failed to compile built-in pattern '(unclosed': missing ): (unclosed");
}

TEST(ProcessTypeDetectorTest, SharedDetectorAnswersFromManyThreads) {
  const ProcessTypeDetector detector = ProcessTypeDetector::with_builtin_rules();
  // The copy shares the compiled expressions with the original, so the threads below use the same
  // ones through two detectors.
  const ProcessTypeDetector copy = detector;
  std::vector<std::thread> threads;
  // One counter for each thread: they write to separate elements, so the counting needs no lock.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value, as the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      const ProcessTypeDetector& d = t % 2 == 0 ? detector : copy;
      for (int i = 0; i < 500; ++i) {
        // Matches a name rule far down the list; the next line goes through the joined command
        // line instead, so both kinds of target are used concurrently.
        if (d.detect(process("postgres")) != ProcessType::Database) ++wrong[t];
        if (d.detect(process("x", {"app.py"})) != ProcessType::Python) ++wrong[t];
      }
    });
  }
  // The counters may be read only after the joins, and a thread destroyed while still joinable
  // would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tarnwick::core
