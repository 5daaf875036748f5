#include "ipc/socket_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ipc/client.h"
#include "testing/temp_home.h"

namespace tarnwick::ipc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Permission bits of `path` itself, without following a link; 0 when `lstat` fails, so a missing
// path matches none of the modes expected here.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A folder of this test's own stands in for /tmp, so nothing reaches the real one.
class SocketPathTest : public ::testing::Test {
 protected:
  SocketPathTest() { fs::create_directory(shared_); }

  testing::TempHome env_;
  // Declaration order matters: `shared_` is built from `env_` and `own_` from `shared_`, and they
  // are all set before the constructor body makes the folder.
  const fs::path shared_ = env_.root() / "tmp";
  const fs::path own_ = shared_ / ("tarnwick-" + std::to_string(::geteuid()));
};

TEST_F(SocketPathTest, RuntimeDirectoryWhenTheJoinedPathFitsElseThePrivateFolder) {
  // The file name with its slash takes 14 bytes, so this folder is 86 bytes long and the joined
  // path exactly 100, the last length accepted; `one_more` makes it 101.
  const std::string exact = "/" + std::string(100 - 1 - std::string("/tarnwick.sock").size(), 'd');
  const std::string one_more = exact + "e";
  struct Case {
    const char* runtime_dir;  // nullptr: unset
    std::string expected;     // empty: the private folder's socket
  } cases[] = {
      {nullptr, ""},
      {"/run/user/1000", "/run/user/1000/tarnwick.sock"},
      {"/run/user/1000/", "/run/user/1000/tarnwick.sock"},
      {"", "tarnwick.sock"},
      {exact.c_str(), exact + "/tarnwick.sock"},
      {one_more.c_str(), ""},
      {"/run/\xff", ""},
  };
  ASSERT_EQ((exact + "/tarnwick.sock").size(), 100u);
  const std::string uid = std::to_string(::geteuid());
  for (const Case& c : cases) {
    std::string shown = c.runtime_dir ? c.runtime_dir : "(unset)";
    if (c.runtime_dir) {
      env_.set("XDG_RUNTIME_DIR", c.runtime_dir);
    } else {
      env_.unset("XDG_RUNTIME_DIR");
    }
    const SocketLocation location = socket_location(shared_);
    if (c.expected.empty()) {
      EXPECT_EQ(location.private_dir, own_) << shown;
      EXPECT_EQ(location.path, own_ / "tarnwick.sock") << shown;
      EXPECT_EQ(get_socket_path(), "/tmp/tarnwick-" + uid + "/tarnwick.sock") << shown;
    } else {
      EXPECT_EQ(location.private_dir, std::nullopt) << shown;
      EXPECT_EQ(location.path, c.expected) << shown;
      EXPECT_EQ(get_socket_path(), c.expected) << shown;
    }
  }
  EXPECT_TRUE(fs::is_empty(shared_)) << "resolving creates nothing";
}

TEST_F(SocketPathTest, TheServerMakesThePrivateFolderWhateverTheUmask) {
  // Mask 0277 is the telling case: `mkdir` with 0700 yields 0500, and only the following `chmod`
  // gives the owner's write bit back. The other two masks leave 0700 whole.
  for (mode_t mask : {022, 077, 0277}) {
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t saved = ::umask(mask);
    auto made = make_private_dir(own_);
    ::umask(saved);
    ASSERT_TRUE(made) << mask << ": " << made.error().to_string();
    EXPECT_EQ(mode_of(own_), 0700u) << mask;
    EXPECT_TRUE(check_private_dir(own_)) << mask;
    EXPECT_TRUE(make_private_dir(own_)) << "an existing safe folder is fine";
    // Without the removal the next mask would meet EEXIST and never reach the branch that sets the
    // mode.
    fs::remove(own_);
  }
}

TEST_F(SocketPathTest, ClientsFindAMissingFolderAsNoService) {
  auto missing = check_private_dir(own_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IpcError::Kind::ConnectionRefused);
  EXPECT_FALSE(fs::exists(fs::symlink_status(own_)));

  // `mkdir` makes one level only, so the missing parent gives ENOENT, which is reported as a
  // failure to create and not as a missing service.
  auto no_parent = make_private_dir(shared_ / "absent" / "tarnwick-0");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().to_string(), "IO error: Failed to create the socket folder \"" +
                                               (shared_ / "absent" / "tarnwick-0").string() +
                                               "\": No such file or directory (os error 2)");
}

// Whatever someone else put in the folder's place is refused and left as it was.
TEST_F(SocketPathTest, AnUnsafeFolderIsRefusedAndLeftAlone) {
  const fs::path elsewhere = env_.root() / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  enum class Plant { File, Link, Folder };
  const uid_t own_uid = ::geteuid();
  struct Case {
    const char* name;
    Plant plant;
    // For the link this is not applied; it is the mode `lstat` reports for a link on Linux,
    // compared at the end of the case.
    mode_t mode;
    uid_t owner;
    std::string reason;
  } cases[] = {
      {"a file", Plant::File, 0700, own_uid, "it is not a directory"},
      {"a symbolic link to a safe folder", Plant::Link, 0777, own_uid, "it is a symbolic link"},
      {"a folder open to everyone", Plant::Folder, 0777, own_uid, "its mode is 0777, not 0700"},
      {"a folder others may enter", Plant::Folder, 0711, own_uid, "its mode is 0711, not 0700"},
      {"a sticky folder", Plant::Folder, 01700, own_uid, "its mode is 1700, not 0700"},
      {"another user's folder", Plant::Folder, 0700, 65534,
       "it belongs to uid 65534, not to uid " + std::to_string(own_uid)},
  };
  for (const Case& c : cases) {
    if (c.owner != own_uid && own_uid != 0) continue;  // only root can give a folder away
    SCOPED_TRACE(c.name);
    if (c.plant == Plant::Link) {
      fs::create_directory_symlink(elsewhere, own_);
    } else {
      if (c.plant == Plant::File) {
        std::ofstream(own_) << "x";
      } else {
        ASSERT_EQ(::mkdir(own_.c_str(), 0700), 0);
      }
      // Set apart from the creation, whose mode the umask would cut: 0777 under 022 would give
      // 0755. The link skips this, as `chmod` would follow it to `elsewhere`.
      ASSERT_EQ(::chmod(own_.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(own_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    const std::string expected = "IO error: Refusing the socket folder \"" + own_.string() + "\": " + c.reason;
    // Both calls run before the loop body. `make_private_dir` gets EEXIST for a file, a link and a
    // folder alike, then fails in the same check, hence one expected text.
    for (const auto& outcome : {check_private_dir(own_), make_private_dir(own_)}) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), IpcError::Kind::Io);
      EXPECT_EQ(outcome.error().to_string(), expected);
    }
    EXPECT_EQ(mode_of(own_), c.mode);
    fs::remove(own_);
  }
  EXPECT_EQ(mode_of(elsewhere), 0700u);
}

// What this user made in the shared place stays there, safe or not (the server refuses an
// unsafe one with the reason); only another user's folder sends the socket to the cache folder.
TEST_F(SocketPathTest, OnlyAFolderOfAnotherUserSendsTheSocketToTheCacheFolder) {
  env_.unset("XDG_RUNTIME_DIR");
  const uid_t own_uid = ::geteuid();
  const fs::path fallback = env_.root() / "cache" / "tarnwick" / "socket";
  struct Case {
    const char* name;
    mode_t mode;  // 0: nothing there
    uid_t owner;
    // Whether the socket should go to `fallback`; `refused` must then be set, and stay empty
    // otherwise.
    bool moves;
  } cases[] = {
      {"nothing there", 0, own_uid, false},
      {"this user's safe folder", 0700, own_uid, false},
      {"this user's loosened folder", 0755, own_uid, false},
      {"another user's folder", 0700, 65534, true},
  };
  for (const Case& c : cases) {
    if (c.owner != own_uid && own_uid != 0) continue;  // only root can give a folder away
    SCOPED_TRACE(c.name);
    if (c.mode != 0) {
      ASSERT_EQ(::mkdir(own_.c_str(), c.mode), 0);
      ASSERT_EQ(::chmod(own_.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(own_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    // The 0755 folder fails the check yet keeps its place, because its owner is the effective
    // user; refusing it is left to `prepare_socket_location`.
    const SocketLocation location = socket_location(shared_);
    EXPECT_EQ(location.private_dir, c.moves ? fallback : own_);
    EXPECT_EQ(location.path, *location.private_dir / "tarnwick.sock");
    ASSERT_EQ(location.refused.has_value(), c.moves);
    if (c.moves) {
      EXPECT_EQ(location.refused->detail(), "Refusing the socket folder \"" + own_.string() +
                                                "\": it belongs to uid 65534, not to uid " + std::to_string(own_uid));
    }
    fs::remove(own_);
  }
  EXPECT_FALSE(fs::exists(env_.root() / "cache")) << "resolving creates nothing";
}

TEST_F(SocketPathTest, TheServerMakesTheCacheFolderAndAClientFindsItByTheSameRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  env_.unset("XDG_RUNTIME_DIR");
  ASSERT_EQ(::mkdir(own_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own_.c_str(), 65534, 65534), 0);
  const SocketLocation location = socket_location(shared_);
  ASSERT_TRUE(location.refused);
  // `path` is filled here, so the stored refusal is not returned; the check goes on to the cache
  // folder, which is still missing.
  auto before = check_socket_location(location);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), IpcError::Kind::ConnectionRefused) << "no server has made it yet";

  const mode_t saved = ::umask(077);
  auto made = prepare_socket_location(location);
  ::umask(saved);
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(mode_of(*location.private_dir), 0700u);
  EXPECT_EQ(mode_of(location.private_dir->parent_path()), 0700u) << "the cache folder it made";
  // Resolved afresh, as a client would: the other user's folder still stands, so the rule leads to
  // the same cache folder.
  EXPECT_TRUE(check_socket_location(socket_location(shared_)));
  EXPECT_TRUE(fs::is_empty(own_)) << "the other user's folder is left alone";
}

// Past the address limit the cache folder cannot hold the socket either: server and client
// both fail with the reason.
TEST_F(SocketPathTest, NoPlaceForTheSocketIsAClearErrorOnBothSides) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  env_.unset("XDG_RUNTIME_DIR");
  // The 100-byte name alone uses up the limit, so anything joined to it is too long, wherever the
  // test's root lies.
  const fs::path long_cache = env_.root() / std::string(100, 'c');
  env_.set("XDG_CACHE_HOME", long_cache);
  ASSERT_EQ(::mkdir(own_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own_.c_str(), 65534, 65534), 0);
  const SocketLocation location = socket_location(shared_);
  EXPECT_TRUE(location.path.empty());
  const std::string expected = "IO error: Refusing the socket folder \"" + own_.string() +
                               "\": it belongs to uid 65534, not to uid " + std::to_string(::geteuid()) + ", and \"" +
                               (long_cache / "tarnwick" / "socket" / "tarnwick.sock").string() +
                               "\" is longer than 100 bytes";
  // An empty `path` makes both return the stored refusal before they touch the file system.
  for (const auto& outcome : {prepare_socket_location(location), check_socket_location(location)}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), expected);
  }
  auto call = IpcClient(location).list_blocking();
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().to_string(), expected);
  EXPECT_FALSE(fs::exists(long_cache));
}

TEST(SocketEndpointTest, RefusesAPathBeyondTheAddressLimit) {
  auto fits = socket_endpoint("/run/user/1000/tarnwick.sock");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->path(), "/run/user/1000/tarnwick.sock");
  // 1 + 120 + 14 bytes make 135, beyond the 108 of the address; asio throws, and `socket_endpoint`
  // turns that into an `Io` error.
  auto too_long = socket_endpoint("/" + std::string(120, 'd') + "/tarnwick.sock");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), IpcError::Kind::Io);
}

}  // namespace
}  // namespace tarnwick::ipc
