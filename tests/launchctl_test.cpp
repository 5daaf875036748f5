// The real build/bin/launchctl in a temporary home. Most tests run it on its own supervisor (a
// stand-in `systemctl` that fails comes first on the search path); one runs it against a
// recording stand-in to see the exact systemd calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "core/system/terminate.h"
#include "testing/child.h"
#include "testing/files.h"
#include "testing/lock_holder.h"
#include "testing/patience.h"
#include "testing/processes.h"
#include "testing/programs.h"
#include "testing/sockets.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLabel = "com.tarnwick.test-job";

struct Answer {
  int code = -1;
  std::string out;
  std::string err;
};

Answer launchctl(const std::vector<std::string>& args) {
  auto out = core::subprocess::run(LAUNCHCTL_PATH, args, core::subprocess::Options{{}, testing::patient(60s)});
  if (!out) return Answer{-1, "", out.error().to_string()};
  return Answer{out->status.code_or_minus_one(), out->stdout_text, out->stderr_text};
}

// One "key = value" line of `print`.
std::optional<std::string> field(const std::string& printed, const std::string& key) {
  const std::string start = "\t" + key + " = ";
  const auto at = printed.find(start);
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + start.size();
  return printed.substr(begin, printed.find('\n', begin) - begin);
}

void write_executable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// A property list in the form velmora writes for the service, with these program arguments
// and environment variables.
std::string plist_text(const std::string& label, const std::vector<std::string>& arguments, bool keep_alive,
                       const fs::path& log, const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "  <dict>\n"
      "    <key>Label</key>\n"
      "    <string>" +
      label +
      "</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n";
  for (const std::string& argument : arguments) text += "      <string>" + argument + "</string>\n";
  text +=
      "    </array>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>KeepAlive</key>\n"
      "    " +
      std::string(keep_alive ? "<true/>" : "<false/>") +
      "\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>" +
      log.string() +
      "</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>" +
      log.string() +
      "</string>\n"
      "    <key>EnvironmentVariables</key>\n"
      "    <dict>\n";
  for (const auto& [name, value] : environment) {
    text += "      <key>" + name + "</key>\n      <string>" + value + "</string>\n";
  }
  return text + "    </dict>\n  </dict>\n</plist>\n";
}

class LaunchctlTest : public ::testing::Test {
 protected:
  LaunchctlTest() {
    const fs::path stand_ins = home_.root() / "stand-ins";
    fs::create_directories(stand_ins);
    // No user service manager answers here, so launchctl supervises the jobs itself.
    write_executable(stand_ins / "systemctl", "#!/bin/sh\necho 'Failed to connect to bus' >&2\nexit 1\n");
    home_.set("PATH", stand_ins.string() + ":" + std::getenv("PATH"));
    plist_ = home_.root() / "home" / "Library" / "LaunchAgents" / (std::string(kLabel) + ".plist");
    log_ = home_.root() / "cache" / "tarnwick" / "tarnwickd.log";
    target_ = "gui/" + std::to_string(::getuid()) + "/" + kLabel;
    domain_ = "gui/" + std::to_string(::getuid());
  }

  // Boots the job out and ends every process of it that the test saw, by its identity.
  ~LaunchctlTest() override {
    (void)launchctl({"bootout", domain_, plist_.string()});
    for (const core::ProcessIdentity& seen : seen_) {
      (void)core::ProcessManager::terminate_and_wait(seen, core::TerminationPolicy::force(testing::patient(2s)));
    }
  }

  void write_job(bool keep_alive, const std::string& message = "hello &amp; &lt;welcome&gt;") {
    fs::create_directories(plist_.parent_path());
    // The program is this test binary as an "echo" helper: it prints `message` on standard
    // output and on standard error, then sleeps.
    std::ofstream(plist_) << plist_text(
        kLabel, {testing::self_exe(), "--helper", "echo"}, keep_alive, log_,
        {{testing::kHelperRoleVariable, "echo"}, {testing::kHelperArgumentVariable, message}});
  }

  Answer bootstrap() {
    Answer run = launchctl({"bootstrap", domain_, plist_.string()});
    remember(state_dir() / "supervisor");
    remember(state_dir() / "job");
    return run;
  }

  std::string print() { return launchctl({"print", target_}).out; }

  // The running job's pid from `print`, remembered for the clean-up.
  std::optional<pid_t> job_pid() {
    const auto pid = field(print(), "pid");
    if (!pid) return std::nullopt;
    const pid_t value = std::stoi(*pid);
    seen_.push_back(testing::identity_of(value));
    return value;
  }

  fs::path state_dir() const { return home_.root() / "run" / "tarnwick-launchctl" / kLabel; }
  fs::path autostart_entry() const {
    return home_.root() / "home" / ".config" / "autostart" / (std::string(kLabel) + ".desktop");
  }

  void remember(const fs::path& record) {
    long pid = 0;
    unsigned long long start = 0;
    std::ifstream in(record);
    if (in >> pid >> start) seen_.push_back(core::ProcessIdentity{static_cast<std::uint32_t>(pid), start});
  }

  testing::TempHome home_;
  fs::path plist_;
  fs::path log_;
  std::string target_;
  std::string domain_;
  std::vector<core::ProcessIdentity> seen_;
};

TEST_F(LaunchctlTest, BootstrapRunsTheJobDetachedWithItsEnvironmentAndOutputFile) {
  write_job(true);
  const Answer loaded = bootstrap();
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  EXPECT_EQ(loaded.out + loaded.err, "");

  const std::string printed = print();
  EXPECT_EQ(field(printed, "state"), "running") << printed;
  EXPECT_EQ(field(printed, "keep alive"), "true") << printed;
  EXPECT_EQ(field(printed, "program"), testing::self_exe()) << printed;
  const auto pid = job_pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(testing::is_running(*pid));

  // Both streams are appended to the file, which is made for the user alone.
  ASSERT_TRUE(testing::eventually([&] { return testing::read_file(log_).find("error: ") != std::string::npos; }, 10s))
      << testing::read_file(log_);
  const std::string log = testing::read_file(log_);
  EXPECT_NE(log.find("hello & <welcome>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("error: hello & <welcome>\n"), std::string::npos) << log;
  EXPECT_EQ(fs::status(log_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(state_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The supervisor has no terminal and holds none of the caller's descriptors (the pipes this
  // test read launchctl's output through).
  const auto supervisor = field(printed, "supervisor pid");
  ASSERT_TRUE(supervisor);
  const std::string stat = testing::read_file("/proc/" + *supervisor + "/stat");
  const auto fields_after_name = stat.substr(stat.rfind(')') + 2);
  int tty = -1;
  ASSERT_EQ(std::sscanf(fields_after_name.c_str(), "%*c %*d %*d %*d %d", &tty), 1);
  EXPECT_EQ(tty, 0);
  for (const auto& fd : fs::directory_iterator("/proc/" + *supervisor + "/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    EXPECT_EQ(target.find("pipe:"), std::string::npos) << fd.path() << " -> " << target;
  }

  // Loaded at log-in again through an autostart entry.
  const std::string entry = testing::read_file(autostart_entry());
  EXPECT_NE(entry.find("Exec=" + std::string(LAUNCHCTL_PATH) + " bootstrap " + domain_ + " " + plist_.string() + "\n"),
            std::string::npos)
      << entry;

  const Answer again = bootstrap();
  EXPECT_EQ(again.code, 5);
  EXPECT_EQ(again.err, "Bootstrap failed: 5: Input/output error\n");
  EXPECT_EQ(job_pid(), pid);  // the running job is left alone
}

TEST_F(LaunchctlTest, KeepAliveBringsAKilledJobBackNoSoonerThanTheThrottle) {
  write_job(true);
  const auto loaded_at = Clock::now();
  ASSERT_EQ(bootstrap().code, 0);
  const auto first = job_pid();
  ASSERT_TRUE(first);

  ASSERT_TRUE(core::ProcessManager::terminate_and_wait(testing::identity_of(*first),
                                                       core::TerminationPolicy::graceful(testing::patient(5s))));
  std::optional<pid_t> second;
  ASSERT_TRUE(testing::eventually([&] { return (second = job_pid()) && *second != *first; }, 40s)) << print();
  // launchd's throttle: a restart comes at least 10 s after the start before it.
  EXPECT_GE(Clock::now() - loaded_at, 9500ms);
  EXPECT_EQ(field(print(), "last exit"), "signal 15");
}

// A stop asked for keeps the job down until it is kickstarted, with KeepAlive too (as systemd's
// stop does); KeepAlive still brings back a program that ends by itself afterwards.
TEST_F(LaunchctlTest, AStoppedJobStaysDownUntilKickstartedWithOrWithoutKeepAlive) {
  for (const bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive ? "KeepAlive" : "no KeepAlive");
    write_job(keep_alive);
    ASSERT_EQ(bootstrap().code, 0);
    const auto first = job_pid();
    ASSERT_TRUE(first);

    const Answer stopped = launchctl({"stop", target_});
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_FALSE(testing::is_running(*first));
    // Well past the throttle, it is still loaded and still down.
    std::this_thread::sleep_for(12s);
    const std::string printed = print();
    EXPECT_EQ(field(printed, "state"), "not running") << printed;
    EXPECT_EQ(field(printed, "last exit"), "signal 15") << printed;
    // Stopping a job that is down already is no error.
    EXPECT_EQ(launchctl({"stop", target_}).code, 0);

    const Answer started = launchctl({"kickstart", target_});
    EXPECT_EQ(started.code, 0) << started.err;
    const auto second = job_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);

    if (keep_alive) {
      ASSERT_TRUE(core::ProcessManager::terminate_and_wait(testing::identity_of(*second),
                                                           core::TerminationPolicy::graceful(testing::patient(5s))));
      std::optional<pid_t> third;
      EXPECT_TRUE(testing::eventually([&] { return (third = job_pid()) && *third != *second; }, 40s)) << print();
    }
    ASSERT_EQ(launchctl({"bootout", domain_, plist_.string()}).code, 0);
  }
}

TEST_F(LaunchctlTest, KickstartKillRestartsARunningJobAtOnce) {
  write_job(true);
  ASSERT_EQ(bootstrap().code, 0);
  const auto first = job_pid();
  ASSERT_TRUE(first);

  // Within the throttle, and the restart still comes at once: kickstart is asked for.
  const Answer kicked = launchctl({"kickstart", "-k", target_});
  ASSERT_EQ(kicked.code, 0) << kicked.err;
  const auto second = job_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(testing::is_running(*first));
  EXPECT_TRUE(testing::is_running(*second));

  // Without -k a running job is left as it is.
  ASSERT_EQ(launchctl({"kickstart", target_}).code, 0);
  EXPECT_EQ(job_pid(), second);
}

TEST_F(LaunchctlTest, BootoutEndsTheJobAndItsSupervisorAndRemovesTheirTraces) {
  write_job(true);
  ASSERT_EQ(bootstrap().code, 0);
  const auto pid = job_pid();
  const auto supervisor = field(print(), "supervisor pid");
  ASSERT_TRUE(pid && supervisor);
  ASSERT_TRUE(fs::exists(autostart_entry()));

  const Answer out = launchctl({"bootout", domain_, plist_.string()});
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_FALSE(testing::is_running(*pid));
  EXPECT_FALSE(testing::is_running(std::stoi(*supervisor)));
  EXPECT_FALSE(fs::exists(state_dir()));
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_TRUE(fs::exists(plist_));  // the list is the caller's

  const Answer printed = launchctl({"print", target_});
  EXPECT_EQ(printed.code, 113);
  EXPECT_EQ(printed.err, "Could not find service \"" + std::string(kLabel) +
                             "\" in domain for gui: " + std::to_string(::getuid()) + "\n");
  const Answer again = launchctl({"bootout", domain_, plist_.string()});
  EXPECT_EQ(again.code, 3);
  EXPECT_EQ(again.err, "Boot-out failed: 3: No such process\n");
  EXPECT_EQ(launchctl({"stop", target_}).code, 113);
  EXPECT_EQ(launchctl({"kickstart", "-k", target_}).code, 113);
}

// Another launchctl that holds the job's lock and never lets go is waited for a bounded time,
// and then the bootstrap fails saying so, with nothing loaded. A lock file that is not the
// user's own is refused at once. Once the lock is free the job loads.
TEST_F(LaunchctlTest, ABootstrapWaitsForAnotherHolderOfTheJobsLockABoundedTime) {
  write_job(false);
  const fs::path lock = home_.root() / "run" / "tarnwick-launchctl" / (std::string(kLabel) + ".lock");
  fs::create_directories(lock.parent_path());
  auto holder = testing::hold_flock(lock);
  ASSERT_TRUE(holder);
  const Answer waited = bootstrap();
  holder->signal(SIGKILL);
  holder->wait();
  EXPECT_EQ(waited.code, 1);
  EXPECT_EQ(waited.err,
            "another launchctl has held the lock of " + std::string(kLabel) + " \"" + lock.string() + "\" for 20 s\n");
  EXPECT_FALSE(fs::exists(state_dir()));

  if (::geteuid() == 0) {
    for (const testing::PlantedLock& planted : testing::planted_locks(lock, home_.root() / "elsewhere", 65534)) {
      fs::remove(lock);
      planted.plant();
      const Answer refused = bootstrap();
      EXPECT_EQ(refused.code, 1) << planted.name;
      EXPECT_EQ(refused.err, "\"" + lock.string() + "\": " + planted.refusal + "\n") << planted.name;
      EXPECT_FALSE(fs::exists(state_dir())) << planted.name;
    }
    EXPECT_FALSE(fs::exists(home_.root() / "elsewhere"));
    fs::remove(lock);
  }
  const Answer loaded = bootstrap();
  EXPECT_EQ(loaded.code, 0) << loaded.err;
  EXPECT_TRUE(job_pid());
}

// The service's uninstall disables the job before booting it out; installing it again
// bootstraps, enables and kickstarts it. A disabled job loads without starting, so that
// sequence brings it back instead of failing or reporting a false success.
TEST_F(LaunchctlTest, ADisabledJobLoadsWithoutStartingAndEnableWithKickstartRunsIt) {
  write_job(true);
  ASSERT_EQ(launchctl({"disable", target_}).code, 0);
  const Answer loaded = bootstrap();
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  std::string printed = print();
  EXPECT_EQ(field(printed, "state"), "not running") << printed;
  EXPECT_EQ(field(printed, "enabled"), "false") << printed;

  ASSERT_EQ(launchctl({"enable", target_}).code, 0);
  ASSERT_EQ(launchctl({"kickstart", "-k", target_}).code, 0);
  printed = print();
  EXPECT_EQ(field(printed, "state"), "running") << printed;
  EXPECT_EQ(field(printed, "enabled"), "true") << printed;
  EXPECT_TRUE(job_pid());
}

// The job's output file is opened as the service opens its own log: never through a link,
// which would append wherever the link points.
TEST_F(LaunchctlTest, AnOutputFileThatIsALinkIsNotWrittenThrough) {
  fs::create_directories(log_.parent_path());
  const fs::path elsewhere = home_.root() / "elsewhere";
  std::ofstream(elsewhere) << "";
  fs::create_symlink(elsewhere, log_);
  write_job(false);
  const Answer loaded = bootstrap();
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  std::string printed;
  ASSERT_TRUE(testing::eventually([&] { return field(printed = print(), "last exit") != "(never exited)"; }, 10s))
      << printed;
  EXPECT_NE(field(printed, "last exit")->find("cannot open the output files: Too many levels of symbolic links"),
            std::string::npos)
      << printed;
  EXPECT_EQ(job_pid(), std::nullopt);
  EXPECT_EQ(testing::read_file(elsewhere), "");
}

TEST_F(LaunchctlTest, BadInputIsRefusedWithClearMessagesAndNothingIsLoaded) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  fs::create_directories(plist_.parent_path());
  const fs::path broken = plist_.parent_path() / "broken.plist";
  std::ofstream(broken) << "<plist version=\"1.0\"><dict><key>Label</key><integer>1</integer></dict></plist>";
  const fs::path unsafe = plist_.parent_path() / "unsafe.plist";
  std::ofstream(unsafe) << "<plist><dict><key>Label</key><string>../../x</string>"
                           "<key>ProgramArguments</key><array><string>/bin/true</string></array></dict></plist>";
  // A unit name that systemctl would take as its option -H (a remote host).
  const fs::path option = plist_.parent_path() / "option.plist";
  std::ofstream(option) << "<plist><dict><key>Label</key><string>-Hevil.example</string>"
                           "<key>ProgramArguments</key><array><string>/bin/true</string></array></dict></plist>";
  const fs::path binary = plist_.parent_path() / "binary.plist";
  std::ofstream(binary) << "bplist00\xd1\x01\x02TabcdXLabel\x08\x0b\x10";
  const std::string other_user = "gui/" + std::to_string(::getuid() + 1);
  // Sources without an end, or that hold the reader waiting for a writer.
  const fs::path fifo = plist_.parent_path() / "fifo.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {{"frobnicate"}, 64, "Unrecognized subcommand: frobnicate\nusage: launchctl"},
      {{"bootstrap", domain_}, 64, "Usage error for bootstrap"},
      {{"kickstart", "-x", target_}, 64, "Usage error for kickstart"},
      {{"print", "system/" + std::string(kLabel)}, 64, "Unrecognized target specifier"},
      {{"bootstrap", other_user, plist_.string()}, 1, "belongs to another user"},
      {{"print", other_user + "/" + kLabel}, 1, "belongs to another user"},
      {{"bootstrap", domain_, (plist_.parent_path() / "missing.plist").string()}, 2, "No such file or directory"},
      {{"bootstrap", domain_, broken.string()}, 22, "line 1: unsupported element <integer>"},
      {{"bootstrap", domain_, unsafe.string()}, 22, "Label \"../../x\" must hold only"},
      {{"bootstrap", domain_, option.string()}, 22, "Label \"-Hevil.example\" must hold only"},
      {{"print", domain_ + "/-Hevil.example"}, 64, "Invalid label \"-Hevil.example\""},
      {{"bootstrap", domain_, binary.string()}, 22, "line 1: a binary property list, which is not read"},
      {{"bootstrap", domain_, "/dev/zero"}, 22, "/dev/zero: not a regular file"},
      {{"bootstrap", domain_, fifo.string()}, 22, "fifo.plist: not a regular file"},
  };
  for (const Case& c : cases) {
    const Answer run = launchctl(c.args);
    EXPECT_EQ(run.code, c.code) << c.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Never the text that callers read as "already loaded".
    EXPECT_EQ(run.err.find("Input/output error"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(home_.root() / "run" / "tarnwick-launchctl" / kLabel));
  const Answer help = launchctl({"help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("kickstart [-k] gui/<uid>/<label>"), std::string::npos);
}

// velmora's install steps (bootout, bootstrap, enable, kickstart -k) and its uninstall steps
// (disable, bootout) with the real service, twice in a row.
TEST_F(LaunchctlTest, TheServiceRunsThroughInstallUninstallAndInstallAgain) {
  fs::create_directories(plist_.parent_path());
  std::ofstream(plist_) << plist_text(kLabel, {TARNWICKD_PATH}, true, log_, {{"TARNWICK_LOG", "info"}});
  const fs::path pid_file = home_.root() / "cache" / "tarnwick" / "tarnwickd.pid";
  const fs::path socket = home_.root() / "run" / "tarnwick.sock";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(launchctl({"bootout", domain_, plist_.string()}).code, 3);
    const Answer loaded = bootstrap();
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    ASSERT_EQ(launchctl({"enable", target_}).code, 0);
    ASSERT_EQ(launchctl({"kickstart", "-k", target_}).code, 0);
    const auto pid = job_pid();
    ASSERT_TRUE(pid) << print();
    // The service runs in the foreground under the supervisor, claims its PID file and then
    // answers on its socket. Only from then on does it handle SIGTERM: one that comes while it
    // still starts ends it by the default action, leaving its PID file for the next start.
    ASSERT_TRUE(testing::eventually(
        [&] {
          return (testing::read_file(pid_file) == std::to_string(*pid) + "\n" ||
                  testing::read_file(pid_file) == std::to_string(*pid)) &&
                 testing::connectable(socket);
        },
        20s))
        << testing::read_file(pid_file) << "\n"
        << testing::read_file(log_);

    ASSERT_EQ(launchctl({"disable", target_}).code, 0);
    const Answer unloaded = launchctl({"bootout", domain_, plist_.string()});
    ASSERT_EQ(unloaded.code, 0) << unloaded.err;
    EXPECT_FALSE(testing::is_running(*pid));
    // It ended by SIGTERM and cleaned up after itself.
    EXPECT_FALSE(fs::exists(pid_file)) << testing::read_file(log_);
  }
}

// Where a user systemd answers, the job becomes a user unit and the verbs become systemctl
// calls; a stand-in systemctl records them.
class LaunchctlSystemdTest : public LaunchctlTest {
 protected:
  LaunchctlSystemdTest() {
    calls_ = home_.root() / "systemctl-calls";
    write_executable(
        home_.root() / "stand-ins" / "systemctl",
        "#!/bin/sh\necho \"$*\" >> '" + calls_.string() +
            "'\n"
            "if [ \"$2\" = show ]; then printf 'ActiveState=active\\nMainPID=4242\\nUnitFileState=enabled\\n'; fi\n");
  }

  // The calls recorded since the last look.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(calls_);
    return lines;
  }

  fs::path unit_file() const {
    return home_.root() / "home" / ".config" / "systemd" / "user" / (std::string(kLabel) + ".service");
  }

  fs::path calls_;
};

TEST_F(LaunchctlSystemdTest, EachVerbMakesTheseSystemctlCalls) {
  write_job(true, "hi");
  const std::string unit = std::string(kLabel) + ".service";
  const std::string probe = "--user show-environment";

  ASSERT_EQ(bootstrap().code, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{probe, "--user daemon-reload", "--user enable -- " + unit,
                                               "--user start -- " + unit}));
  const std::string text = testing::read_file(unit_file());
  EXPECT_NE(text.find("ExecStart=\"" + testing::self_exe() + "\" \"--helper\" \"echo\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("StandardOutput=append:" + log_.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Restart=always\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(autostart_entry()));  // systemd starts it at log-in

  const Answer again = bootstrap();
  EXPECT_EQ(again.code, 5);
  EXPECT_EQ(again.err, "Bootstrap failed: 5: Input/output error\n");
  calls();

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"enable", target_}, {probe, "--user enable -- " + unit}},
      {{"disable", target_}, {probe, "--user disable -- " + unit}},
      {{"kickstart", "-k", target_}, {probe, "--user restart -- " + unit}},
      {{"kickstart", target_}, {probe, "--user start -- " + unit}},
      {{"stop", target_}, {probe, "--user stop -- " + unit}},
      {{"print", target_},
       {probe,
        "--user show --property=ActiveState,SubState,MainPID,ExecMainStatus,UnitFileState,FragmentPath -- " + unit}},
      {{"bootout", domain_, plist_.string()},
       {probe, "--user stop -- " + unit, "--user disable -- " + unit, "--user daemon-reload"}},
  };
  for (const Case& c : cases) {
    const Answer run = launchctl(c.args);
    EXPECT_EQ(run.code, 0) << c.args[0] << ": " << run.err;
    EXPECT_EQ(calls(), c.calls) << c.args[0];
    if (c.args[0] == "print") {
      EXPECT_EQ(field(run.out, "state"), "running") << run.out;
      EXPECT_EQ(field(run.out, "pid"), "4242") << run.out;
    }
  }
  EXPECT_FALSE(fs::exists(unit_file()));
  EXPECT_EQ(launchctl({"print", target_}).code, 113);

  // A job disabled before it is loaded gets its unit, but is neither enabled nor started.
  ASSERT_EQ(launchctl({"disable", target_}).code, 0);
  calls();
  ASSERT_EQ(bootstrap().code, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{probe, "--user daemon-reload"}));
  EXPECT_TRUE(fs::exists(unit_file()));
}

// The same verbs against a real user service manager: a private one of this test, whose unit
// folder is in the temporary home. Skipped where none can run (containers without systemd as
// their init, which is where launchctl supervises jobs itself).
class LaunchctlRealSystemdTest : public LaunchctlTest {
 protected:
  LaunchctlRealSystemdTest() {
    // The stand-in goes: the real systemctl talks to the private manager.
    fs::remove(home_.root() / "stand-ins" / "systemctl");
    for (const char* manager : {"/lib/systemd/systemd", "/usr/lib/systemd/systemd"}) {
      if (!fs::exists(manager)) continue;
      auto started = core::subprocess::Child::spawn(manager, {"--user"});
      if (started) manager_.emplace(std::move(*started));
      break;
    }
    if (manager_) {
      seen_.push_back(testing::identity_of(manager_->pid()));
      answers_ = testing::eventually(
          [] {
            auto out = core::subprocess::run("systemctl", {"--user", "show-environment"},
                                             core::subprocess::Options{{}, testing::patient(5s)});
            return out && out->status.success();
          },
          10s);
    }
  }
  ~LaunchctlRealSystemdTest() override {
    (void)launchctl({"bootout", domain_, plist_.string()});
    if (manager_) {
      (void)core::ProcessManager::terminate_and_wait(
          testing::identity_of(manager_->pid()),
          core::TerminationPolicy::escalating(testing::patient(5s), testing::patient(2s)));
    }
  }

  std::optional<core::subprocess::Child> manager_;
  bool answers_ = false;
};

TEST_F(LaunchctlRealSystemdTest, TheJobRunsAsAUserUnit) {
  if (!answers_) GTEST_SKIP() << "no user service manager can run on this machine";
  write_job(true, "from systemd");
  const Answer loaded = bootstrap();
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  std::optional<pid_t> first;
  ASSERT_TRUE(testing::eventually([&] { return (first = job_pid()).has_value(); }, 20s)) << print();
  ASSERT_TRUE(
      testing::eventually([&] { return testing::read_file(log_).find("from systemd\n") != std::string::npos; }, 10s))
      << testing::read_file(log_);

  ASSERT_EQ(launchctl({"kickstart", "-k", target_}).code, 0);
  std::optional<pid_t> second;
  ASSERT_TRUE(testing::eventually([&] { return (second = job_pid()) && *second != *first; }, 20s)) << print();

  const Answer out = launchctl({"bootout", domain_, plist_.string()});
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(testing::eventually([&] { return !testing::is_running(*second); }, 10s));
  EXPECT_EQ(launchctl({"print", target_}).code, 113);
}

}  // namespace
}  // namespace tarnwick
