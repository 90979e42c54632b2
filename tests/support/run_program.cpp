/*
 * Starts a program in a forked child with chosen standard handles, environment and limits, then
 * feeds it, drains it and reaps it, gathering its output and end in one result. A started program
 * moves from running to reaped exactly once, either when a non-blocking wait finds it ended or
 * when it is killed; the result's status is meaningful only after that. run_program drives this
 * whole cycle in one call, while other tests hold the object and step it themselves. The rest
 * reads /proc to tell what a live process is blocked in and which signals it holds, and gives
 * tests a scratch directory.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/layers.h"

namespace tallygen::test {
namespace {

// Goes on after short writes until nothing is left, so empty input succeeds without a call. On a
// failed write errno is still that of the write, which write_input relies on to recognise EPIPE.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // a socket shared with the non-blocking output end
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A file that holds `bytes`, read from its start, with no name left.
int input_file(const std::string& bytes) {
  char path[] = "/tmp/tallygen-input-XXXXXX";
  int fd = ::mkostemp(path, O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::unlink(path);
  // Writing leaves the offset at the end. The child's descriptor 0 shares this offset, so without
  // the seek back the program would meet end of file at once.
  write_all(fd, bytes);
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The child starts as from a shell: default signal actions, nothing blocked.
void reset_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals and the blocked mask both survive execve, so anything the test's process
  // ignores or blocks would otherwise reach the program.
  for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
    std::signal(s, SIG_DFL);
}

}  // namespace

StartedProgram::StartedProgram(const RunOptions& options) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  // LeakSanitizer cannot run under a tracer: a sanitizer build checks its
  // leaks in the runs that are not wrapped.
  if (!options.wrapper.empty()) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must not grow or change from here until
  // execve. The same holds for `args` and `argv` below.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.wrapper;
  // The wrapper comes first and is what execve runs: wrapper {"/usr/bin/strace", "-f"} with
  // argument "x" gives strace, -f, the binary, x. No PATH search is made for it.
  args.push_back(options.program.empty() ? TALLYGEN_BINARY : options.program.string());
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Every descriptor of the test's is closed on exec, so that no child holds
  // another child's pipe open.
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (options.door_socket) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      throw std::runtime_error("socketpair");
    // The child's end serves as both input and output under one number. The test's end is
    // duplicated, so that input_ and output_ can be closed independently.
    in[0] = out[1] = ends[1];
    in[1] = ends[0];
    out[0] = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 0);
  } else if (options.input_pipe) {
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  } else {
    // in[1] stays -1 here, so input_ is -1 too: write_input then returns false and close_input
    // does nothing.
    in[0] = input_file(options.input);
  }
  if (out[0] < 0 && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.capture_error_output) error_ = input_file("");

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // In the child from here on. dup2 leaves the copies on 0, 1 and 2 without close-on-exec, so
    // they alone carry over into the program.
    reset_signals();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (error_ >= 0) ::dup2(error_, 2);
    if (!options.output_file.empty()) {
      // Opened before the change of directory, so a relative name is taken from the test's own
      // directory. There is no O_CREAT: the file must exist.
      int file = ::open(options.output_file.c_str(), O_WRONLY | O_CLOEXEC);
      if (file < 0 || ::dup2(file, 1) < 0) ::_exit(before_exec_failed);
    }
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(before_exec_failed);
    }
    if (options.before_exec && !options.before_exec()) ::_exit(before_exec_failed);
    // Comes after before_exec and before execve, so a relative program path is looked up in the
    // new directory. Status 126 means this step failed, 127 that execve did.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    for (int fd : options.closed_descriptors) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  wrapped_ = !options.wrapper.empty();
  door_socket_ = options.door_socket;
  ::close(in[0]);
  input_ = in[1];
  // With a socket both names are the same descriptor, already closed above; a second close could
  // hit a number reused by another thread.
  if (out[1] != in[0]) ::close(out[1]);
  // Non-blocking mode lets read_output stop when nothing has arrived. The flag belongs to the open
  // socket, not the descriptor, so in socket mode it also affects writes through input_.
  output_ = out[0];
  ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
  if ((options.input_pipe || options.door_socket) && !options.input.empty())
    write_input(options.input);
}

StartedProgram::~StartedProgram() {
  kill_and_reap();
  close_input();
  if (output_ >= 0) ::close(output_);
  if (error_ >= 0) ::close(error_);
}

// A program that has ended makes the write fail with EPIPE; its SIGPIPE must
// not end the test, so it is blocked for the write and taken if it came.
bool StartedProgram::write_input(std::string_view bytes) {
  if (input_ < 0) return false;
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const bool written = write_all(input_, bytes);
  // SIGPIPE from a write goes to the writing thread, so it is still pending here. It has to be
  // taken before the old mask returns, or it would be delivered then.
  if (!written && errno == EPIPE) {
    const timespec no_wait{};
    ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

void StartedProgram::close_input() {
  // Closing input_ alone would not give the program end of input, since output_ is a duplicate of
  // the same socket end.
  if (input_ >= 0 && door_socket_) ::shutdown(input_, SHUT_WR);  // the output end stays open
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void StartedProgram::read_output() {
  if (output_ < 0) return;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n > 0) {
      result_.output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {  // every writer has gone
      ::close(output_);
      output_ = -1;
    }
    // Reached at end of file, when nothing more has arrived yet (EAGAIN) or on another error; only
    // end of file gives up output_.
    return;
  }
}

bool StartedProgram::ended() {
  if (reaped_) return true;
  int raw = 0;
  pid_t got = ::waitpid(pid_, &raw, WNOHANG);
  // waitpid gives 0 while the child still runs.
  if (got != pid_) return false;
  reaped_ = true;
  result_.by_signal = WIFSIGNALED(raw);
  // A death by SIGKILL, signal 9, gives 137.
  result_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  collect_error_output();
  return true;
}

void StartedProgram::collect_error_output() {
  if (error_ < 0) return;
  result_.error_output.clear();
  char buffer[4096];
  ssize_t n = 0;
  // pread takes its own offset and leaves alone the one shared with the child's standard error.
  for (off_t at = 0; (n = ::pread(error_, buffer, sizeof buffer, at)) > 0; at += n)
    result_.error_output.append(buffer, static_cast<std::size_t>(n));
}

bool StartedProgram::wait_for_exit(std::chrono::milliseconds timeout, bool read) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!ended()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (read && output_ >= 0) {
      // Reading while waiting keeps a program with much output from blocking on a full pipe. The 5
      // ms bound brings the loop back to ended() even when no output comes.
      pollfd fd{output_, POLLIN, 0};
      ::poll(&fd, 1, 5);
      read_output();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (read) read_output();  // what is still in the pipe
  return true;
}

void StartedProgram::signal(int number) const {
  // Once reaped, the process id may belong to another process.
  if (!reaped_) ::kill(pid_, number);
}

void StartedProgram::kill_and_reap() {
  // ended() runs first, so a program that finished by itself keeps its own status and `finished`
  // stays true.
  if (pid_ <= 0 || ended()) return;
  ::kill(pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  result_.finished = false;
  result_.by_signal = true;
  result_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  collect_error_output();
}

bool StartedProgram::output_pipe_full() const {
  int unread = 0;
  int capacity = ::fcntl(output_, F_GETPIPE_SZ);
  // A pipe of 65536 bytes counts from 32768 unread bytes on. On a socket F_GETPIPE_SZ fails, which
  // gives false.
  return capacity > 0 && ::ioctl(output_, FIONREAD, &unread) == 0 && unread >= capacity / 2;
}

pid_t StartedProgram::program_pid() const {
  if (!wrapped_) return pid_;
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                         "/children");
  pid_t child = -1;
  if (children >> child) return child;
  return -1;
}

long StartedProgram::blocked_syscall() const {
  const pid_t program = program_pid();
  if (reaped_ || program < 0) return -1;
  std::ifstream file("/proc/" + std::to_string(program) + "/syscall");
  long number = -1;
  if (file >> number) return number;
  return -1;  // "running", or gone
}

const std::vector<long>& reading_syscalls() {
  static const std::vector<long> numbers = {
      SYS_read,
      SYS_ppoll,
#ifdef SYS_poll
      SYS_poll,
#endif
  };
  return numbers;
}

bool blocked_in(const StartedProgram& program, const std::vector<long>& syscalls) {
  const long number = program.blocked_syscall();
  for (long wanted : syscalls)
    if (number == wanted) return true;
  return false;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so even a zero timeout gives `ready` one try.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RunResult run_program(const RunOptions& options) {
  StartedProgram program(options);
  // Closed before waiting, so a program reading from a pipe or socket sees end of input after
  // `input`.
  program.close_input();
  if (!program.wait_for_exit(options.deadline)) program.kill_and_reap();
  return program.result();
}

TempDir::TempDir() {
  char name[] = "/tmp/tallygen-test-XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path = name;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure instead of throwing, which would end the test
  // from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path / name, std::ios::binary) << bytes;
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(path / name); }

std::string hex(const std::string& bytes) {
  std::ostringstream out;
  char pair[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps a byte such as 0xFF from being sign-extended to FFFFFFFF. The longest piece,
    // a space and two digits, fills `pair` with its terminator.
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    out << pair;
  }
  return out.str();
}

namespace {

// Whether the task sits in one of the system calls, or (where the kernel shows
// no system call) in a wait whose name holds `wait_name`.
bool sits_in(pid_t pid, pid_t thread, long call, const char* wait_name) {
  std::string task = "/proc/" + std::to_string(pid);
  if (thread != 0) task += "/task/" + std::to_string(thread);
  std::ifstream file(task + "/syscall");
  long number = -1;
  if (file >> number) {
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    // A poll counts whichever direction it waits for; `call` tells reading from writing.
    return number == SYS_ppoll || number == call;
  }
  std::ifstream wchan(task + "/wchan");
  std::string where;
  return std::getline(wchan, where) &&
         (where.find("poll") != std::string::npos || where.find(wait_name) != std::string::npos);
}

}  // namespace

sigset_t status_mask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  sigset_t set;
  sigemptyset(&set);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) {
      // Bit s - 1 stands for signal s: a mask of 1000 in hex has bit 12 set, which is signal 13,
      // SIGPIPE. stoull skips the tab after the colon. A field that is not found leaves the set
      // empty.
      const unsigned long long bits = std::stoull(line.substr(field.size() + 1), nullptr, 16);
      for (int s = 1; s <= 64; ++s)
        if (bits & (1ULL << (s - 1))) sigaddset(&set, s);
    }
  return set;
}

std::vector<int> members(const sigset_t& set) {
  std::vector<int> signals;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&set, s) == 1) signals.push_back(s);
  return signals;
}

bool waiting_for_input(pid_t pid, pid_t thread) { return sits_in(pid, thread, SYS_read, "read"); }
bool waiting_to_write(pid_t pid) { return sits_in(pid, 0, SYS_write, "write"); }

// After the name in parentheses, which may itself hold one.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Searching from the end finds the parenthesis that closes the name: in "12 (a) b) S 1" it is
  // the one before " S", and two places on stands the state.
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?'
                                                                          : line[after_name + 2];
}

}  // namespace tallygen::test
