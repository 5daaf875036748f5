#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

// The one way this system starts child processes: posix_spawnp through the search path, no
// shell, standard input from /dev/null, standard output and error captured through pipes (or
// handed to descriptors of the caller's).
namespace tarnwick::core::subprocess {

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code == 0; }
  // The exit code, or -1 when a signal ended the child.
  int code_or_minus_one() const { return code.value_or(-1); }
};

struct Output {
  std::string stdout_text;  // raw bytes as the child wrote them
  std::string stderr_text;
  ExitStatus status;
  bool timed_out = false;  // the deadline passed and the child was killed
  bool cancelled = false;  // its cancellation came and the child was killed
};

// A request, from any thread, to end the children that wait on it: once `cancel` was called,
// every `Child::wait` of a child started with it kills the child (SIGKILL) at once, without
// waiting for its output or its deadline, and so does every later wait. Copies share one
// request.
class Cancellation {
 public:
  Cancellation();

  void cancel() const;
  bool cancelled() const;
  // Readable once cancelled; -1 when the system gave no descriptor (then waits look often).
  int fd() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Options {
  // Variables set ("NAME=value") on top of this process's environment.
  std::vector<std::string> extra_env;
  // When set, a child still running after this long is killed with SIGKILL and reaped.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the child writes its standard output (error) to this descriptor, which stays the
  // caller's, instead of a pipe; nothing of that stream is captured then. A supervisor hands
  // its jobs their log files this way.
  std::optional<int> stdout_fd = std::nullopt;
  std::optional<int> stderr_fd = std::nullopt;
  // When set, `wait` ends the child as soon as this is cancelled.
  std::optional<Cancellation> cancellation = std::nullopt;
  // Starts the child as the leader of a process group of its own: a deadline, a cancellation
  // or the handle's end then kills the whole group, and with it what the child started and
  // left running (a script's own children).
  bool own_process_group = false;
};

// A running child. The destructor kills a child that has not been waited for and reaps it,
// so that no child outlives its handle as a zombie or an orphan.
class Child {
 public:
  // Starts `program` (looked up through PATH) with `args` (argv[0] is `program`). A failure to
  // start is an `Io` error carrying the system's error number (ENOENT for a missing program).
  static Result<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                             const Options& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Reads standard output up to and including the next line feed and returns the line without
  // it. Nothing when the child closes its output or `timeout` passes first. Bytes after the
  // line stay buffered for the next call and for `wait`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // Sends a signal; false when it could not be sent (for example after the child was reaped).
  bool signal(int signal_number);

  // Reaps the child if it has ended, without blocking: how it ended (then and on every later
  // call), or nothing while it runs. What it wrote stays unread; for children whose output goes
  // to descriptors of the caller's (see `Options`).
  std::optional<ExitStatus> try_wait();

  // Collects the rest of both outputs and reaps the child. With a timeout the child is killed
  // (SIGKILL) once it has passed, and at once when its cancellation comes. Safe to call once;
  // later calls return the same status.
  Output wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  Child() = default;
  void close_pipes();
  // SIGKILL to the child, or to its whole group when it leads one.
  void kill_all() const;

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int pid_fd_ = -1;  // pidfd for waiting with a deadline; -1 when the kernel has none
  bool reaped_ = false;
  bool group_leader_ = false;
  std::optional<Cancellation> cancellation_;
  std::string stdout_buffer_;
  std::string stderr_buffer_;
  ExitStatus status_;
};

// Starts `program` (looked up through PATH) with `args` in a session of its own, sharing this
// process's standard streams, and returns without waiting for it. It is not this process's
// child (an intermediate process starts it and exits at once, and is reaped here), so it never
// stays a zombie and is not killed by anything here. A failure to start is an `Io` error
// carrying the system's error number (ENOENT for a missing program). With `stderr_fd` the
// program writes its standard error to that descriptor (which stays the caller's) instead.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            std::optional<int> stderr_fd = std::nullopt);

// How a program started by `spawn_watched` ended, with what it wrote to its error output until
// then (at most the first 64 KiB).
struct WatchedEnd {
  ExitStatus status;
  std::string stderr_text;
};

// Starts `program` (looked up through PATH) with `args` in a session of its own, sharing this
// process's standard input and output, and returns without waiting for it. It is a child of
// this process that one thread, shared by every such child, waits for: once it has ended that
// thread reaps it and calls `on_end` (so `on_end` must be quick). Its standard error goes to an
// anonymous file of 64 KiB rather than a pipe, so that programs it starts and that outlive it
// (a file manager) keep writing without being stopped by SIGPIPE and without this process
// holding anything for them: past 64 KiB, and once the child has ended, their writes fail.
// While the child runs this process holds two descriptors for it; afterwards none.
Result<void> spawn_watched(const std::string& program, const std::vector<std::string>& args,
                           std::function<void(WatchedEnd)> on_end);

// Runs a program to its end and returns what it printed and how it ended.
Result<Output> run(const std::string& program, const std::vector<std::string>& args, const Options& options = {});

}  // namespace tarnwick::core::subprocess
