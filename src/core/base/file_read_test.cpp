#include "core/base/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;

TEST(FileReadTest, AFileOfUnknownSizeComesWhole) {
  std::string text = "left over";
  ASSERT_TRUE(read_file_into("/proc/self/status", text));
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_NE(text.find("\nPid:"), std::string::npos);
}

TEST(FileReadTest, ABoundedReadTakesARegularFileUpToTheLimit) {
  testing::TempHome home;
  const fs::path file = home.root() / "file";
  const std::size_t limit = 40000;  // more than one chunk of the read loop
  for (const std::size_t size : {std::size_t{0}, limit - 1, limit, limit + 1, 3 * limit}) {
    std::ofstream(file, std::ios::trunc) << std::string(size, 'x');
    std::string text = "left over";
    auto read = read_file_into(file.c_str(), text, limit);
    if (size <= limit) {
      ASSERT_TRUE(read) << size << ": " << read.error().to_string();
      EXPECT_EQ(text, std::string(size, 'x'));
    } else {
      ASSERT_FALSE(read) << size;
      EXPECT_EQ(read.error().kind(), Error::Kind::Io);
      EXPECT_EQ(read.error().code(), EFBIG);
      EXPECT_EQ(read.error().message(), "File too large (os error 27)");
      EXPECT_EQ(text.size(), limit + 1) << "reads no further than it takes to see the limit passed";
    }
  }
}

TEST(FileReadTest, ABoundedReadRefusesAnythingButARegularFileAtOnce) {
  testing::TempHome home;
  const fs::path fifo = home.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = home.root() / "zero";
  fs::create_symlink("/dev/zero", link);
  // A FIFO without a writer would keep a waiting open (and so this test) blocked.
  for (const fs::path& path : {fs::path("/dev/zero"), link, fifo, home.root()}) {
    std::string text;
    auto read = read_file_into(path.c_str(), text, 1024);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().code(), EINVAL) << path;
    EXPECT_TRUE(text.empty()) << path;
  }
  std::string text;
  auto missing = read_file_into((home.root() / "missing").c_str(), text, 1024);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
}

// Neither end of a FIFO may hold the opener, and a link is never followed, not even to a
// regular file.
TEST(FileReadTest, OnlyARegularFileIsOpenedAndNothingWaits) {
  testing::TempHome home;
  const fs::path file = home.root() / "file";
  std::ofstream(file) << "text";
  const fs::path fifo = home.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = home.root() / "link";
  fs::create_symlink(file, link);
  const fs::path dangling = home.root() / "dangling";
  fs::create_symlink(home.root() / "made", dangling);
  const std::vector<std::tuple<fs::path, int, int>> refused{
      {fifo, O_RDONLY, EINVAL},
      {fifo, O_WRONLY | O_APPEND, EINVAL},
      {"/dev/null", O_RDONLY, EINVAL},
      {link, O_RDONLY, ELOOP},
      {dangling, O_WRONLY | O_CREAT, ELOOP},
      {home.root(), O_RDONLY, EISDIR},
      {home.root() / "no" / "x", O_RDONLY, ENOENT},
  };
  for (const auto& [path, flags, expected] : refused) {
    errno = 0;
    EXPECT_EQ(open_regular_file(path.c_str(), flags, 0600), -1) << path;
    EXPECT_EQ(errno, expected) << path;
  }
  EXPECT_FALSE(fs::exists(home.root() / "made"));
  EXPECT_EQ(regular_file_error_text(EINVAL), "not a regular file");
  EXPECT_EQ(regular_file_error_text(ELOOP), "a symbolic link, which is not followed");
  EXPECT_EQ(regular_file_error_text(ENOENT), "No such file or directory (os error 2)");

  for (const fs::path& path : {file, home.root() / "new"}) {
    const int fd = open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, "!", 1), 1);
    ::close(fd);
  }
  std::string text;
  ASSERT_TRUE(read_regular_file_into(file.c_str(), text));
  EXPECT_EQ(text, "text!");
  auto fifo_read = read_regular_file_into(fifo.c_str(), text);
  ASSERT_FALSE(fifo_read);
  EXPECT_EQ(fifo_read.error().code(), EINVAL);
}

}  // namespace
}  // namespace tarnwick::core
