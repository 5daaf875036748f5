/*
 * Tests render_unit_file at three levels: exact text for a typical job, refusal of values that a
 * unit cannot carry, and a check by systemd itself through systemd-analyze. Most tests start from
 * service_job() and change only the fields under test, so a refusal can be traced to that change.
 */
#include "launchctl/unit_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/system/subprocess.h"
#include "testing/temp_home.h"

namespace tarnwick::launchctl {
namespace {

// A job that render_unit_file accepts as it stands, with every optional part filled in; both
// outputs share one log file.
Job service_job(bool keep_alive) {
  Job job;
  job.label = "com.tarnwick.daemon";
  job.program_arguments = {"/opt/tarnwick/bin/tarnwickd"};
  job.run_at_load = true;
  job.keep_alive = keep_alive;
  job.stdout_path = "/home/u/.cache/tarnwick/tarnwickd.log";
  job.stderr_path = "/home/u/.cache/tarnwick/tarnwickd.log";
  job.environment = {{"TARNWICK_LOG", "info"}};
  return job;
}

TEST(UnitFileTest, TheServiceWithKeepAlive) {
  auto text = render_unit_file(service_job(true));
  ASSERT_TRUE(text) << text.error().message;
  // Compares the whole text, so a change in the order of directives or in blank lines fails here
  // too. StartLimitIntervalSec=0 turns off systemd's start limit, which could otherwise end the
  // restarts of a job that keeps failing.
  EXPECT_EQ(*text,
            "# Written by launchctl from the job's property list; bootout removes it.\n"
            "[Unit]\n"
            "Description=com.tarnwick.daemon\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/tarnwick/bin/tarnwickd\"\n"
            "Environment=\"TARNWICK_LOG=info\"\n"
            "StandardOutput=append:/home/u/.cache/tarnwick/tarnwickd.log\n"
            "StandardError=append:/home/u/.cache/tarnwick/tarnwickd.log\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
}

TEST(UnitFileTest, WithoutKeepAliveOnlyTheRestartLinesDiffer) {
  auto kept = render_unit_file(service_job(true));
  auto plain = render_unit_file(service_job(false));
  ASSERT_TRUE(kept && plain);
  std::string expected = *kept;
  // 29 is the length of the two lines replaced: 15 for "Restart=always" and 14 for
  // "RestartSec=10", newlines included.
  expected.replace(expected.find("Restart=always\nRestartSec=10\n"), 29, "Restart=no\n");
  EXPECT_EQ(*plain, expected);
}

TEST(UnitFileTest, ArgumentsAndValuesComeBackUnchangedThroughSystemdQuoting) {
  Job job;
  job.label = "x";
  // Each argument exercises one rule: a blank, quotes, a backslash, a specifier, the two forms of
  // variable and a control character. Unlike the program, arguments may hold quotes and control
  // characters, since these can be escaped.
  job.program_arguments = {"/opt/my tools/run", "say \"hi\"", "back\\slash", "100%", "$HOME", "${X}", "tab\there"};
  job.environment = {{"GREETING", "a \"b\" \\ 50% $HOME"}};
  job.stdout_path = "/logs/100% sure/out.log";
  auto text = render_unit_file(job);
  ASSERT_TRUE(text) << text.error().message;
  // Two layers are at work: '%' and '$' are doubled, so "100%" becomes "100%%" and "$HOME" becomes
  // "$$HOME", and quotes, backslashes and the tab get a backslash escape.
  EXPECT_NE(text->find("ExecStart=\"/opt/my tools/run\" \"say \\\"hi\\\"\" \"back\\\\slash\" \"100%%\" \"$$HOME\" "
                       "\"$${X}\" \"tab\\there\"\n"),
            std::string::npos)
      << *text;
  // Environment= substitutes no variables, so '$' stays single there.
  EXPECT_NE(text->find("Environment=\"GREETING=a \\\"b\\\" \\\\ 50%% $HOME\"\n"), std::string::npos) << *text;
  // Output paths are written without quotes, so the blank stays as it is and only '%' is doubled.
  EXPECT_NE(text->find("StandardOutput=append:/logs/100%% sure/out.log\n"), std::string::npos) << *text;
  // stderr_path was never set, so the directive is left out altogether.
  EXPECT_EQ(text->find("StandardError="), std::string::npos);
  EXPECT_EQ(text->find("[Install]"), std::string::npos);  // no RunAtLoad: nothing starts it at log-in
  EXPECT_NE(text->find("Restart=no\n"), std::string::npos);
}

TEST(UnitFileTest, AnOutputPathThatNoUnitCanCarryIsRefused) {
  Job job = service_job(true);
  // Output paths are not escaped, so the newline would end the StandardError= line and make the
  // rest a directive of its own.
  job.stderr_path = "/logs/a\nExecStartPre=/bin/evil";
  auto text = render_unit_file(job);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message.find("StandardErrorPath holds a control character"), std::string::npos);
}

TEST(UnitFileTest, WhatSystemdWouldReadOtherwiseIsRefused) {
  // An empty stdout_path or environment means that service_job's valid value is kept, so each row
  // breaks a single rule. `message` is only a part of the expected text.
  struct Case {
    const char* what;
    std::vector<std::string> program_arguments;
    std::optional<std::string> stdout_path;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* message;
  };
  const Case cases[] = {
      {"ignore-failure prefix", {"-tarnwickd"}, {}, {}, "begins with '-'"},
      {"argv[0] prefix", {"@tarnwickd", "x"}, {}, {}, "begins with '@'"},
      {"full privileges prefix", {"+tarnwickd"}, {}, {}, "begins with '+'"},
      {"no-sandbox prefix", {":tarnwickd"}, {}, {}, "begins with ':'"},
      {"no-ambient prefix", {"!tarnwickd"}, {}, {}, "begins with '!'"},
      {"quote in the program", {"/opt/a\"b/tarnwickd"}, {}, {}, "holds a quote, a backslash or a control character"},
      {"backslash at the program's end", {"/opt/tarnwickd\\"}, {}, {}, "holds a quote, a backslash"},
      {"tab in the program", {"/opt/a\tb"}, {}, {}, "control character"},
      {"relative program with a folder", {"bin/tarnwickd"}, {}, {}, "must be an absolute path or a name without '/'"},
      {"output path joining the next line", {"/opt/tarnwickd"}, "/logs/out\\", {}, "ends with a backslash or a blank"},
      {"output path losing its blank", {"/opt/tarnwickd"}, "/logs/out ", {}, "ends with a backslash or a blank"},
      {"output path going up", {"/opt/tarnwickd"}, "/logs/../out", {}, "\"..\" component"},
      {"variable name with a dot", {"/opt/tarnwickd"}, {}, {{"A.B", "1"}}, "no variable named \"A.B\""},
      {"variable name with a leading digit", {"/opt/tarnwickd"}, {}, {{"1A", "1"}}, "no variable named"},
  };
  for (const Case& c : cases) {
    Job job = service_job(true);
    job.program_arguments = c.program_arguments;
    if (c.stdout_path) job.stdout_path = c.stdout_path;
    if (!c.environment.empty()) job.environment = c.environment;
    auto text = render_unit_file(job);
    ASSERT_FALSE(text) << c.what << ":\n" << *text;
    EXPECT_NE(text.error().message.find(c.message), std::string::npos) << c.what << ": " << text.error().message;
    // 1 rather than the usage code 64: the command was well formed, but the job cannot be
    // expressed as a unit.
    EXPECT_EQ(text.error().exit_code, 1) << c.what;
  }
}

// systemd reads each generated unit itself. `systemd-analyze verify` needs no running manager,
// and it checks that the program it reads exists, so the programs are real files with awkward
// names.
TEST(UnitFileTest, SystemdReadsTheGeneratedUnitsWithoutComplaint) {
  namespace fs = std::filesystem;
  // Only a failure to run the tool skips the test; its exit status is not looked at.
  if (!core::subprocess::run("systemd-analyze", {"--version"})) GTEST_SKIP() << "systemd-analyze is not installed";
  testing::TempHome home;
  const fs::path units = home.root() / "units";
  fs::create_directories(units);
  // Puts a copy of /bin/true in a folder with the given name and returns its path. Each name can
  // be used once, as copy_file fails when the target exists.
  const auto program_in = [&](const std::string& folder) {
    const fs::path dir = home.root() / folder;
    fs::create_directories(dir);
    fs::copy_file("/bin/true", dir / "tarnwickd");
    return (dir / "tarnwickd").string();
  };
  // The folder with '$' takes the '@' form with an explicit argv[0]. A lone ";" would separate two
  // commands if it were not quoted. The bare "true" is left to systemd's own search path, and "-d"
  // and "@x" show that prefix characters matter only at the start of the program.
  const std::vector<std::vector<std::string>> commands = {
      {program_in("plain")},
      {program_in("cost $5 ${HOME}")},
      {program_in("100% sure")},
      {program_in("a;b #c"), ";", "--daemon"},
      {"true", "ends in a backslash\\", "$HOME", "-d", "@x", "100%", "say \"hi\""},
  };
  int index = 0;
  for (const auto& arguments : commands) {
    // Even rounds get Restart=always and odd ones Restart=no, so both forms are verified; index is
    // advanced in the label below.
    Job job = service_job(index % 2 == 0);
    job.label = "com.tarnwick.check" + std::to_string(index++);
    job.program_arguments = arguments;
    // A blank or backslash inside an output path is accepted; only at the end is it refused.
    job.stdout_path = "/logs/a b\\c/100%/out.log";
    // The backslash that ends "info\" would escape the closing quote if left single, and a single
    // "%h" would be expanded as a specifier.
    job.environment = {{"TARNWICK_LOG", "info\\"}, {"_X9", "$HOME \"q\" %h"}};
    auto text = render_unit_file(job);
    ASSERT_TRUE(text) << text.error().message;
    const fs::path unit = units / unit_name(job.label);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // systemd-analyze reads it.
    std::ofstream(unit) << *text;
    auto verified = core::subprocess::run("systemd-analyze", {"--user", "verify", unit.string()});
    ASSERT_TRUE(verified) << verified.error().to_string();
    EXPECT_TRUE(verified->status.success()) << *text << verified->stderr_text;
    // Success alone is not enough: systemd can warn about a line it ignores and still exit with 0,
    // so any output counts as a failure.
    EXPECT_EQ(verified->stdout_text + verified->stderr_text, "") << *text;
  }
}

}  // namespace
}  // namespace tarnwick::launchctl
