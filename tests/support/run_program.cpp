#include "support/run_program.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tallygen::test {
namespace {

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

RunResult run_program(const RunOptions& options) {
  // Standard input comes from a file, so the program sees its end at once.
  char input_path[] = "/tmp/tallygen-input-XXXXXX";
  int input_fd = ::mkstemp(input_path);
  if (input_fd < 0) throw std::runtime_error("mkstemp");
  write_all(input_fd, options.input);
  ::lseek(input_fd, 0, SEEK_SET);
  ::unlink(input_path);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input_fd, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {TALLYGEN_BINARY};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(TALLYGEN_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input_fd);
  ::close(out[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/tallygen-test-XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path = name;
}

TempDir::~TempDir() {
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
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    out << pair;
  }
  return out.str();
}

bool waiting_in_poll(pid_t pid, pid_t thread) {
  std::string task = "/proc/" + std::to_string(pid);
  if (thread != 0) task += "/task/" + std::to_string(thread);
  std::ifstream file(task + "/syscall");
  long number = -1;
  if (file >> number) {
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
  }
  std::ifstream wchan(task + "/wchan");
  std::string where;
  return std::getline(wchan, where) && where.find("poll") != std::string::npos;
}

}  // namespace tallygen::test
