/*
 * Checks the log view from the bottom up: time stamps, single lines, whole texts, and then the two
 * commands run by name through a test application. The parsing tests pass in a fixed present time,
 * so a line without a stamp has a predictable date. The command tests work on a real file below
 * the application's temporary home, and several go through a sequence of file states, in which
 * each step relies on what the one before left on disk.
 */
#include "desktop/service/logs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "testing/desktop_app.h"
#include "testing/files.h"
#include "testing/log_capture.h"

namespace tarnwick::desktop::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Differs from every stamp in the parsing cases, so finding it in an entry proves that the
// fallback was used.
constexpr const char* kNow = "2030-01-02T03:04:05+00:00";

// The valid cases cover the three fraction widths, lower-case letters, digits past the ninth, a
// negative zero offset, a leap day and a leap second. The rejected ones each break one rule, such
// as 29 February in a common year, a missing offset, a dot without digits or text after the "Z".
TEST(Rfc3339, IsWrittenAnewWithItsOffset) {
  const std::pair<const char*, const char*> valid[] = {
      {"2024-05-01T12:00:00.123456Z", "2024-05-01T12:00:00.123456+00:00"},
      {"2024-05-01T12:00:00.123000Z", "2024-05-01T12:00:00.123+00:00"},
      {"2024-05-01T12:00:00.000000Z", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01t12:00:00.5z", "2024-05-01T12:00:00.500+00:00"},
      {"2024-05-01T12:00:00.123456789123+02:30", "2024-05-01T12:00:00.123456789+02:30"},
      {"2024-05-01T12:00:00.0000001-05:00", "2024-05-01T12:00:00.000000100-05:00"},
      {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00+00:00"},
      {"2024-02-29T23:59:60Z", "2024-02-29T23:59:60+00:00"},
  };
  for (const auto& [text, expected] : valid) EXPECT_EQ(normalize_rfc3339(text), expected) << text;
  for (const char* text :
       {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:00",
        "2024-05-01 12:00:00Z", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200", "2024-05-01T12:00:00+24:00",
        "24-05-01T12:00:00Z", "2024-05-01T12:00:00Zx", "INFO", ""}) {
    EXPECT_EQ(normalize_rfc3339(text), std::nullopt) << text;
  }
  // 250 milliseconds are 250000000 nanoseconds, which three digits show exactly.
  EXPECT_EQ(rfc3339_utc(std::chrono::sys_days(std::chrono::year(2030) / 1 / 2) + std::chrono::hours(3) +
                        std::chrono::minutes(4) + std::chrono::seconds(5) + std::chrono::milliseconds(250)),
            "2030-01-02T03:04:05.250+00:00");
}

// The expected messages pin down how white space is counted. A padded level stays in the message
// while an unpadded one is cut off, and "two words" is kept whole because there is no third part.
// "Warning:" with its colon is not a level word, so that line falls back to "info". The
// ideographic space, U+3000, separates words as well.
TEST(DaemonLogLine, ParsesTimeLevelAndMessage) {
  struct Case {
    const char* line;
    std::string timestamp, level, message;
  };
  const Case cases[] = {
      // The service's own lines: its padded level leaves an empty second part.
      {"2024-05-01T12:00:00.123000Z  INFO tarnwick_daemon::service: Ports changed count=3",
       "2024-05-01T12:00:00.123+00:00", "info", "INFO tarnwick_daemon::service: Ports changed count=3"},
      {"2024-05-01T12:00:00.000000Z ERROR tarnwick_daemon::ipc: Accept failed", "2024-05-01T12:00:00+00:00", "error",
       "tarnwick_daemon::ipc: Accept failed"},
      {"2024-05-01T12:00:00.000001Z  WARN tarnwick_daemon::pid: Stale", "2024-05-01T12:00:00.000001+00:00", "warn",
       "WARN tarnwick_daemon::pid: Stale"},
      {"2024-05-01T12:00:00.000000Z DEBUG tarnwick_daemon::service: tick", "2024-05-01T12:00:00+00:00", "info",
       "tarnwick_daemon::service: tick"},
      // Whatever else reaches the file.
      {"thread main panicked at src/x.rs", kNow, "info", "panicked at src/x.rs"},
      {"some text with an ERROR inside", kNow, "error", "with an ERROR inside"},
      {"a b WARN c", kNow, "warn", "WARN c"},
      {"x WaRnInG careful", kNow, "warn", "careful"},
      {"x Warning: careful", kNow, "info", "careful"},
      {"word", kNow, "info", "word"},
      {"   lonely   ", kNow, "info", "   lonely"},
      {"two words", kNow, "info", "two words"},
      {"  lead a b", kNow, "info", "lead a b"},
      {"x\u3000ERROR\u3000y", kNow, "error", "y"},
      {"line\r", kNow, "info", "line"},
  };
  for (const Case& c : cases) {
    auto entry = parse_daemon_log_line(c.line, kNow);
    ASSERT_TRUE(entry) << c.line;
    EXPECT_EQ(entry->timestamp, c.timestamp) << c.line;
    EXPECT_EQ(entry->level, c.level) << c.line;
    EXPECT_EQ(entry->message, c.message) << c.line;
  }
  // The no-break space, U+00A0, counts as white space too, so a line of it alone is blank.
  for (const char* blank : {"", "   ", "\t\r", "\u00a0"}) EXPECT_FALSE(parse_daemon_log_line(blank, kNow)) << blank;
}

// Both ends are included, so 1 to 250 gives 250 lines, each closed by a line feed.
std::string numbered_lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line" + std::to_string(i) + "\n";
  return text;
}

// Of 250 lines the first 50 fall out, which leaves line51 as the oldest entry.
TEST(DaemonLog, KeepsTheLast200LinesWithoutTheBlankOnes) {
  auto entries = parse_daemon_log(numbered_lines(1, 250), kNow);
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().message, "line51");
  EXPECT_EQ(entries.back().message, "line250");

  std::string text = numbered_lines(1, 190);
  // Ten blank lines go in before line100 and bring the total to exactly 200. Nothing is pushed
  // out, and the 190 numbered lines remain once the blanks are dropped.
  for (int i = 0; i < 10; ++i) text.insert(text.find("line100\n"), "  \r\n");
  EXPECT_EQ(parse_daemon_log(text, kNow).size(), 190u);
  // No final line feed, and CR LF line ends.
  entries = parse_daemon_log("a\r\nb", kNow);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, "a");
  EXPECT_EQ(entries[1].message, "b");
  EXPECT_TRUE(parse_daemon_log("", kNow).empty());
}

// Gives each test its own application and home, so no log file is carried over from one test to
// the next.
class DaemonLogCommands : public ::testing::Test {
 protected:
  fs::path log_file() const { return app_.home().root() / "cache" / "tarnwick" / "tarnwickd.log"; }
  // For commands expected to succeed. On failure it records the reply's body and returns null, so
  // the caller's comparison still runs; tests of failures use the application's own call to see
  // the error text.
  Json call(const std::string& name) {
    auto reply = app_.call(name);
    EXPECT_TRUE(reply && reply->ok) << (reply ? reply->body : "unknown");
    return reply && reply->ok ? Json::parse(reply->body) : Json();
  }

  testing::TestApp app_;
};

// Goes through the life of the log: absent, filled, emptied, and removed along with its folder. An
// absent file is an empty list and not an error.
TEST_F(DaemonLogCommands, ShowAndClearTheServiceLog) {
  testing::LogCapture log;
  EXPECT_EQ(call("get_daemon_logs"), Json::parse(R"({"logs": []})"));  // no file
  fs::create_directories(log_file().parent_path());
  // The second line feed adds a blank line, which must not show up as an entry.
  std::ofstream(log_file()) << "2024-05-01T12:00:00.000000Z ERROR tarnwick_daemon::ipc: Accept failed\n\n";
  auto reply = app_.call("get_daemon_logs");
  ASSERT_TRUE(reply && reply->ok);
  // Compares the raw body, not parsed JSON, so the order of the members is checked as well.
  EXPECT_EQ(
      reply->body,
      R"({"logs":[{"timestamp":"2024-05-01T12:00:00+00:00","level":"error","message":"tarnwick_daemon::ipc: Accept failed"}]})");

  // Success carries no data: the reply is JSON null, which equals a default-made value. The file
  // must still exist afterwards, since clearing empties it and does not delete it.
  EXPECT_EQ(call("clear_daemon_logs"), Json());
  EXPECT_TRUE(fs::exists(log_file()));
  EXPECT_EQ(testing::read_file(log_file()), "");
  EXPECT_EQ(call("get_daemon_logs"), Json::parse(R"({"logs": []})"));

  // Missing folder and file are made.
  fs::remove_all(app_.home().root() / "cache");
  EXPECT_EQ(call("clear_daemon_logs"), Json());
  EXPECT_TRUE(fs::exists(log_file()));
  // One debug message for each of the five calls above, in the order they were made.
  EXPECT_EQ(
      log.messages(core::log::Level::Debug, "velmora::commands::service_logs"),
      (std::vector<std::string>{"Command: get_daemon_logs", "Command: get_daemon_logs", "Command: clear_daemon_logs",
                                "Command: get_daemon_logs", "Command: clear_daemon_logs"}));
}

// One bad byte on the second line fails the whole read; the good first line is not returned by
// itself.
TEST_F(DaemonLogCommands, AFileThatIsNotUtf8OrCannotBeWrittenFailsWholly) {
  fs::create_directories(log_file().parent_path());
  std::ofstream(log_file()) << "fine\nbad \xff byte\n";
  auto reply = app_.call("get_daemon_logs");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->body, "读取守护进程日志失败（\"" + log_file().string() + "\"）: stream did not contain valid UTF-8");
  fs::remove(log_file());
  // A directory in the file's place lets both commands get as far as the open or read, and both
  // report the system's own text for it.
  fs::create_directories(log_file());
  reply = app_.call("clear_daemon_logs");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->body, "清空守护进程日志失败（\"" + log_file().string() + "\"）: Is a directory (os error 21)");
  reply = app_.call("get_daemon_logs");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "读取守护进程日志失败（\"" + log_file().string() + "\"）: Is a directory (os error 21)");
}

// A FIFO would hold either command for ever (no writer for a read, no reader for a write).
TEST_F(DaemonLogCommands, AFifoOrALinkInTheLogsPlaceIsRefusedAtOnce) {
  // The link's target is an ordinary, readable log line, so a refusal can only come from the link
  // itself.
  fs::create_directories(log_file().parent_path());
  const fs::path target = app_.home().root() / "elsewhere";
  std::ofstream(target) << "2024-05-01T12:00:00.000000Z ERROR x: not the service's\n";
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0); }, "not a regular file"},
      {[&] { fs::create_symlink(target, log_file()); }, "a symbolic link, which is not followed"},
  };
  for (const auto& [make, why] : cases) {
    // Does nothing in the first round, when no file is there yet. In the second it clears away the
    // FIFO, so that the link can take the same name.
    fs::remove(log_file());
    make();
    const std::string quoted = "（\"" + log_file().string() + "\"）: ";
    auto reply = app_.call("get_daemon_logs");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, "读取守护进程日志失败" + quoted + why);
    reply = app_.call("clear_daemon_logs");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, "清空守护进程日志失败" + quoted + why);
  }
  // Clearing through the link would have emptied this file, so its unchanged content shows that
  // the refusal came before any truncation.
  EXPECT_EQ(testing::read_file(target), "2024-05-01T12:00:00.000000Z ERROR x: not the service's\n");
}

}  // namespace
}  // namespace tarnwick::desktop::commands
