#pragma once
// A child program started from an argument vector, never through a shell.
// Its standard input is the null device; its standard output and error are
// pipes of their own, whose parent ends are close-on-exec so no other child
// inherits them. One reaper thread per child collects its exit status, so the
// process id stays valid (a zombie at worst) for every signal sent through
// this object and any number of threads may wait for the end at once.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct SpawnOptions {
  // Capacity asked for the output pipe (0: the system's default); a larger
  // pipe lets a fast writer hand over big frames in fewer wake-ups.
  int stdout_pipe_bytes = 0;
};

class ChildProcess {
 public:
  // Starts argv[0] with argv. A program name without '/' is looked up on the
  // search path. Throws std::system_error (with the program in its message)
  // when the program cannot be started.
  static std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  // A child that is still running is killed; nothing waits for it here, its
  // reaper collects it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return _pid; }

  // Parent ends of the pipes (-1 once closed). Each end is meant for one
  // reading thread, which alone may close it.
  int stdout_fd() const { return _stdout_fd; }
  int stderr_fd() const { return _stderr_fd; }
  void close_stdout() noexcept;
  void close_stderr() noexcept;

  // Asks the child to end (SIGTERM); harmless once it has ended.
  void terminate() noexcept;
  // Ends the child at once (SIGKILL); harmless once it has ended. Throws
  // std::system_error when the signal cannot be sent.
  void kill();

  // True once the child has ended and been collected.
  bool has_exited() const;
  // Waits at most `timeout` for the end; true when the child has ended.
  bool wait_for(std::chrono::duration<double> timeout) const;
  void wait() const;
  // Exit code once ended: the program's own, or 128 + the signal that ended it.
  std::optional<int> exit_code() const;

 private:
  struct State;
  static void reap(const std::shared_ptr<State>& state);
  ChildProcess(pid_t pid, int stdout_fd, int stderr_fd, std::shared_ptr<State> state);

  pid_t _pid;
  int _stdout_fd;
  int _stderr_fd;
  std::shared_ptr<State> _state;
};

}  // namespace korvane
