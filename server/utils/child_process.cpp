/*
 * Starts a program with posix_spawn, its output and error on two pipes, and follows its end
 * through a State shared by the ChildProcess object and one detached reaper thread. spawn prepares
 * pipes, file actions and attributes, starts the child and hands the read ends to the object. The
 * reaper stores the wait status and sets reaped under the state's lock, then wakes the waiters.
 * Signals, queries and waits take the same lock, so they see either an uncollected child or its
 * final result. Shared ownership of the State lets the reaper finish after the object is gone.
 */
#include "utils/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvane {

struct ChildProcess::State {
  explicit State(pid_t p) : pid(p) {}
  const pid_t pid;
  mutable std::mutex lock;
  mutable std::condition_variable ended;
  bool reaped = false;
  int wait_status = 0;
  // Stays false when waiting failed: the child then counts as ended, but exit_code has no status
  // to decode.
  bool status_known = false;

  // Sends a signal only while the child is not yet collected, under the same
  // lock the reaper collects it with, so the id can never belong to another
  // process by then.
  int send(int sig) const {
    std::lock_guard guard(lock);
    // Reports success, so kill() does not throw for a child that has already been collected.
    if (reaped) return 0;
    return ::kill(pid, sig) == 0 ? 0 : errno;
  }
};

namespace {

void close_fd(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    // The -1 makes a second close do nothing; the number may by then belong to a descriptor opened
    // elsewhere.
    fd = -1;
  }
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&_actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&_actions); }
  posix_spawn_file_actions_t* get() { return &_actions; }

 private:
  posix_spawn_file_actions_t _actions;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&_attr); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&_attr); }
  posix_spawnattr_t* get() { return &_attr; }

 private:
  posix_spawnattr_t _attr;
};

// Closes whichever ends it still holds when spawn returns or throws, so an end handed to another
// owner must be set to -1.
struct PipePair {
  int read = -1;
  int write = -1;
  ~PipePair() {
    close_fd(read);
    close_fd(write);
  }
};

void make_pipe(PipePair& pipe) {
  int fds[2];
  // The flag is set as the pipe is made, leaving no moment in which another thread's spawn could
  // inherit the ends. The dup2 copies on 1 and 2 do not carry it and survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "Cannot create a pipe");
  pipe.read = fds[0];
  pipe.write = fds[1];
}

}  // namespace

// The reaper first waits without collecting, so the child stays a zombie (its
// id reserved) until the collection happens under the state's lock.
void ChildProcess::reap(const std::shared_ptr<State>& state) {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  {
    std::lock_guard guard(state->lock);
    if (rc == 0) {
      int status = 0;
      pid_t got;
      do {
        got = ::waitpid(state->pid, &status, 0);
      } while (got < 0 && errno == EINTR);
      if (got == state->pid) {
        state->wait_status = status;
        state->status_known = true;
      }
    }
    // Set even when waiting failed, or wait() would block for ever.
    state->reaped = true;
  }
  state->ended.notify_all();
}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv.front().empty()) throw std::invalid_argument("No program to start");

  PipePair out;
  PipePair err;
  make_pipe(out);
  make_pipe(err);
  if (options.stdout_pipe_bytes > 0) ::fcntl(out.read, F_SETPIPE_SZ, options.stdout_pipe_bytes);  // best effort

  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that other code opened without close-on-exec stay behind too.
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif

  // The child starts with default signal handling and nothing blocked, so a
  // terminate request reaches it whatever the calling thread had masked.
  SpawnAttributes attr;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Exec resets caught signals by itself but keeps ignored ones ignored, so a parent that ignores
  // SIGPIPE would otherwise pass that on.
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings of argv, which outlive the spawn call; the list must end with
  // a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const std::string& program = argv.front();
  const int rc = program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), args.data(), environ)
                     : ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), args.data(), environ);
  // posix_spawn returns its error number, so rc is reported here and not errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "Cannot start " + program);
  // While the parent held a write end, a reader would never see end of file, even after the child
  // had ended.
  close_fd(out.write);
  close_fd(err.write);

  auto state = std::make_shared<State>(pid);
  try {
    // Starting the thread can throw, and then nobody would collect the child: it is killed and
    // collected here before the error goes on.
    std::thread(reap, state).detach();
  } catch (...) {
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  auto child = std::shared_ptr<ChildProcess>(new ChildProcess(pid, out.read, err.read, std::move(state)));
  // The object owns the read ends now; without this the PipePair destructors would close them
  // under it.
  out.read = -1;
  err.read = -1;
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int stdout_fd, int stderr_fd, std::shared_ptr<State> state)
    : _pid(pid), _stdout_fd(stdout_fd), _stderr_fd(stderr_fd), _state(std::move(state)) {}

ChildProcess::~ChildProcess() {
  _state->send(SIGKILL);
  close_stdout();
  close_stderr();
}

void ChildProcess::close_stdout() noexcept { close_fd(_stdout_fd); }
void ChildProcess::close_stderr() noexcept { close_fd(_stderr_fd); }

void ChildProcess::terminate() noexcept { _state->send(SIGTERM); }

void ChildProcess::kill() {
  if (const int err = _state->send(SIGKILL); err != 0)
    throw std::system_error(err, std::generic_category(), "Cannot kill process " + std::to_string(_pid));
}

bool ChildProcess::has_exited() const {
  std::lock_guard guard(_state->lock);
  return _state->reaped;
}

bool ChildProcess::wait_for(std::chrono::duration<double> timeout) const {
  std::unique_lock guard(_state->lock);
  // The condition is checked before sleeping and after each wake-up, so an end that came earlier
  // returns at once and a spurious wake-up is not taken for one.
  return _state->ended.wait_for(guard, timeout, [this] { return _state->reaped; });
}

void ChildProcess::wait() const {
  std::unique_lock guard(_state->lock);
  _state->ended.wait(guard, [this] { return _state->reaped; });
}

std::optional<int> ChildProcess::exit_code() const {
  std::lock_guard guard(_state->lock);
  if (!_state->reaped || !_state->status_known) return std::nullopt;
  const int status = _state->wait_status;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, while one that called exit(3) gives 3 above.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace korvane
