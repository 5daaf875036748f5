/*
 * Starts private X servers for tests, and takes and measures screenshots with ImageMagick's tools.
 * Both ways of starting spawn the server, wait for the line in which it names its display, and
 * move the process into a Display, whose destructor ends it. The server with two outputs also has
 * a temporary folder for its configuration and log; the Display takes that over, and it has to
 * last as long as the server runs.
 */
#include "testing/display.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "testing/patience.h"

namespace tarnwick::testing {

namespace {

using namespace std::chrono_literals;

// Two outputs of the dummy driver side by side; the driver connects an output once it has a
// mode. No input devices and no configuration but this one: the server is the test's alone.
constexpr const char* kTwoOutputs = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "left"
  Option "Monitor-DUMMY1" "right"
EndSection
Section "Monitor"
  Identifier "left"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Option "PreferredMode" "1920x1080"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "right"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Option "PreferredMode" "1920x1080"
  Option "Enable" "true"
  Option "RightOf" "left"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
  EndSubSection
EndSection
)";

// How the server ended and its complaints: its lines marked (EE), else all it wrote.
std::string server_errors(const core::subprocess::Output& ended) {
  const std::string& text = ended.stderr_text;
  // The timeout is looked at first, so signal and exit code are reported only for a server that
  // ended within the wait.
  std::string errors = ended.timed_out       ? std::string("no display named in time")
                       : ended.status.signal ? "ended by signal " + std::to_string(*ended.status.signal)
                                             : "exit code " + std::to_string(ended.status.code_or_minus_one());
  errors += text.empty() ? ", nothing written" : ":\n";
  std::string marked;
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a line feed ends at the text's size. For "a\n(EE) b", 8 characters, the
    // lines end at 1 and 8; start then becomes 9 and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (line.find("(EE)") != std::string::npos) marked += line + "\n";
    start = end + 1;
  }
  // Without a marked line the whole text follows; when that is empty too, the message ends at
  // "nothing written".
  return errors + (marked.empty() ? text : marked);
}

}  // namespace

// `size` is width and height such as "1280x720"; the colour depth is appended, giving
// "1280x720x24".
std::optional<Display> Display::start(const std::string& size) {
  // -displayfd 1: the server picks a free display number and writes it to its standard output
  // once it accepts clients.
  auto server = core::subprocess::Child::spawn(
      "Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"});
  if (!server) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", server.error().to_string().c_str());
    return std::nullopt;
  }
  // This line doubles as the sign of readiness: no client should connect before it has arrived.
  auto number = server->read_line(patient(10s));
  if (!number || number->empty()) {
    const auto ended = server->wait(1s);
    std::fprintf(stderr, "Xvfb did not report a display: %s\n", ended.stderr_text.c_str());
    return std::nullopt;
  }
  // A reported "99" becomes the display name ":99".
  return Display(std::move(*server), ":" + *number);
}

// Reasons for failure are returned as text, not printed as in `start`.
core::TextResult<Display> Display::start_two_outputs() {
  // mkdtemp overwrites the six X's in this buffer, so afterwards the string itself names the new
  // folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-xorg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return core::fail("cannot make a folder for Xorg: " + std::string(std::strerror(errno)));
  const std::filesystem::path folder = pattern;
  // Until a Display exists nothing else owns the folder, so each failure after this point leaves
  // through here.
  const auto give_up = [&](std::string reason) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return core::fail(std::move(reason));
  };
  // Stays empty and is passed as -configdir, so that no fragments from the default configuration
  // directory join in.
  std::filesystem::create_directories(folder / "conf.d");
  {
    std::ofstream config(folder / "xorg.conf");
    config << kTwoOutputs;
    // Flushing brings a failed write to light here instead of as a puzzling server error; the
    // block then closes the file before Xorg reads it.
    if (!config.flush()) return give_up("cannot write " + (folder / "xorg.conf").string());
  }
  // The current terminal stays as it is: no switch of virtual terminal, none taken.
  auto server = core::subprocess::Child::spawn(
      "Xorg", {"-displayfd", "1", "-config", (folder / "xorg.conf").string(), "-configdir",
               (folder / "conf.d").string(), "-logfile", (folder / "Xorg.log").string(), "-nolisten", "tcp", "-noreset",
               "-novtswitch", "-sharevts", "-keeptty"});
  if (!server) return give_up("cannot start Xorg: " + server.error().to_string());
  auto number = server->read_line(patient(20s));
  if (!number || number->empty()) {
    const auto ended = server->wait(patient(5s));
    return give_up("Xorg with the dummy driver did not start: " + server_errors(ended));
  }
  return Display(std::move(*server), ":" + *number, folder);
}

// The server goes first because its log lies in the folder. SIGTERM lets it remove its own lock
// file and socket, and the wait gives it time to do so.
Display::~Display() {
  if (server_) {
    server_->signal(SIGTERM);
    (void)server_->wait(patient(5s));
  }
  if (!folder_.empty()) {
    // Taking the error code keeps remove_all from throwing file system errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// `window` is whatever import accepts, such as a window id or "root" for the whole screen. False
// covers both a tool that did not run and one that failed.
bool screenshot(const std::string& display, const std::string& window, const std::filesystem::path& png) {
  std::filesystem::create_directories(png.parent_path());
  auto ran = core::subprocess::run("import", {"-display", display, "-window", window, png.string()},
                                   core::subprocess::Options{{}, 30s});
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "import failed: %s\n", ran ? ran->stderr_text.c_str() : ran.error().to_string().c_str());
    return false;
  }
  return true;
}

// The %k format prints the number of unique colours: a picture of one flat colour gives 1, so 0 is
// left to mean that the file could not be measured.
std::size_t distinct_colours(const std::filesystem::path& png) {
  auto ran = core::subprocess::run("identify", {"-format", "%k", png.string()}, core::subprocess::Options{{}, 30s});
  if (!ran || !ran->status.success()) return 0;
  try {
    // stoul stops at the first character that is no digit, so a trailing line feed does no harm;
    // output without a number throws and becomes 0.
    return std::stoul(ran->stdout_text);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace tarnwick::testing
