/*
 * Checks the line format, the filter syntax, the process-wide logger and the file sink. Format
 * tests compare whole lines built from events with one fixed time; filter tests probe a level on
 * either side of a threshold. Tests of the global logger start and end without one, because it
 * outlives a single test, and watch it through a sink that records events or through captured
 * standard output. The file sink tests work on a log path in a temporary folder and compare the
 * file, standard output and standard error with what `format_line` returns.
 */
#include "core/base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "testing/files.h"
#include "testing/temp_home.h"

namespace tarnwick::core::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Has microseconds, so that the six fraction digits show in the expected lines.
const system_clock::time_point kTime =
    sys_days{year{2026} / 12 / 15} + hours{18} + minutes{18} + seconds{21} + microseconds{123456};

Event event_at(Level level, std::string message, std::vector<Field> fields = {},
               std::string target = "tarnwick_daemon::service") {
  return Event{level, std::move(target), std::move(message), std::move(fields), kTime};
}

using testing::read_file;

std::vector<std::string> lines_of(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      // A last line without its line feed gets a marker, so that a cut-off write shows up in a
      // comparison: "a\nb" gives "a" and "b<no line feed>". Empty content gives no lines.
      lines.push_back(content.substr(start) + "<no line feed>");
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The message part of a line written by format_line.
std::string message_of(const std::string& line) {
  // The first ": " ends the target: the colons of the time and of "::" have no blank after them. A
  // message with its own ": ", such as "kept: ...", is returned whole.
  const std::size_t colon = line.find(": ");
  return colon == std::string::npos ? line : line.substr(colon + 2);
}

// Keeps every event, so that the global logger can be observed.
class RecordingSink : public Sink {
 public:
  // The vector belongs to the caller and must outlive the installed sink. Nothing locks it, so a
  // test may log to it from one thread only.
  explicit RecordingSink(std::vector<Event>* events) : events_(events) {}
  void write(const Event& event) override { events_->push_back(event); }

 private:
  std::vector<Event>* events_;
};

class GlobalLoggerTest : public ::testing::Test {
 protected:
  // A null sink removes whatever logger is installed; the filter passed along is not used then.
  void SetUp() override { reset_for_testing(Filter(Level::Info), nullptr); }
  void TearDown() override {
    // Removes the logger before `events_` is destroyed, since the installed sink may still point
    // to it.
    reset_for_testing(Filter(Level::Info), nullptr);
    ::unsetenv(kFilterVariable);
  }
  std::vector<Event> events_;
};

TEST(LogFormatTest, GoldenLines) {
  const struct {
    Event event;
    const char* line;
  } cases[] = {
      {event_at(Level::Info, "Ports changed", {{"opened", 1}, {"closed", 0}}),
       "2026-12-15T18:18:21.123456Z  INFO tarnwick_daemon::service: Ports changed opened=1 closed=0\n"},
      {event_at(Level::Warn, "Stale PID file found (PID 42 not running), removing", {}, "tarnwick_daemon::pid"),
       "2026-12-15T18:18:21.123456Z  WARN tarnwick_daemon::pid: Stale PID file found (PID 42 not running), removing\n"},
      {event_at(Level::Error, "Refresh failed"),
       "2026-12-15T18:18:21.123456Z ERROR tarnwick_daemon::service: Refresh failed\n"},
      {event_at(Level::Debug, "attempting force kill", {{"pid", 4242}}, "tarnwick_core::process"),
       "2026-12-15T18:18:21.123456Z DEBUG tarnwick_core::process: attempting force kill pid=4242\n"},
      {event_at(Level::Trace, "", {}, "tarnwickd"), "2026-12-15T18:18:21.123456Z TRACE tarnwickd: \n"},
  };
  // The events cover the five levels. The last one has an empty message, which still leaves the ":
  // " before the line feed.
  for (const auto& c : cases) EXPECT_EQ(format_line(c.event), c.line);
}

TEST(LogFormatTest, TimestampIsUtcWithSixFractionDigits) {
  Event event = event_at(Level::Info, "m");
  event.time = system_clock::time_point{};
  // The first 27 characters are the timestamp: 19 for date and time, 8 for the fraction with its
  // point and "Z".
  EXPECT_EQ(format_line(event).substr(0, 27), "1970-01-01T00:00:00.000000Z");
  // The extra 999 ns must be cut off. Rounding up would carry through the seconds into the next
  // day, here from a leap day to 1 March.
  event.time =
      sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + microseconds{999999} + nanoseconds{999};
  EXPECT_EQ(format_line(event).substr(0, 27), "2024-02-29T23:59:59.999999Z");
}

TEST(LogFormatTest, MessageEscapesTerminalControlsOnly) {
  const struct {
    std::string message;
    std::string written;
  } cases[] = {
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("bell\x07 bs\x08 ff\x0c del\x7f"), "bell\\x07 bs\\x08 ff\\x0c del\\x7f"},
      {"c1 \u0080 \u009b \u009f", "c1 \\u{80} \\u{9b} \\u{9f}"},
      {"kept: \"q\" \\ \t tab, \u00a0nbsp, 端口 8080", "kept: \"q\" \\ \t tab, \u00a0nbsp, 端口 8080"},
      {"bad \xff byte", "bad \uFFFD byte"},
  };
  // The cases also hold what must stay unchanged: quotes, backslash, tab, the no-break space just
  // past the escaped range, and letters beyond ASCII. The byte 0xff is not UTF-8 and comes out as
  // U+FFFD.
  for (const auto& c : cases) {
    const std::string line = format_line(event_at(Level::Info, c.message));
    EXPECT_EQ(message_of(line), c.written + "\n") << c.message;
  }
}

TEST(LogFormatTest, FieldForms) {
  // The doubles sit around the changes of form: 1e15 is still written out in full, 1e16 is not.
  // 0.1f is widened to double first, so it shows the digits of the float's exact neighbourhood,
  // not "0.1". The text with a NUL passes its length 8, as the literal would otherwise end at the
  // NUL.
  const struct {
    Field field;
    const char* written;
  } cases[] = {
      {{"force", true}, "force=true"},
      {{"success", false}, "success=false"},
      {{"pid", -1}, "pid=-1"},
      {{"big", std::numeric_limits<std::uint64_t>::max()}, "big=18446744073709551615"},
      {{"min", std::numeric_limits<std::int64_t>::min()}, "min=-9223372036854775808"},
      {{"port", static_cast<std::uint16_t>(8080)}, "port=8080"},
      {{"x", 0.5}, "x=0.5"},
      {{"x", 12.0}, "x=12.0"},
      {{"x", 0.1}, "x=0.1"},
      {{"x", -3.25}, "x=-3.25"},
      {{"x", 0.0}, "x=0.0"},
      {{"x", -0.0}, "x=-0.0"},
      {{"x", 0.001}, "x=0.001"},
      {{"x", 1234567.0}, "x=1234567.0"},
      {{"x", 1e15}, "x=1000000000000000.0"},
      {{"x", 1e16}, "x=1e16"},
      {{"x", 1.5e-7}, "x=1.5e-7"},
      {{"x", 0.1f}, "x=0.10000000149011612"},
      {{"x", std::numeric_limits<double>::quiet_NaN()}, "x=NaN"},
      {{"x", -std::numeric_limits<double>::infinity()}, "x=-inf"},
      {{"name", "node"}, "name=\"node\""},
      {{"name", std::string("a \"b\" \\ \n\r\t")}, "name=\"a \\\"b\\\" \\\\ \\n\\r\\t\""},
      {{"name", std::string("nul\0esc\x1b", 8)}, "name=\"nul\\0esc\\u{1b}\""},
      {{"path", fs::path("/tmp/x y")}, "path=\"/tmp/x y\""},
      {{"list", std::vector<std::string>{"a", "b c", "\"q\""}}, "list=[\"a\", \"b c\", \"\\\"q\\\"\"]"},
      {{"list", std::vector<std::string>{}}, "list=[]"},
      {{"ports", std::vector<std::uint64_t>{3000, 8080}}, "ports=[3000, 8080]"},
      {{"ports", std::vector<std::uint64_t>{}}, "ports=[]"},
  };
  for (const auto& c : cases) {
    const std::string line = format_line(event_at(Level::Info, "m", {c.field}));
    EXPECT_EQ(message_of(line), std::string("m ") + c.written + "\n");
  }
}

TEST(LogFormatTest, FieldsKeepDeclarationOrder) {
  // The names are out of alphabetical order, so sorting them would show.
  const std::string line = format_line(event_at(Level::Info, "m", {{"z", 1}, {"a", "t"}, {"m", true}}));
  EXPECT_EQ(message_of(line), "m z=1 a=\"t\" m=true\n");
}

TEST(LogFilterTest, ParsesValidTexts) {
  struct Probe {
    Level level;
    const char* target;
    bool passes;
  };
  // The probes sit on both sides of a limit: "tarnwick_daemon=debug" passes debug but not trace,
  // and does not reach "tarnwick_daemonx". In the text with three directives the shorter target
  // comes last, so the longer one can win only by its length.
  const struct {
    const char* text;
    std::vector<Probe> probes;
  } cases[] = {
      {"info", {{Level::Info, "tarnwickd", true}, {Level::Error, "x", true}, {Level::Debug, "tarnwickd", false}}},
      {"WARN", {{Level::Warn, "a", true}, {Level::Info, "a", false}}},
      {"trace", {{Level::Trace, "a::b", true}}},
      {"off", {{Level::Error, "tarnwickd", false}}},
      {"tarnwick_daemon=debug",
       {{Level::Debug, "tarnwick_daemon", true},
        {Level::Debug, "tarnwick_daemon::service", true},
        {Level::Trace, "tarnwick_daemon::service", false},
        {Level::Error, "tarnwick_daemonx", false},
        {Level::Error, "tarnwickd", false}}},
      {"info,tarnwick_daemon::service=trace,tarnwick_daemon=warn",
       {{Level::Trace, "tarnwick_daemon::service", true},
        {Level::Trace, "tarnwick_daemon::service::inner", true},
        {Level::Info, "tarnwick_daemon::pid", false},
        {Level::Warn, "tarnwick_daemon::pid", true},
        {Level::Info, "tarnwick_ipc::server", true},
        {Level::Debug, "tarnwick_ipc::server", false}}},
      {"tarnwick_core", {{Level::Trace, "tarnwick_core::scanner", true}, {Level::Error, "tarnwickd", false}}},
      {"debug,tarnwick_ipc=off", {{Level::Error, "tarnwick_ipc::server", false}, {Level::Debug, "tarnwickd", true}}},
      {" info , , tarnwickd = Debug ,", {{Level::Debug, "tarnwickd", true}, {Level::Debug, "other", false}}},
      {"error,warn", {{Level::Warn, "a", true}}},
      {"a=debug,a=error", {{Level::Warn, "a", false}, {Level::Error, "a", true}}},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.text);
    // Stops the test here, because the loop below dereferences the filter.
    ASSERT_TRUE(filter.has_value()) << c.text;
    for (const Probe& p : c.probes) {
      EXPECT_EQ(filter->enabled(p.level, p.target), p.passes) << c.text << " / " << p.target;
    }
  }
}

TEST(LogFilterTest, RejectsInvalidTexts) {
  // Among these are a missing level, a missing target, an unknown level, a blank inside a
  // directive and a good directive followed by a bad one, which must spoil the whole text.
  for (const char* text : {"", " ", ",", "verbose=", "=info", "tarnwickd=loud", "a=b=c", "info debug", "x[span]=info",
                           "a=info,b=nope", "\"info\""}) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
  }
}

TEST_F(GlobalLoggerTest, EnvironmentFilterFallsBack) {
  ::unsetenv(kFilterVariable);
  EXPECT_TRUE(Filter::from_env(kFilterVariable, Level::Info).enabled(Level::Info, "tarnwickd"));
  // Info passing and debug failing together pin the fallback to exactly `Info`; either check alone
  // would allow other levels.
  EXPECT_FALSE(Filter::from_env(kFilterVariable, Level::Info).enabled(Level::Debug, "tarnwickd"));
  for (const char* invalid : {"", "tarnwick daemon", "tarnwickd=loud"}) {
    ::setenv(kFilterVariable, invalid, 1);
    const Filter filter = Filter::from_env(kFilterVariable, Level::Info);
    EXPECT_TRUE(filter.enabled(Level::Info, "tarnwickd")) << invalid;
    EXPECT_FALSE(filter.enabled(Level::Debug, "tarnwickd")) << invalid;
  }
  ::setenv(kFilterVariable, "tarnwickd=trace", 1);
  const Filter filter = Filter::from_env(kFilterVariable, Level::Info);
  EXPECT_TRUE(filter.enabled(Level::Trace, "tarnwickd"));
  // A valid text replaces the fallback altogether: it names no default level, so even an error
  // from another target is dropped.
  EXPECT_FALSE(filter.enabled(Level::Error, "tarnwick_ipc::server"));
}

TEST_F(GlobalLoggerTest, NothingInstalledIsANoOp) {
  EXPECT_FALSE(enabled(Level::Error, "tarnwickd"));
  // There is nothing to compare: the test passes if the call returns normally.
  error("tarnwickd", "dropped", {{"port", 80}});
}

TEST_F(GlobalLoggerTest, InstallsOnceAndFilters) {
  ASSERT_TRUE(install(*Filter::parse("info,tarnwick_core::process=debug"), std::make_unique<RecordingSink>(&events_)));
  std::vector<Event> others;
  // The refused call gets a sink of its own, so that `others` staying empty shows that the first
  // logger was kept.
  EXPECT_FALSE(install(Filter(Level::Trace), std::make_unique<RecordingSink>(&others)));
  EXPECT_FALSE(install_desktop());

  EXPECT_TRUE(enabled(Level::Debug, "tarnwick_core::process"));
  EXPECT_FALSE(enabled(Level::Debug, "tarnwickd"));
  // Taken before the first event, as a lower bound for the time that `emit` stamps.
  const system_clock::time_point before = system_clock::now();
  info("tarnwickd", "tarnwickd starting...");
  debug("tarnwickd", "dropped");
  debug("tarnwick_core::process", "attempting graceful termination", {{"pid", 7}});
  trace("tarnwick_core::process", "dropped");

  EXPECT_TRUE(others.empty());
  // Of the four events two pass: the info one by the default level, the debug one by the directive
  // for its target. The size is asserted because the elements are read next.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].level, Level::Info);
  EXPECT_EQ(events_[0].target, "tarnwickd");
  EXPECT_EQ(events_[0].message, "tarnwickd starting...");
  EXPECT_GE(events_[0].time, before);
  EXPECT_EQ(events_[1].message, "attempting graceful termination");
  ASSERT_EQ(events_[1].fields.size(), 1u);
  EXPECT_EQ(events_[1].fields[0].name, "pid");
  // A plain `int` is stored as `std::int64_t`; `std::get` would throw for any other alternative.
  EXPECT_EQ(std::get<std::int64_t>(events_[1].fields[0].value), 7);
}

TEST_F(GlobalLoggerTest, FieldBuildersRunOnlyForEventsThatPass) {
  ASSERT_TRUE(install(*Filter::parse("info,tarnwick_ipc::server=debug"), std::make_unique<RecordingSink>(&events_)));
  int built = 0;
  auto fields = [&] {
    ++built;
    return Fields{{"path", "/data/tarnwick.db"}, {"count", 2}};
  };
  debug("tarnwickd", "dropped", fields);
  trace("tarnwick_ipc::server", "dropped", fields);
  // Goes straight to the `emit` overload that takes a builder, which the named level functions
  // also end in.
  emit(Level::Debug, "tarnwick_core::db", "dropped", fields);
  EXPECT_EQ(built, 0);

  debug("tarnwick_ipc::server", "kept", fields);
  warn("tarnwickd", "kept too", fields);
  // Two events pass, so two calls: the builder runs once for each, not once for the check and once
  // more for the write.
  EXPECT_EQ(built, 2);
  ASSERT_EQ(events_.size(), 2u);
  // The recorded event carries the real time, so it is rebuilt with `kTime` to compare the whole
  // line.
  EXPECT_EQ(format_line(Event{events_[0].level, events_[0].target, events_[0].message, events_[0].fields, kTime}),
            "2026-12-15T18:18:21.123456Z DEBUG tarnwick_ipc::server: kept path=\"/data/tarnwick.db\" count=2\n");
  EXPECT_EQ(events_[1].level, Level::Warn);
  EXPECT_EQ(events_[1].fields.size(), 2u);
}

TEST_F(GlobalLoggerTest, DesktopWritesErrorsOnlyToStandardOutputByDefault) {
  // Stands for an unset, an empty and an invalid variable. The cast gives the list a single
  // element type, which a bare `nullptr` beside string literals would not.
  for (const char* value : {static_cast<const char*>(nullptr), "", "not a filter"}) {
    // `install_desktop` refuses while a logger is installed, so each round has to remove the one
    // before it.
    reset_for_testing(Filter(Level::Info), nullptr);
    if (value == nullptr) {
      ::unsetenv(kFilterVariable);
    } else {
      ::setenv(kFilterVariable, value, 1);
    }
    ASSERT_TRUE(install_desktop());
    ::testing::internal::CaptureStdout();
    warn("tarnwick_gui", "quiet");
    error("tarnwick_gui", "Failed to emit port-update event: gone");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    // Skips the 27 characters of the timestamp, which hold the real time here.
    EXPECT_EQ(lines[0].substr(27), " ERROR tarnwick_gui: Failed to emit port-update event: gone");
  }
  reset_for_testing(Filter(Level::Info), nullptr);
  ::setenv(kFilterVariable, "debug", 1);
  ASSERT_TRUE(install_desktop());
  EXPECT_TRUE(enabled(Level::Debug, "tarnwick_gui::commands"));
  EXPECT_FALSE(enabled(Level::Trace, "tarnwick_gui::commands"));
}

class FileSinkTest : public ::testing::Test {
 protected:
  fs::path log_path() const { return dir_.root() / "tarnwickd.log"; }
  testing::TempHome dir_;
};

// The lines name ports, processes and webhook addresses: the file is the user's alone, whatever
// the umask, and a file of the user's own that a restore or a chmod opened to others is closed
// to them again by the next line. Another user's file keeps its mode.
TEST_F(FileSinkTest, TheFileIsTheUsersAlone) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // none: the sink creates the file
    // Needs the rights to give a file away, so such a case is skipped unless the test runs as
    // root.
    bool other_users = false;
    mode_t expected;
  };
  const Case cases[] = {
      {"created", std::nullopt, false, 0600},
      {"open to others", 0644, false, 0600},
      {"writable by others", 0666, false, 0600},
      {"another user's", 0644, true, 0644},
  };
  // With this umask a file created 0666 would end up 0644, so a result of 0600 must come from the
  // mode that the sink asks for. The umask belongs to the whole process and is put back at the
  // end.
  const mode_t previous = ::umask(022);
  for (const Case& c : cases) {
    if (c.other_users && ::geteuid() != 0) continue;
    fs::remove(log_path());
    if (c.existing) {
      // Creates an empty file; the `chmod` after it sets the exact mode, which the umask would
      // have narrowed at creation.
      std::ofstream(log_path()).flush();
      ASSERT_EQ(::chmod(log_path().c_str(), *c.existing), 0) << c.name;
      if (c.other_users) {
        ASSERT_EQ(::chown(log_path().c_str(), 65534, 65534), 0) << c.name;
      }
    }
    file_sink(log_path())->write(event_at(Level::Info, "first"));
    struct stat info {};
    ASSERT_EQ(::stat(log_path().c_str(), &info), 0) << c.name;
    // Drops the file type bits and keeps the permissions.
    EXPECT_EQ(info.st_mode & 0777, c.expected) << c.name;
    // The line must arrive in each case, also in another user's file whose mode is left alone.
    EXPECT_EQ(read_file(log_path()), format_line(event_at(Level::Info, "first"))) << c.name;
  }
  ::umask(previous);
}

TEST_F(FileSinkTest, EmptyingOrDeletingTheFileLosesNothingAfterwards) {
  const auto sink = file_sink(log_path());
  sink->write(event_at(Level::Info, "one"));
  sink->write(event_at(Level::Info, "two"));
  // Empties the file behind the sink's back. As the next event opens it anew for appending, its
  // line starts at the beginning of the file.
  std::ofstream(log_path(), std::ios::trunc).close();
  sink->write(event_at(Level::Warn, "three"));
  EXPECT_EQ(read_file(log_path()), format_line(event_at(Level::Warn, "three")));

  fs::remove(log_path());
  // The file is gone, so this write has to create it and the next one has to append to it.
  sink->write(event_at(Level::Error, "four"));
  sink->write(event_at(Level::Info, "five"));
  EXPECT_EQ(read_file(log_path()),
            format_line(event_at(Level::Error, "four")) + format_line(event_at(Level::Info, "five")));
}

TEST_F(FileSinkTest, LinesLongerThanTheBufferArriveWhole) {
  const auto sink = file_sink(log_path());
  // The whole line has 5069 bytes: 60 before the message, 5000 of message, 8 for the field and the
  // line feed. That makes at least five writes of up to 1024 bytes.
  const std::string long_message(5000, 'x');
  sink->write(event_at(Level::Info, long_message, {{"after", 1}}));
  sink->write(event_at(Level::Info, "short"));
  const auto lines = lines_of(read_file(log_path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(message_of(lines[0]), long_message + " after=1");
  EXPECT_EQ(message_of(lines[1]), "short");
}

TEST_F(FileSinkTest, ConcurrentWritersProduceOnlyWholeLines) {
  const auto sink = file_sink(log_path());
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  // Lengths around the buffer size, plus some longer lines, so that short appends race
  // with the pieces of long ones.
  auto length_of = [](int thread, int n) { return static_cast<std::size_t>((thread * 131 + n * 37) % 1200 + 1); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop changes it while threads start; the rest is used by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) {
        sink->write(
            event_at(Level::Info, std::string(length_of(t, n), static_cast<char>('a' + t)), {{"thread", t}, {"n", n}}));
      }
    });
  }
  // The file is read only after the last writer is done.
  for (auto& thread : threads) thread.join();

  std::map<int, int> next_of_thread;
  const auto lines = lines_of(read_file(log_path()));
  // 8 threads with 300 lines each make 2400; a split or merged line would change the count or fail
  // the checks below.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    int t = -1;
    int n = -1;
    const std::string message = message_of(line);
    const std::size_t fields = message.rfind(" thread=");
    // Failure texts show 80 characters at most, as a line can have more than a thousand.
    ASSERT_NE(fields, std::string::npos) << line.substr(0, 80);
    ASSERT_EQ(std::sscanf(message.c_str() + fields, " thread=%d n=%d", &t, &n), 2) << line.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(message.substr(0, fields), std::string(length_of(t, n), static_cast<char>('a' + t)));
    // A map entry starts at 0, so the numbers of a thread must run 0, 1, 2 and so on. They do
    // because `write` returns only after its line is out.
    EXPECT_EQ(n, next_of_thread[t]++) << "lines of one thread keep their order";
  }
}

// A link planted at the log path must not let the program append to whatever it names.
TEST_F(FileSinkTest, ASymlinkIsNotFollowedAndTheLinesGoToStandardOutput) {
  const fs::path target = dir_.root() / "home" / "precious";
  std::ofstream(target) << "untouched\n";
  fs::create_symlink(target, log_path());
  // One sink serves all three events, although the link is exchanged in between, so a single
  // report is expected.
  const auto sink = file_sink(log_path());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  sink->write(event_at(Level::Info, "one"));
  sink->write(event_at(Level::Error, "two", {{"port", 80}}));
  // A dangling link would otherwise create the file it names.
  const fs::path absent = dir_.root() / "home" / "absent";
  fs::remove(log_path());
  fs::create_symlink(absent, log_path());
  sink->write(event_at(Level::Info, "three"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(target), "untouched\n");
  // `symlink_status` looks at the path itself, so this shows that nothing was created where the
  // dangling link points.
  EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
  // The error event goes to standard output like the others: after a refusal the level does not
  // choose the stream.
  EXPECT_EQ(out, format_line(event_at(Level::Info, "one")) +
                     format_line(event_at(Level::Error, "two", {{"port", 80}})) +
                     format_line(event_at(Level::Info, "three")));
  EXPECT_EQ(err, refusal_report(log_path(), ELOOP));
  // The comparison above would follow a change of the wording; this one pins the text that a user
  // reads.
  EXPECT_EQ(err, "Log file \"" + log_path().string() +
                     "\" is a symbolic link, which is not followed: the log goes to standard output instead\n");
  // The sink leaves the link as it found it.
  EXPECT_TRUE(fs::is_symlink(log_path()));
}

TEST_F(FileSinkTest, AFifoIsNeverOpenedAndTheLinesGoToStandardOutput) {
  // Opened for writing, a FIFO would hold the writer until someone reads it.
  ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
  const auto sink = file_sink(log_path());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  sink->write(event_at(Level::Info, "one"));
  sink->write(event_at(Level::Warn, "two"));
  // Reaching this line already shows that neither write waited for a reader.
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, format_line(event_at(Level::Info, "one")) + format_line(event_at(Level::Warn, "two")));
  // One report for two lines, worded differently from the one for a link because the error code
  // differs.
  EXPECT_EQ(
      err, "Log file \"" + log_path().string() + "\" is not a regular file: the log goes to standard output instead\n");
}

TEST_F(FileSinkTest, UnopenableFileSendsTheLineToStandardError) {
  // The folder "missing" does not exist and opening a file does not create folders, so this is a
  // system error and not a refusal.
  const auto sink = file_sink(dir_.root() / "missing" / "tarnwickd.log");
  ::testing::internal::CaptureStderr();
  sink->write(event_at(Level::Error, "still here", {{"port", 80}}));
  sink->write(event_at(Level::Info, "and here"));
  // Holds both lines and nothing else: no report is written for such a failure, and the second
  // line is treated like the first.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            format_line(event_at(Level::Error, "still here", {{"port", 80}})) +
                format_line(event_at(Level::Info, "and here")));
}

}  // namespace
}  // namespace tarnwick::core::log
