// The Debian package unpacked into a root of its own: the installed velmora finds the
// installed tarnwickd beside itself and the launchctl front in ../libexec/tarnwick, with nothing
// of the build tree on its search path or in its environment.
#include "service_control_fixture.h"

namespace tarnwick::service_test {
namespace {

class InstalledPackageTest : public ServiceControlFixture {
 protected:
  // What the process `pid` runs, for telling the installed service from any other.
  static fs::path executable_of(const json& pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid.get<pid_t>()) + "/exe", ec);
  }
};

TEST_F(InstalledPackageTest, StartsAndStopsTheInstalledServiceDirectlyAndThroughTheLaunchAgent) {
  Child velmora = start_velmora();
  ASSERT_TRUE(answers_commands());
  json status = call("get_daemon_status");
  EXPECT_TRUE(down(status)) << status;
  EXPECT_EQ(status["service_installed"], false);
  const fs::path installed_service = fs::canonical(TARNWICKD_PATH);

  // Not installed as an agent: started directly, the executable beside velmora.
  ASSERT_EQ(call("start_daemon"), json()) << log_text();
  status = status_when(up);
  ASSERT_TRUE(up(status)) << status << log_text();
  EXPECT_EQ(executable_of(status["pid"]), installed_service);
  ASSERT_EQ(call("stop_daemon"), json());
  EXPECT_TRUE(down(status_when(down)));

  // As a launch agent: only the front in libexec/tarnwick can load it.
  ASSERT_EQ(call("install_service"), json()) << log_text();
  status = status_when(up);
  ASSERT_TRUE(up(status)) << status << log_text();
  EXPECT_EQ(status["service_installed"], true);
  EXPECT_EQ(executable_of(status["pid"]), installed_service);
  EXPECT_NE(read_file(plist()).find("<string>" + installed_service.string() + "</string>"), std::string::npos)
      << read_file(plist());
  EXPECT_TRUE(fs::exists(job_state() / "supervisor"));
  ASSERT_EQ(call("stop_daemon"), json());
  EXPECT_TRUE(down(status_when(down)));
  ASSERT_EQ(call("uninstall_service"), json());

  auto quit = invoke("quit_app");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  const auto ended = velmora.wait(patient(kPatience));
  ASSERT_TRUE(ended.status.code.has_value()) << ended.stderr_text;
  EXPECT_EQ(*ended.status.code, 0);
}

}  // namespace
}  // namespace tarnwick::service_test
