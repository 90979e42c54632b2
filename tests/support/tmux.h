// A private tmux server with one pane that runs a command, for tests of what a
// person sees: keys typed into the pane, its rows and its cursor read back.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/outer_limit.h"

namespace tallygen::test {

struct TmuxOptions {
  int columns = 80;
  int rows = 25;
  // NAME=value entries for the command's environment (the locale among them).
  std::vector<std::string> environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  std::string directory{};  // where the command runs (default: the current one)
};

// Starts a server on its own socket (no configuration file, no status line,
// panes kept after their command ends, with no message written into them) with
// one session running `command` through /bin/sh. The destructor kills the
// server and removes its socket. tmux hides the cursor of a dead pane: to see
// the cursor a program left, keep the pane alive after it (command
// "program; exec sleep 600").
struct Tmux {
  explicit Tmux(const std::string& command, const TmuxOptions& options = {});
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Keys by tmux's names ("Enter", "C-t", "Left", "a").
  void send_keys(const std::vector<std::string>& keys) const;
  // Text typed as it stands, each byte one key.
  void send_text(const std::string& text) const;

  // The pane's rows as shown, trailing blanks cut; always `rows` entries.
  std::vector<std::string> rows() const;
  // The cursor, counted from 0 as tmux counts: {x, y}.
  std::pair<int, int> cursor() const;
  // A tmux format of the pane, such as "#{cursor_flag}".
  std::string format(const std::string& format) const;
  // The command's exit status once it has ended and been reaped, else nothing.
  std::optional<int> dead_status() const;

  // Polls until `ready` holds or `timeout` passes; says whether it held.
  bool wait_until(const std::function<bool()>& ready,
                  std::chrono::milliseconds timeout = outer_limit) const;
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds timeout = outer_limit) const;
  bool wait_for_exit(std::chrono::milliseconds timeout = outer_limit) const;

  // Resizes the window, as a person dragging its corner does; the command
  // gets SIGWINCH.
  void resize(int columns, int rows);

  // Runs one tmux command on this server; returns its standard output.
  std::string run(const std::vector<std::string>& arguments) const;

  std::string socket;
  int height;

 private:
  std::string socket_path_;  // tmux leaves the file behind when its server is killed
};

// A text quoted for /bin/sh.
std::string shell_quote(const std::string& text);

}  // namespace tallygen::test
