// The service against another local user: the socket folder outside the runtime directory,
// a symbolic link planted at the log path, and the modes of what the service creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "service_fixture.h"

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

  const auto foreground = spawn().wait(kPatience);
  EXPECT_EQ(foreground.status.code, 1);
  EXPECT_EQ(foreground.stderr_text, report);
  EXPECT_FALSE(fs::exists(pid_file()));

  // A detached service reports it in its log, as it does a refused PID file, and to the
  // process that started it, which fails with it.
  fs::remove(log_file());
  const auto starter = spawn({"--daemon"}).wait(kPatience);
  EXPECT_EQ(starter.status.code, 1);
  EXPECT_EQ(starter.stderr_text, report);
  EXPECT_TRUE(log_has(report)) << log_text();
  EXPECT_FALSE(fs::exists(pid_file()));

  EXPECT_EQ(mode_of(folder), 0755u) << "a folder the service did not make is not changed";
  EXPECT_TRUE(fs::is_empty(folder));
}

// A link at the log path would make every line land in whatever file it names.
TEST_F(TarnwickdTest, ASymlinkAtTheLogPathIsNotFollowed) {
  const fs::path target = home_.root() / "home" / "precious";
  std::ofstream(target) << "untouched\n";
  fs::create_directories(log_file().parent_path());
  fs::create_symlink(target, log_file());

  Child service = spawn();
  std::string out;
  while (out.find("Initial port snapshot captured") == std::string::npos) {
    auto line = service.read_line(kPatience);
    ASSERT_TRUE(line) << out;
    out += *line + "\n";
  }
  ASSERT_TRUE(service.signal(SIGTERM));
  const auto ended = service.wait(kPatience);
  out += ended.stdout_text;
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_EQ(read_file(target), "untouched\n");
  EXPECT_TRUE(fs::is_symlink(log_file()));
  EXPECT_EQ(ended.stderr_text, core::log::symlink_report(log_file()));
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find(" INFO tarnwickd: tarnwickd starting..."), std::string::npos) << out;
  EXPECT_NE(out.find(" INFO tarnwickd: tarnwickd stopped\n"), std::string::npos) << out;

  // Detaching would point the service's standard streams at the link: it refuses.
  const auto detached = spawn({"--daemon"}).wait(kPatience);
  EXPECT_EQ(detached.status.code, 1);
  EXPECT_EQ(detached.stderr_text, core::log::symlink_report(log_file()) +
                                      "Error: Failed to open log file: " + quoted(log_file()) +
                                      "\n\nCaused by:\n    Too many levels of symbolic links (os error 40)\n");
  EXPECT_EQ(read_file(target), "untouched\n");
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
  // The files inside keep their documented modes.
  EXPECT_EQ(mode_of(log_file()), 0644u);
  EXPECT_EQ(mode_of(pid_file()), 0644u);
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(kPatience).status.code, 0);
}

}  // namespace
}  // namespace tarnwick::service_test
