#include "launchctl/unit_file.h"

#include <gtest/gtest.h>

namespace tarnwick::launchctl {
namespace {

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
  expected.replace(expected.find("Restart=always\nRestartSec=10\n"), 29, "Restart=no\n");
  EXPECT_EQ(*plain, expected);
}

TEST(UnitFileTest, ArgumentsAndValuesComeBackUnchangedThroughSystemdQuoting) {
  Job job;
  job.label = "x";
  job.program_arguments = {"/opt/my tools/run", "say \"hi\"", "back\\slash", "100%", "$HOME", "${X}", "tab\there"};
  job.environment = {{"GREETING", "a \"b\" \\ 50% $HOME"}};
  job.stdout_path = "/logs/100% sure/out.log";
  auto text = render_unit_file(job);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("ExecStart=\"/opt/my tools/run\" \"say \\\"hi\\\"\" \"back\\\\slash\" \"100%%\" \"$$HOME\" "
                       "\"$${X}\" \"tab\\there\"\n"),
            std::string::npos)
      << *text;
  // Environment= substitutes no variables, so '$' stays single there.
  EXPECT_NE(text->find("Environment=\"GREETING=a \\\"b\\\" \\\\ 50%% $HOME\"\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("StandardOutput=append:/logs/100%% sure/out.log\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("StandardError="), std::string::npos);
  EXPECT_EQ(text->find("[Install]"), std::string::npos);  // no RunAtLoad: nothing starts it at log-in
  EXPECT_NE(text->find("Restart=no\n"), std::string::npos);
}

TEST(UnitFileTest, AnOutputPathThatNoUnitCanCarryIsRefused) {
  Job job = service_job(true);
  job.stderr_path = "/logs/a\nExecStartPre=/bin/evil";
  auto text = render_unit_file(job);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message.find("StandardErrorPath holds a control character"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::launchctl
