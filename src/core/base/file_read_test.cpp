/*
 * Exercises the file-reading functions on the real file system: a /proc file, regular files on
 * both sides of a size limit, FIFOs, devices, symbolic links, folders and missing paths. The first
 * test needs no files of its own; the others plant theirs in their own TempHome, so no state
 * passes between tests. Refusals are told apart by errno code, with the whole message compared
 * where the wording is part of the result.
 */
#include "core/base/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "testing/temp_home.h"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;

TEST(FileReadTest, AFileOfUnknownSizeComesWhole) {
  std::string text = "left over";
  // Files under /proc report a size of 0, so a reader that trusted the reported size would come
  // back with nothing.
  ASSERT_TRUE(read_file_into("/proc/self/status", text));
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  // The line break in front keeps "PPid:" and "TracerPid:" from matching.
  EXPECT_NE(text.find("\nPid:"), std::string::npos);
}

TEST(FileReadTest, ABoundedReadTakesARegularFileUpToTheLimit) {
  testing::TempHome home;
  const fs::path file = home.root() / "file";
  const std::size_t limit = 40000;  // more than one chunk of the read loop
  // The limit is inclusive: 39999 and 40000 bytes pass, 40001 is refused. The 120000-byte file
  // shows that reading stops early rather than at the file's end.
  for (const std::size_t size : {std::size_t{0}, limit - 1, limit, limit + 1, 3 * limit}) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is read.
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
      // A refused read leaves what it took in the buffer: 40001 bytes for the 40001-byte file and
      // for the 120000-byte one alike.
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
    // EINVAL rather than EFBIG shows that /dev/zero is turned down before its size matters, and
    // the link to it gives EINVAL, not ELOOP, because it is followed. The folder gives EINVAL
    // here, but EISDIR from open_regular_file.
    EXPECT_EQ(read.error().code(), EINVAL) << path;
    EXPECT_TRUE(text.empty()) << path;
  }
  std::string text;
  auto missing = read_file_into((home.root() / "missing").c_str(), text, 1024);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(FileReadTest, OpeningARegularFileNeverWaitsAndSaysWhatElseStandsThere) {
  testing::TempHome home;
  const fs::path fifo = home.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = home.root() / "file";
  std::ofstream(file) << "text";
  const fs::path link = home.root() / "link";
  fs::create_symlink(file, link);
  const fs::path dangling = home.root() / "dangling";
  // An open with O_CREAT that followed this link would create "missing", which the check after the
  // loop would notice.
  fs::create_symlink(home.root() / "missing", dangling);
  struct Case {
    fs::path path;
    int flags;
    Links links;
    int code;
    std::string message;
  };
  // Opened for reading a FIFO waits for a writer, for writing it fails with ENXIO: neither may
  // keep the caller or mislead the reader of the message.
  const Case refused[] = {
      {fifo, O_RDONLY, Links::Follow, EINVAL, "not a regular file but a FIFO"},
      {fifo, O_WRONLY | O_APPEND | O_CREAT, Links::Refuse, EINVAL, "not a regular file but a FIFO"},
      {"/dev/null", O_WRONLY | O_APPEND, Links::Follow, EINVAL, "not a regular file but a character device"},
      {link, O_RDONLY, Links::Refuse, ELOOP, "not a regular file but a symbolic link"},
      {dangling, O_WRONLY | O_CREAT, Links::Refuse, ELOOP, "not a regular file but a symbolic link"},
      {home.root(), O_RDONLY, Links::Follow, EISDIR, "Is a directory (os error 21)"},
      {home.root() / "missing", O_RDONLY, Links::Refuse, ENOENT, "No such file or directory (os error 2)"},
  };
  for (const Case& c : refused) {
    auto opened = open_regular_file(c.path.c_str(), c.flags, c.links);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind(), Error::Kind::Io) << c.path;
    EXPECT_EQ(opened.error().code(), c.code) << c.path;
    EXPECT_EQ(opened.error().message(), c.message) << c.path;
  }
  EXPECT_FALSE(fs::exists(home.root() / "missing")) << "a dangling link was written through";

  for (const fs::path& path : {file, link}) {
    auto opened = open_regular_file(path.c_str(), O_RDONLY, Links::Follow);
    ASSERT_TRUE(opened) << path << ": " << opened.error().to_string();
    std::string text = "left over";
    EXPECT_TRUE(read_to_end(*opened, text));
    EXPECT_EQ(text, "text");
    ::close(*opened);
  }
  auto created = open_regular_file((home.root() / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL, Links::Refuse, 0640);
  ASSERT_TRUE(created) << created.error().to_string();
  ::close(*created);
  // The umask can clear bits of 0640 but add none, so group write must be absent whatever the
  // umask is; the exact mode would depend on it.
  EXPECT_EQ(fs::status(home.root() / "new").permissions() & fs::perms::group_write, fs::perms::none);
}

// The texts that callers holding only an errno give, and the whole-file read that follows no link.
TEST(FileReadTest, ARegularFileIsReadWholeAndRefusalsHaveTheirTexts) {
  testing::TempHome home;
  const fs::path file = home.root() / "file";
  std::ofstream(file) << "text";
  const fs::path fifo = home.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = home.root() / "link";
  fs::create_symlink(file, link);
  EXPECT_EQ(regular_file_error_text(EINVAL), "not a regular file");
  EXPECT_EQ(regular_file_error_text(ELOOP), "a symbolic link, which is not followed");
  EXPECT_EQ(regular_file_error_text(ENOENT), "No such file or directory (os error 2)");

  std::string text;
  ASSERT_TRUE(read_regular_file_into(file.c_str(), text));
  EXPECT_EQ(text, "text");
  // The link leads to the file just read, so ELOOP shows that the link itself is refused and not
  // its target.
  for (const auto& [path, code] : {std::pair{fifo, EINVAL}, std::pair{link, ELOOP}}) {
    auto read = read_regular_file_into(path.c_str(), text);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().code(), code) << path;
  }
}

}  // namespace
}  // namespace tarnwick::core
