/*
 * Drives a terminal program by running the tmux binary once per command and parsing what it
 * prints. The constructor boots a server on its own socket name, and later calls reach that server
 * by passing the same name. Keys go in through send-keys; rows, cursor and pane state come back as
 * text. Waiting means asking again until a condition holds or a deadline passes. The stored height
 * has to follow the window's size, because it fixes how many rows are returned.
 */
#include "support/tmux.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/layers.h"

namespace tallygen::test {
namespace {

// Runs tmux with `arguments` (no shell) and collects its standard output.
std::string run_tmux(const std::vector<std::string>& arguments, int* status = nullptr) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<std::string> args = {"tmux"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers refer into `args`, so `args` must not change from here on; execvp needs the
    // closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("tmux", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  // Reading ends once every write end is closed, hence the parent's close above. Draining before
  // waitpid keeps a child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  // A failed exec gives 127, death by a signal -1.
  if (status) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return output;
}

std::string unique_socket() {
  // The process id separates concurrent test processes, the counter the instances within one.
  static std::atomic<int> counter{0};
  return "tallygen-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string without_final_new_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Tmux::Tmux(const std::string& command, const TmuxOptions& options)
    : socket(unique_socket()), height(options.rows) {
  std::string script = command;
  if (!options.directory.empty()) script = "cd " + shell_quote(options.directory) + " && " + script;
  // A lone ";" separates tmux commands. The options come before new-session so that even a command
  // that ends at once leaves its pane behind.
  std::vector<std::string> arguments = {"-u",
                                        "-L",
                                        socket,
                                        "-f",
                                        "/dev/null",
                                        "start-server",
                                        ";",
                                        "set-option",
                                        "-g",
                                        "remain-on-exit",
                                        "on",
                                        ";",
                                        "set-option",
                                        "-g",
                                        "remain-on-exit-format",
                                        "",
                                        ";",
                                        "set-option",
                                        "-g",
                                        "status",
                                        "off",
                                        ";",
                                        "new-session",
                                        "-d",
                                        "-x",
                                        std::to_string(options.columns),
                                        "-y",
                                        std::to_string(options.rows)};
  // These belong to new-session, so they must precede the shell command.
  for (const std::string& entry : options.environment) {
    arguments.push_back("-e");
    arguments.push_back(entry);
  }
  arguments.insert(arguments.end(), {"/bin/sh", "-c", script});
  int status = 0;
  run_tmux(arguments, &status);
  if (status != 0) throw std::runtime_error("tmux could not start a session");
  socket_path_ = without_final_new_line(run({"display-message", "-p", "#{socket_path}"}));
}

Tmux::~Tmux() {
  run_tmux({"-L", socket, "kill-server"});
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

std::string Tmux::run(const std::vector<std::string>& arguments) const {
  std::vector<std::string> full = {"-u", "-L", socket};
  full.insert(full.end(), arguments.begin(), arguments.end());
  return run_tmux(full);
}

void Tmux::send_keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> arguments = {"send-keys", "-t", "0"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  run(arguments);
}

// With -l tmux looks up no key names: "Enter" is typed as five letters.
void Tmux::send_text(const std::string& text) const { run({"send-keys", "-t", "0", "-l", text}); }

void Tmux::resize(int columns, int rows) {
  run({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  height = rows;
}

std::vector<std::string> Tmux::rows() const {
  std::istringstream lines(run({"capture-pane", "-p", "-t", "0"}));
  std::vector<std::string> result;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    result.push_back(line);
  }
  // Pads with empty rows or cuts to the height: 3 captured lines at height 25 gain 22 empty ones.
  result.resize(static_cast<std::size_t>(height));
  return result;
}

std::pair<int, int> Tmux::cursor() const {
  std::istringstream position(format("#{cursor_x} #{cursor_y}"));
  // An empty answer leaves -1, which no real cursor position has.
  std::pair<int, int> xy{-1, -1};
  position >> xy.first >> xy.second;
  return xy;
}

std::string Tmux::format(const std::string& format) const {
  return without_final_new_line(run({"display-message", "-p", "-t", "0", format}));
}

std::optional<int> Tmux::dead_status() const {
  std::istringstream fields(format("#{pane_dead} #{pane_dead_status}"));
  int dead = 0, status = -1;
  fields >> dead;
  if (dead != 1) return std::nullopt;
  // "1 3" returns 3; "1 " has no status to read and falls through.
  if (fields >> status) return status;
  // The pane is dead but its command not reaped: tmux 3.3 now and then misses
  // the SIGCHLD of a pane started just after the server. Tell it again.
  int server = std::atoi(format("#{pid}").c_str());
  // atoi gives 0 for an empty answer, and kill with 0 would signal the test's own process group.
  if (server > 1) ::kill(server, SIGCHLD);
  return std::nullopt;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
bool Tmux::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const {
  auto give_up = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Tmux::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&] {
        // Rows are searched one by one, so text wrapped over two rows is not found.
        for (const std::string& row : rows())
          if (row.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool Tmux::wait_for_exit(std::chrono::milliseconds timeout) const {
  // Each poll also repeats the SIGCHLD nudge in dead_status while the status is missing.
  return wait_until([&] { return dead_status().has_value(); }, timeout);
}

}  // namespace tallygen::test
