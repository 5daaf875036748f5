// Both programs against another local user: the service's socket folder outside the runtime
// directory, a symbolic link planted at the log path, and the modes of what the service
// creates; the descriptor limits of both programs, and velmora's browser back end held by idle
// connections or sent a body that nests without end.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/system/descriptor_limit.h"
#include "ipc/probe.h"
#include "service_fixture.h"
#include "testing/programs.h"
#include "testing/resource_usage.h"
#include "testing/sanitized.h"
#include "testing/sockets.h"
#include "velmora_fixture.h"

namespace tarnwick::service_test {
namespace {

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the file-creation mask for the life of the object; children started meanwhile inherit it.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// The real /tmp/tarnwick-<uid> may belong to a session of this user, so the test only uses it
// when it does not exist yet: it makes it unsafe, and removes it afterwards.
TEST_F(TarnwickdTest, AnUnsafeSocketFolderStopsTheStart) {
  const fs::path folder = "/tmp/tarnwick-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    GTEST_SKIP() << folder << " cannot be made for the test (" << std::strerror(errno)
                 << "); it may belong to a running session, which the test must not disturb";
  }
  struct Remove {
    fs::path folder;
    ~Remove() { ::rmdir(folder.c_str()); }
  } remove{folder};
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  home_.unset("XDG_RUNTIME_DIR");
  const std::string report =
      "Error: IO error: Refusing the socket folder " + quoted(folder) + ": its mode is 0755, not 0700\n";

  const auto foreground = spawn().wait(patient(kPatience));
  EXPECT_EQ(foreground.status.code, 1);
  EXPECT_EQ(foreground.stderr_text, report);
  EXPECT_FALSE(fs::exists(pid_file()));

  // A detached service reports it in its log, as it does a refused PID file, and to the
  // process that started it, which fails with it.
  fs::remove(log_file());
  const auto starter = spawn({"--daemon"}).wait(patient(kPatience));
  EXPECT_EQ(starter.status.code, 1);
  EXPECT_EQ(starter.stderr_text, report);
  EXPECT_TRUE(log_has(report)) << log_text();
  EXPECT_FALSE(fs::exists(pid_file()));

  EXPECT_EQ(mode_of(folder), 0755u) << "a folder the service did not make is not changed";
  EXPECT_TRUE(fs::is_empty(folder));
}

// A uid that no account has, whose /tmp/tarnwick-<uid> this test has just made: nobody's
// session uses it, so the test may hand it to another user. Nothing when none is free.
std::optional<uid_t> unused_uid_with_folder(const fs::path& shared) {
  for (uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 1000); uid < 65000; uid += 1000) {
    if (::getpwuid(uid) != nullptr) continue;
    if (::mkdir((shared / ("tarnwick-" + std::to_string(uid))).c_str(), 0700) == 0) return uid;
  }
  return std::nullopt;
}

// Acts as `uid` for the life of the object (the effective uid alone, so root comes back).
class EffectiveUser {
 public:
  explicit EffectiveUser(uid_t uid) : ok_(::seteuid(uid) == 0) {}
  ~EffectiveUser() {
    if (ok_) (void)::seteuid(0);
  }
  EffectiveUser(const EffectiveUser&) = delete;
  EffectiveUser& operator=(const EffectiveUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Another user who made /tmp/tarnwick-<uid> first keeps no service down: the service serves
// from the user's cache folder, and velmora's probe finds it there by the same rule. The
// service runs as a uid of the test's own, so no real user's folder is touched.
TEST_F(TarnwickdTest, ASocketFolderTakenByAnotherUserSendsTheSocketToTheCacheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const std::optional<uid_t> user = unused_uid_with_folder("/tmp");
  ASSERT_TRUE(user) << "no free uid for the test";
  const std::string uid = std::to_string(*user);
  const fs::path taken = "/tmp/tarnwick-" + uid;
  struct Remove {
    fs::path folder;
    ~Remove() { ::rmdir(folder.c_str()); }
  } remove{taken};
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  home_.unset("XDG_RUNTIME_DIR");
  give_home_to(*user);
  Child service = spawn_as(*user);
  const fs::path socket = home_.root() / "cache" / "tarnwick" / "socket" / "tarnwick.sock";
  ASSERT_TRUE(eventually([&] { return testing::connectable(socket); })) << log_text();
  EXPECT_TRUE(log_has("Refusing the socket folder " + quoted(taken) + ": it belongs to uid 65534, not to uid " + uid +
                      "; serving on " + quoted(socket) + " instead"))
      << log_text();
  {
    EffectiveUser as_user(*user);
    ASSERT_TRUE(as_user.ok());
    EXPECT_TRUE(ipc::probe_daemon_ipc());
  }
  EXPECT_TRUE(fs::is_empty(taken)) << "the other user's folder is left alone";
  EXPECT_EQ(mode_of(taken), 0700u);

  ASSERT_TRUE(service.signal(SIGTERM));
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
  EXPECT_FALSE(fs::exists(socket));
}

// A foreground service whose log goes to standard output, stopped by SIGTERM once it has taken
// its first snapshot: what it wrote (all of standard output) and how it ended.
class LogRefusal : public TarnwickdTest {
 protected:
  core::subprocess::Output run_logging_to_stdout() {
    Child service = spawn();
    std::string out;
    while (out.find("Initial port snapshot captured") == std::string::npos) {
      auto line = service.read_line(patient(kPatience));
      EXPECT_TRUE(line) << out;
      if (!line) break;
      out += *line + "\n";
    }
    EXPECT_TRUE(service.signal(SIGTERM));
    auto ended = service.wait(patient(kPatience));
    ended.stdout_text = out + ended.stdout_text;
    return ended;
  }
};

// A link at the log path would make every line land in whatever file it names.
TEST_F(LogRefusal, ASymlinkAtTheLogPathIsNotFollowed) {
  const fs::path target = home_.root() / "home" / "precious";
  std::ofstream(target) << "untouched\n";
  fs::create_directories(log_file().parent_path());
  fs::create_symlink(target, log_file());

  const auto ended = run_logging_to_stdout();
  const std::string& out = ended.stdout_text;
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_EQ(read_file(target), "untouched\n");
  EXPECT_TRUE(fs::is_symlink(log_file()));
  EXPECT_EQ(ended.stderr_text, core::log::refusal_report(log_file(), ELOOP));
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find(" INFO tarnwickd: tarnwickd starting..."), std::string::npos) << out;
  EXPECT_NE(out.find(" INFO tarnwickd: tarnwickd stopped\n"), std::string::npos) << out;

  // Detaching would point the service's standard streams at the link: it refuses.
  const auto detached = spawn({"--daemon"}).wait(patient(kPatience));
  EXPECT_EQ(detached.status.code, 1);
  EXPECT_EQ(detached.stderr_text, core::log::refusal_report(log_file(), ELOOP) +
                                      "Error: Failed to open log file: " + quoted(log_file()) +
                                      "\n\nCaused by:\n    a symbolic link, which is not followed\n");
  EXPECT_EQ(read_file(target), "untouched\n");
}

// Opened for writing, a FIFO at the log path would hold the start until someone reads it.
TEST_F(LogRefusal, AFifoAtTheLogPathHoldsNoStart) {
  fs::create_directories(log_file().parent_path());
  ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
  const std::string refusal =
      "Log file " + quoted(log_file()) + " is not a regular file: the log goes to standard output instead\n";

  // In the foreground the log goes to standard output.
  const auto ended = run_logging_to_stdout();
  EXPECT_NE(ended.stdout_text.find(" INFO tarnwickd: tarnwickd stopped\n"), std::string::npos) << ended.stdout_text;
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_EQ(ended.stderr_text, refusal);

  // Detached, its standard streams would be the FIFO: the start fails at once, saying why.
  const auto detached = spawn({"--daemon"}).wait(patient(kPatience));
  EXPECT_EQ(detached.status.code, 1);
  EXPECT_EQ(detached.stderr_text, refusal + "Error: Failed to open log file: " + quoted(log_file()) +
                                      "\n\nCaused by:\n    not a regular file\n");
  struct stat info {};
  ASSERT_EQ(::lstat(log_file().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(fs::exists(pid_file()));
}

// Under the common umask 022 the service's folders would otherwise let every user read the
// log and the history, webhook addresses with their tokens included.
TEST_F(TarnwickdTest, WhatTheServiceCreatesIsTheUsersAlone) {
  Child service = [&] {
    Umask common(022);
    return start();
  }();
  for (const fs::path& folder :
       {home_.root() / "cache", log_file().parent_path(), home_.root() / "data", home_.root() / "data" / "tarnwick"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(home_.root() / "data" / "tarnwick" / "tarnwick.db"), 0600u);
  EXPECT_EQ(mode_of(log_file()), 0600u);
  EXPECT_EQ(mode_of(pid_file()), 0600u);
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(patient(kPatience)).status.code, 0);
}

// The soft and hard "Max open files" of a running process.
std::optional<std::pair<long, long>> descriptor_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    long soft = 0, hard = 0;
    if (fields >> soft >> hard) return std::make_pair(soft, hard);
  }
  return std::nullopt;
}

// Runs a program with this soft and hard descriptor limit (prlimit execs it in its own place).
std::vector<std::string> with_descriptor_limit(long soft, long hard) {
  return {"prlimit", "--nofile=" + std::to_string(soft) + ":" + std::to_string(hard)};
}

class VelmoraHardening : public VelmoraFixture {
 protected:
  // The test itself holds more connections than the usual soft limit allows.
  void SetUp() override {
    auto raised = core::raise_descriptor_limit();
    if (!raised || *raised < kIdleConnections + 200) GTEST_SKIP() << "this process may not open enough descriptors";
  }

  // A call that must be answered before velmora's own 5 s deadline for a request's head could
  // have freed a descriptor, each on a connection of its own as a new page's would be.
  httplib::Result call(const std::string& path, const std::string& body = "") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(3, 0);
    c.set_read_timeout(3, 0);
    const httplib::Headers token{{"X-Tarnwick-Token", kToken}};
    return body.empty() ? c.Get(path.c_str(), token) : c.Post(path.c_str(), token, body, "application/json");
  }

  static constexpr long kIdleConnections = 1100;
};

TEST_F(VelmoraHardening, BothProgramsRaiseTheirSoftDescriptorLimitToTheHardOne) {
  const auto own = descriptor_limits(::getpid());
  ASSERT_TRUE(own);
  const long hard = std::min(own->second, 4096L);
  if (hard <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  const auto launcher = with_descriptor_limit(256, hard);

  std::vector<std::string> service_command = launcher;
  service_command.emplace_back(TARNWICKD_PATH);
  auto service = Child::spawn(service_command.front(), {service_command.begin() + 1, service_command.end()});
  ASSERT_TRUE(service) << service.error().to_string();
  ASSERT_TRUE(eventually([&] { return testing::connectable(socket()); })) << log_text();
  EXPECT_EQ(descriptor_limits(service->pid()), std::make_pair(hard, hard));
  service->signal(SIGTERM);
  EXPECT_EQ(service->wait(patient(kPatience)).status.code, 0);

  Child velmora = start_velmora({}, launcher);
  EXPECT_EQ(descriptor_limits(velmora.pid()), std::make_pair(hard, hard));
}

// Held to 1024 descriptors, so that raising the limit cannot help: idle connections, more than
// the descriptors, keep neither a page's calls nor a command's own child from their usual answer.
TEST_F(VelmoraHardening, IdleConnectionsPastTheDescriptorLimitKeepNoCallWaiting) {
  Child velmora = start_velmora({}, with_descriptor_limit(1024, 1024));
  ASSERT_EQ(descriptor_limits(velmora.pid()), std::make_pair(1024L, 1024L));
  std::vector<std::unique_ptr<testing::RawConnection>> idle;
  for (long i = 0; i < kIdleConnections; ++i) {
    idle.push_back(std::make_unique<testing::RawConnection>(static_cast<std::uint16_t>(port_)));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  for (int i = 0; i < 24; ++i) {
    auto version = call("/bridge/version");
    ASSERT_TRUE(version) << i << ": " << httplib::to_string(version.error());
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->body, "\"0.1.0\"");
  }
  // A command whose answer comes from a child process (lsof), with its pipes.
  auto ports = call("/bridge/invoke/list_ports", "{}");
  ASSERT_TRUE(ports) << httplib::to_string(ports.error());
  EXPECT_EQ(ports->status, 200) << ports->body;
  EXPECT_TRUE(json::parse(ports->body, nullptr, false).contains("ports")) << ports->body.substr(0, 200);
}

// 16 MiB of "[" once took velmora past a gigabyte and held every other client for seconds: the
// body is refused at the first level past the limit, while calls of another client go on.
TEST_F(VelmoraHardening, ABodyNestedWithoutEndIsRefusedWithoutBallooning) {
  Child velmora = start_velmora();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, failed{0};
  std::thread other([&] {
    while (!done) {
      auto version = call("/bridge/version");
      (version && version->status == 200 ? answered : failed)++;
    }
  });
  for (const std::string route : {"/bridge/invoke/get_config", "/bridge/emit/port-update", "/bridge/tray/click"}) {
    auto deep = call(route, std::string(16 << 20, '['));
    EXPECT_TRUE(deep) << route << ": " << httplib::to_string(deep.error());
    if (!deep) continue;
    EXPECT_EQ(deep->status, 400) << route;
    if (!route.ends_with("click")) {
      EXPECT_NE(deep->body.find("nested more than 128 levels deep"), std::string::npos);
    }
  }
  done = true;
  other.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  const long peak_kib = testing::resident_memory(velmora.pid()).peak;
  EXPECT_GT(peak_kib, 0);
  // A sanitized velmora's shadow memory and its quarantine of freed blocks say nothing of this.
  if (!testing::sanitized_build()) {
    EXPECT_LT(peak_kib * 1024, 100'000'000L);
  }
}

}  // namespace
}  // namespace tarnwick::service_test
